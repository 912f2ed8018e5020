// Delta files: a client reports Current - Baseline; the master collects the
// files, merges them into its table and credits their senders in USER.DAT.
#pragma once

int SendDeltaFile();
void CollectDeltaFiles();
// Enumerates plain files matching "dir/PATTERN" (letter case ignored). A
// non-empty pattern starts an enumeration; null or "" continues it. Result 0
// with the next path in outPath, 1 when no file is left.
int FindFiles(const char *pattern, char *outPath, int outSize);
// Adds credit to the user's record in USER.DAT in the master directory.
int CreditUser(const char *name, int credit);
