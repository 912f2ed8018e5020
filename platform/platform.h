// The platform layer: what the portable code asks of the operating system.
// platform/linux_*.cpp implement it on Linux, platform/win32_*.cpp on Windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The separator of directories in the system's paths.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Whether `c` separates directories: '/', and on Windows the backslash too.
constexpr bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// Removes one trailing separator from a directory name, except the root's
// ("/"; on Windows also a lone backslash and a drive's root such as C:\ ),
// which would otherwise read as no directory at all or as the drive's
// current one.
inline void TrimDirectorySeparator(char *dir) {
    size_t n = std::strlen(dir);
    if (n < 2 || !IsPathSeparator(dir[n - 1])) return;
    if (kPathSeparator == '\\' && n == 3 && dir[1] == ':') return;
    dir[n - 1] = 0;
}

// The raw command line as a Windows build would receive it: the
// executable's path (quoted when it holds a blank), then each argument after
// one blank.
void BuildRawCommandLine(int argc, char **argv, char *out, size_t size);
// Real path of the running executable; empty on failure.
void GetExecutablePath(char *out, size_t size);

// Master installation directory, without a trailing separator.
void MasterDirectory(char *out, size_t size);
// Path of the log file.
void LogFilePath(char *out, size_t size);
// Directory used for data when the program's own directory is not writable.
// Created on demand. Result 1 when it exists afterwards.
int UserDataDirectory(char *out, size_t size);
// Whether a directory can be written to.
int DirectoryWritable(const char *dir);
// The user's home directory (default local directory for delta files).
void HomeDirectory(char *out, size_t size);
// Full path of an existing file (links resolved where the system has
// them). Result 1 on success.
int FullPath(const char *path, char *out, size_t size);
// Current directory, at most size-1 characters.
void CurrentDirectory(char *out, size_t size);

// Milliseconds since the process started.
uint32_t ProcessMilliseconds();
// The platform's millisecond time (steady, wraps at 2^32).
uint32_t TimeGetTime();

// Starts a program with one parameter string, without waiting for it.
// Result 1 when it was started.
int StartProgram(const char *path, const char *parameters);

// Writes `size` bytes to `path` through a temporary file in the same
// directory: written, flushed, synced, then renamed over the old name. A path
// that is a symbolic link is written through: its target is replaced, in the
// target's directory, and the link stays. Result 1 on success; on failure the
// old file is untouched and the temporary removed, and *noTemporary (when
// given) says whether the directory refused the temporary file itself.
int WriteFileAtomic(const char *path, const void *data, size_t size, int *noTemporary = nullptr);
// Overwrites an existing file in place (never creates one), truncates it to
// `size` and syncs it. Not atomic: for directories that refuse new files.
int WriteFileInPlace(const char *path, const void *data, size_t size);
// Removes the temporaries WriteFileAtomic left beside `path` (or its link
// target) when killed mid-write; one still being written by a living process
// is left alone. Result: how many were removed.
int RemoveStaleTemporaries(const char *path);
// Called between the completed temporary file and the rename (tests).
extern void (*AtomicWriteBeforeRenameHook)();

// Changes the screen saver's password through the system's password
// provider, the dialog owned by a window (-1: the one in the foreground).
// Where the desktop's locker owns passwords (Linux) nothing happens.
void ChangeSaverPassword(intptr_t owner);

// Message box (or standard output without a display).
void ShowPlatformMessage(const char *text, const char *caption);

// Whether a display can be reached (DISPLAY or WAYLAND_DISPLAY is set).
int DisplayAvailable();
// Lowers the process's priority the way a background copy runs (nice +10).
void LowerProcessPriority();
