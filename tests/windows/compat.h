// The few POSIX calls the portable tests use, over the Windows C runtime.
// Included ahead of every source of the Windows test program.
#pragma once
#ifdef _WIN32
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <direct.h>
#include <process.h>

inline int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
// An empty value removes the variable.
inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline int mkdir(const char *path, int) { return _mkdir(path); }

// Replaces the trailing XXXXXX with a fresh name and makes the directory.
inline char *mkdtemp(char *pattern) {
    size_t n = std::strlen(pattern);
    if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned seed = (unsigned)std::time(nullptr) * 2654435761u ^ (unsigned)_getpid();
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = n - 6; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            pattern[i] = kLetters[(seed >> 16) % 36];
        }
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
#endif
