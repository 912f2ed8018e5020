// The settings store on Linux: $XDG_CONFIG_HOME/brelto/settings.ini (default
// ~/.config/brelto/), one [section] per key path, "name=value" lines, the
// key's default value under the name "@". Written atomically.
#include "platform/settings.h"
#include "platform/platform.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// XDG_CONFIG_HOME counts only when it is an absolute path; otherwise the directory is HOME-based,
// so XDG_CONFIG_HOME=/x gives /x/brelto and an unset or relative value gives
// <home>/.config/brelto.
std::string ConfigDirectory() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/brelto";
    char home[512];
    HomeDirectory(home, sizeof home);
    return std::string(home) + "/.config/brelto";
}

// A missing or unreadable file gives an empty list, the same as an empty file; a trailing CR is
// dropped so that CR LF files compare line for line like LF ones.
std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Only spaces and tabs are cut; a line of nothing else becomes the empty string.
std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Index of the value's line, or -1; *sectionEnd is where a new value of the
// section goes (-1 when the section is missing).
int FindValue(const std::vector<std::string> &lines, const char *section, const char *name,
              int *sectionEnd) {
    const std::string header = std::string("[") + section + "]";
    int in = 0;
    *sectionEnd = -1;
    // Every header line switches sections, so a section that appears twice is searched in both
    // blocks and the first matching name wins; sectionEnd moves past each non-blank line, so a new
    // value lands after the section's last entry and before any blank lines that follow it.
    for (int i = 0; i < (int)lines.size(); i++) {
        const std::string t = Trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            in = t == header;
            if (in) *sectionEnd = i + 1;
            continue;
        }
        if (!in) continue;
        if (!t.empty()) *sectionEnd = i + 1;
        size_t eq = t.find('=');
        if (eq != std::string::npos && Trim(t.substr(0, eq)) == name) return i;
    }
    return -1;
}
} // namespace

void SettingsFilePath(char *out, int size) {
    std::snprintf(out, (size_t)size, "%s/settings.ini", ConfigDirectory().c_str());
}

void WriteProgramPath(const char *path) {
    char file[1024];
    SettingsFilePath(file, sizeof file);
    std::vector<std::string> lines = ReadLines(file);
    const std::string entry = std::string("@=") + path;
    int end = 0;
    int at = FindValue(lines, kProgramKey, "@", &end);
    if (at >= 0) {
        // The comparison is on the raw line, so an entry written as " @ = path" is rewritten in
        // the normalized "@=path" form even when the path is the same.
        if (lines[at] == entry) return; // present and current
        lines[at] = entry;
    } else if (end >= 0) {
        lines.insert(lines.begin() + end, entry);
    } else {
        // A blank line separates the new section from the previous one unless the file is empty or
        // already ends with a blank line.
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(std::string("[") + kProgramKey + "]");
        lines.push_back(entry);
    }
    std::string text;
    for (auto &l : lines)
        text += l + "\n";
    // Failures are silent: the value is simply not written.
    const std::string dir = ConfigDirectory();
    const size_t slash = dir.rfind('/');
    // Only the immediate parent is created, such as ~/.config for ~/.config/brelto; mkdir on an
    // existing directory fails with EEXIST, which is ignored like any other error.
    if (slash != std::string::npos && slash > 0) mkdir(dir.substr(0, slash).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    WriteFileAtomic(file, text.data(), text.size());
}

int ReadSettingInteger(const char *section, const char *name, int *value) {
    char file[1024];
    SettingsFilePath(file, sizeof file);
    std::vector<std::string> lines = ReadLines(file);
    int end = 0;
    int at = FindValue(lines, section, name, &end);
    if (at < 0) return 0;
    // The value is everything after the first '=', so "n = 42 " yields "42".
    const std::string text = Trim(lines[at].substr(lines[at].find('=') + 1));
    if (text.empty()) return 0;
    char *stop = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &stop, 10);
    // A trailing non-digit ("12x"), an ERANGE overflow or a value that fits a long but not an int
    // each give 0 and leave *value untouched.
    if (errno || *stop || v < INT_MIN || v > INT_MAX) return 0;
    *value = (int)v;
    return 1;
}
