// The command line: program path, data directory, option scan, usage text.
#pragma once

// Collapses runs of quotes, cuts at the first blank after the program name,
// strips surrounding quotes and a doubled separator after a drive.
void ExtractProgramPath(char *text);
// Position of the first blank after the program name, or -1.
int FindArgumentStart(const char *text);
// DataDir holds the program's path: turns it into the data directory, then
// scans the options of the raw command line and applies the default mode.
void ParseCommandLine(const char *rawCommandLine);
// The data-directory rule alone, on DataDir (cut at the last separator, or
// the current directory when there is none).
void DeriveDataDirectory();
// Linux placement of the data: BRELTO_DATA_DIR, else the program's
// directory when writable, else the per-user data directory.
void ApplyDataDirectoryOverrides();
// Whether DataDir holds the whole data directory the command line and the
// environment give (it keeps at most 255 characters). When it does not, says
// so on standard error and gives 0: the program must not start.
int CheckDataDirectory(const char *rawCommandLine);
// The option scan alone.
void ScanOptions(const char *rawCommandLine);

extern const char UsageText[];
extern const char UsageCaption[];
// Brings MainWindow to the top when there is one, then shows the message.
void ShowMessage(void *owner, const char *text, const char *caption, int style);
