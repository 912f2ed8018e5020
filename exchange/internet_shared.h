// What both internet access layers (libcurl, WinINet) share: the time
// limits, upload names, the safety test for listed names and small text
// helpers.
#pragma once
#include <string>
#include <vector>

// Overall time a transfer of `size` bytes may take, in milliseconds.
double TransferAllowedMs(double size);
int FileExists(const char *path);
int StartsWithNoCase(const char *s, const char *prefix);
// Value of a hexadecimal digit, -1 for any other character.
int HexValue(char c);
// An upload's temporary name: its own for every upload, so uploads that run
// at once never share one, and never matching the master's "brt*.dat".
std::string TemporaryName();
// A listed name that is safe to use as a local file name.
int PlainFileName(const std::string &name);
// Copies a local file named by a "file:" URL or a path (option 8 of a
// download); with kDownloadOwnRedirects the URL becomes the file's full
// address. Result 0, 1 when the local file already exists, or the
// download's failure codes.
int LocalCopy(char *url, const char *localPath, int options);

// An FTP address taken apart: host[:port]/dir1/dir2/name.
struct RemotePath {
    std::string host; // with its ":port" when one was given
    std::vector<std::string> dirs;
    std::string name;
};

// The host before the first "/", the directories up to the last "/", the
// name (or pattern) after it. 0 for a line break anywhere, an empty or
// over-long host, or over-long directories.
int SplitRemotePath(const char *remotePath, RemotePath &out);
