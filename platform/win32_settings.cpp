// The settings store on Windows: values under HKEY_CURRENT_USER, the key
// path as the section, the program path as the key's default value. A
// value may be a DWORD or a decimal string.
#include "platform/settings.h"
#include <windows.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void SettingsFilePath(char *out, int size) {
    std::snprintf(out, (size_t)size, "HKEY_CURRENT_USER\\%s", kProgramKey);
}

void WriteProgramPath(const char *path) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kProgramKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return; // silent: the value is simply not written
    RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE *)path,
                   (DWORD)std::strlen(path)); // no terminating zero
    RegCloseKey(key);
}

int ReadSettingInteger(const char *section, const char *name, int *value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, section, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    char data[64] = {};
    DWORD type = 0, size = sizeof data - 1;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return 0;
    if (type == REG_DWORD && size == 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        *value = v;
        return 1;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    data[size < sizeof data ? size : sizeof data - 1] = 0;
    const char *text = data;
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text) return 0;
    char *stop = nullptr;
    errno = 0;
    long v = std::strtol(text, &stop, 10);
    while (*stop == ' ' || *stop == '\t')
        stop++;
    if (errno || *stop || v < INT_MIN || v > INT_MAX) return 0;
    *value = (int)v;
    return 1;
}
