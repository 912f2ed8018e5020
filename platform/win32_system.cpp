// Windows: the directories, clocks, process start and atomic file
// replacement the portable code relies on.
#include "platform/platform.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Called, when set, after the temporary has been fully written, flushed and closed and just before
// it is renamed over the target, so it sees the moment when both files exist.
void (*AtomicWriteBeforeRenameHook)() = nullptr;

namespace {
// Copies s into out with truncation and always zero-terminates; with size 0 nothing is written at
// all.
void CopyOut(char *out, size_t size, const std::string &s) {
    if (size == 0) return;
    std::snprintf(out, size, "%s", s.c_str());
}

// Drops trailing slashes but never shortens below four characters, so a drive root keeps its
// separator: "D:\data\\" becomes "D:\data", while "C:\" stays as it is.
std::string StripTrailingSeparator(std::string s) {
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
    return s;
}

// GetEnvironmentVariableA returns 0 when the variable is missing or empty and the needed size when
// the buffer is too small, so in both cases the fallback is used instead of a truncated value.
std::string EnvOr(const char *name, const char *fallback) {
    char value[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string(fallback);
}

// Creates each prefix ending at a separator, starting after the drive root, and ignores the
// failures for levels that already exist: "C:\a\b" tries "C:\a" and then "C:\a\b". The result only
// says whether the final path is a directory.
int MakeDirectories(const std::string &dir) {
    for (size_t i = 3; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '\\' || dir[i] == '/')
            CreateDirectoryA(dir.substr(0, i).c_str(), nullptr);
    DWORD a = GetFileAttributesA(dir.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Taken during static initialisation, so ProcessMilliseconds counts from module load.
const ULONGLONG ProcessStart = GetTickCount64();

// "C:\x\f.dat" gives dir "C:\x" and name "f.dat"; a bare "f.dat" gives dir "."; "\f" has its slash
// at 0 and gives dir "\".
void SplitPath(const std::string &path, std::string &dir, std::string &name) {
    size_t slash = path.find_last_of("\\/");
    dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporaries of a file are named "~<name>.<pid>.<n>" beside it; the
// writer keeps its temporary open without sharing delete access, so a
// sweep cannot remove a temporary that is still being written.
std::string TemporaryPrefix(const std::string &name) { return "~" + name + "."; }

// WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB; a write that reports
// zero bytes fails the call instead of looping for ever.
int WriteAll(HANDLE h, const void *data, size_t size) {
    const char *p = (const char *)data;
    while (size > 0) {
        DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size, written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return 0;
        p += written;
        size -= written;
    }
    return 1;
}
} // namespace

// The arguments are ignored: the process's own command line is copied exactly as it was passed,
// quoting included.
void BuildRawCommandLine(int, char **, char *out, size_t size) {
    CopyOut(out, size, GetCommandLineA());
}

void GetExecutablePath(char *out, size_t size) {
    if (size == 0) return;
    DWORD n = GetModuleFileNameA(nullptr, out, (DWORD)size);
    // A result of size or more means the path was truncated, so an empty string is returned in
    // that case.
    if (n == 0 || n >= size) out[0] = 0;
}

void MasterDirectory(char *out, size_t size) {
    // The environment variable overrides the built-in default directory.
    CopyOut(out, size, StripTrailingSeparator(EnvOr("BRELTO_MASTER_DIR", "C:\\QV\\DARI")));
}

void LogFilePath(char *out, size_t size) {
    std::string log = EnvOr("BRELTO_LOG_FILE", "");
    CopyOut(out, size, log.empty() ? std::string("C:\\TEMP\\TEST.TXT") : log);
}

// Tries LOCALAPPDATA, then APPDATA, then C:\TEMP; the path is copied out even when creating it
// fails, and the return value says whether it exists as a directory.
int UserDataDirectory(char *out, size_t size) {
    std::string base = EnvOr("LOCALAPPDATA", "");
    if (base.empty()) base = EnvOr("APPDATA", "C:\\TEMP");
    std::string dir = StripTrailingSeparator(base) + "\\Brelto";
    CopyOut(out, size, dir);
    return MakeDirectories(dir);
}

int DirectoryWritable(const char *dir) {
    // Windows has no access(2) that tells: try a file of our own.
    char probe[MAX_PATH];
    // The probe name carries the process id, and CREATE_NEW fails if such a file already exists,
    // so a leftover probe also makes the directory count as not writable.
    std::snprintf(probe, sizeof probe, "%s\\~brelto%lu.tmp", dir[0] ? dir : ".",
                  (unsigned long)GetCurrentProcessId());
    // Delete-on-close removes the probe again when the handle is closed, so a successful test
    // leaves no file behind.
    HANDLE h = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(h);
    return 1;
}

void HomeDirectory(char *out, size_t size) {
    std::string home = EnvOr("USERPROFILE", "");
    CopyOut(out, size, home.empty() ? std::string("C:\\") : home);
}

void CurrentDirectory(char *out, size_t size) {
    char buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    if (n == 0 || n >= sizeof buf) buf[0] = 0;
    CopyOut(out, size, buf);
}

// Truncated to 32 bits, so the value wraps about every 49.7 days; callers should compare
// differences.
uint32_t ProcessMilliseconds() { return (uint32_t)(GetTickCount64() - ProcessStart); }

uint32_t TimeGetTime() { return (uint32_t)GetTickCount64(); }

int StartProgram(const char *path, const char *parameters) {
    // The path is quoted as the first word so that a path containing spaces stays one argument for
    // the child.
    std::string line = std::string("\"") + path + "\" " + parameters;
    // CreateProcessA may write into its command-line buffer, so it gets a writable,
    // zero-terminated copy.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(path, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return 0;
    // Both handles are closed at once: the child is not waited on or tracked.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

int WriteFileAtomic(const char *path, const void *data, size_t size, int *noTemporary) {
    if (noTemporary) *noTemporary = 0;
    std::string dir, name;
    SplitPath(path, dir, name);
    static unsigned counter = 0;
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Only a name collision leads to another try with the next counter value, up to five names;
    // any other error ends the call.
    for (int attempt = 0; attempt < 5 && h == INVALID_HANDLE_VALUE; attempt++) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%lu.%u", (unsigned long)GetCurrentProcessId(),
                      ++counter);
        temp = dir + "\\" + TemporaryPrefix(name) + suffix;
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            // Access denied is reported separately so the caller can tell a directory it may not
            // create files in from other failures.
            if (noTemporary) *noTemporary = GetLastError() == ERROR_ACCESS_DENIED;
            return 0;
        }
    }
    if (h == INVALID_HANDLE_VALUE) return 0;
    // Flushing before the rename means the file the target name finally points to is already on
    // disk.
    int ok = WriteAll(h, data, size) && FlushFileBuffers(h);
    CloseHandle(h);
    if (ok && AtomicWriteBeforeRenameHook) AtomicWriteBeforeRenameHook();
    // Write-through makes MoveFileExA return only after the replacement has reached the disk.
    if (ok && !MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = 0;
    // On any failure after the temporary was created it is removed, and the target keeps its old
    // content.
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}

int WriteFileInPlace(const char *path, const void *data, size_t size) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    // SetEndOfFile cuts off whatever remains of a longer old file beyond the new data.
    int ok = WriteAll(h, data, size) && SetEndOfFile(h) && FlushFileBuffers(h);
    if (!CloseHandle(h)) ok = 0;
    return ok;
}

// Returns the count of temporaries removed; names are collected first and deleted after the search
// handle is closed.
int RemoveStaleTemporaries(const char *path) {
    std::string dir, name;
    SplitPath(path, dir, name);
    const std::string prefix = TemporaryPrefix(name);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "\\" + prefix + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::string> candidates;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            candidates.push_back(dir + "\\" + found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    int removed = 0;
    // A temporary still open for writing refuses deletion (no delete sharing).
    for (const std::string &c : candidates)
        if (DeleteFileA(c.c_str())) removed++;
    return removed;
}

void ShowPlatformMessage(const char *text, const char *caption) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

int DisplayAvailable() { return 1; }

void LowerProcessPriority() { SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS); }

int FullPath(const char *path, char *out, size_t size) {
    DWORD n = GetFullPathNameA(path, (DWORD)size, out, nullptr);
    return n > 0 && n < size && GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES;
}

// The provider "SCRSAVE" of the multiple-provider router; a system without
// the library or its entry point has nothing to change.
void ChangeSaverPassword(intptr_t owner) {
    // An owner of -1 stands for the current foreground window.
    HWND window = owner == -1 ? GetForegroundWindow() : (HWND)owner;
    HMODULE router = LoadLibraryA("MPR.DLL");
    if (!router) return;
    using ChangeCall = DWORD(WINAPI *)(LPCSTR, HWND, DWORD, LPVOID);
    ChangeCall change = (ChangeCall)(void (*)())GetProcAddress(router, "PwdChangePasswordA");
    if (change) change("SCRSAVE", window, 0, nullptr);
    FreeLibrary(router);
}
