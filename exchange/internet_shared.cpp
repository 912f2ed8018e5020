// What both internet access layers share (see internet_shared.h), and the
// limits they read.
#include "exchange/internet_shared.h"
#include "exchange/internet.h"
#include "platform/entropy.h"
#include "platform/platform.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

// Defaults of the limits declared in internet.h; TransferAllowedMs reads the last two at every
// call, so a change applies to the next overdue check.
long InternetConnectTimeoutMs = 30000;
long InternetLowSpeedLimit = 1;
long InternetLowSpeedSeconds = 60;
long InternetTransferBaseMs = 120000;
long InternetTransferBytesPerSecond = 2048;

// A non-positive rate counts as 1 byte per second, which avoids dividing by zero, and a negative
// size counts as 0. For example, 10,240 bytes at 2,048 bytes per second allow 120,000 + 5,000 =
// 125,000 ms.
double TransferAllowedMs(double size) {
    double rate = InternetTransferBytesPerSecond > 0 ? (double)InternetTransferBytesPerSecond : 1;
    return (double)InternetTransferBaseMs + (size > 0 ? size : 0) * 1000.0 / rate;
}

int FileExists(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

// A shorter s fails on its terminator, because tolower(0) differs from any prefix character, so
// the loop never reads past its end. An empty prefix matches anything.
int StartsWithNoCase(const char *s, const char *prefix) {
    for (; *prefix; s++, prefix++)
        if (std::tolower((unsigned char)*s) != std::tolower((unsigned char)*prefix)) return 0;
    return 1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string TemporaryName() {
    char name[32];
    // Two 32-bit words give the 16 hex digits, so the name is 22 characters and fits in name[32].
    std::snprintf(name, sizeof name, "up%08x%08x.tmp", (unsigned)EntropyWord(),
                  (unsigned)EntropyWord());
    return name;
}

int PlainFileName(const std::string &name) {
    // Separators and control characters are refused as well, so a listed name can only ever name a
    // file directly inside the local directory.
    if (name.empty() || name == "." || name == "..") return 0;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return 0;
    return 1;
}

int LocalCopy(char *url, const char *localPath, int options) {
    std::string source;
    const char *p = url;
    if (StartsWithNoCase(p, "file:///"))
        p += kPathSeparator == '/' ? 7 : 8; // keep a root "/", not the one before a drive
    else if (StartsWithNoCase(p, "file:"))
        p += 5;
    // Decodes "%XX" escapes, so "%20" becomes a space. A '%' that is not followed by two hex
    // digits stays as it is. Both kinds of slash become kPathSeparator.
    for (; *p; p++) {
        int hi, lo;
        if (*p == '%' && (hi = HexValue(p[1])) >= 0 && (lo = HexValue(p[2])) >= 0) {
            source += (char)(hi * 16 + lo);
            p += 2;
        } else {
            source += (*p == '/' || *p == '\\') ? kPathSeparator : *p;
        }
    }
    // The check follows the decoding and comes before the source is opened, so an existing
    // localPath gives 1 even when the source is missing.
    if (!(options & kDownloadAlways) && FileExists(localPath)) return 1;
    FILE *in = std::fopen(source.c_str(), "rb");
    if (!in) return 4;
    std::vector<char> buffer(8192);
    // The first block is read before localPath is created, so an empty source returns 5 without
    // making a file.
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) {
        std::fclose(in);
        return 5;
    }
    FILE *out = std::fopen(localPath, "wb");
    if (!out) {
        std::fclose(in);
        return 7;
    }
    int result = 0;
    while (got > 0) {
        if (std::fwrite(buffer.data(), 1, got, out) != got) {
            result = 8;
            break;
        }
        got = std::fread(buffer.data(), 1, buffer.size(), in);
    }
    if (!result && std::ferror(in)) result = 5;
    std::fclose(in);
    if (std::fclose(out) != 0 && !result) result = 8;
    // On any failure the partial copy is removed, so codes 5 and 8 leave no file behind.
    if (result) {
        std::remove(localPath);
        return result;
    }
    if (options & kDownloadOwnRedirects) {
        // The caller learns the source's full address.
        char full[4096];
        if (FullPath(source.c_str(), full, sizeof full)) {
            std::string address = full[0] == '/' ? "file://" : "file:///";
            static const char kPlain[] = "!$&'()*+,-./:;=?@_";
            for (const char *c = full; *c; c++) {
                unsigned char b = *c == '\\' ? '/' : (unsigned char)*c;
                if (std::isalnum(b) || (b && std::strchr(kPlain, b))) {
                    address += (char)b;
                } else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", b);
                    address += hex;
                }
            }
            // When the address would not fit in kUrlSize with its terminator, url is left
            // unchanged.
            if (address.size() < kUrlSize) std::snprintf(url, kUrlSize, "%s", address.c_str());
        }
    }
    return 0;
}

int SplitRemotePath(const char *remotePath, RemotePath &out) {
    if (std::strpbrk(remotePath, "\r\n")) return 0;
    std::string s = remotePath;
    size_t first = s.find('/');
    out.host = s.substr(0, first);
    out.dirs.clear();
    out.name.clear();
    if (out.host.empty() || out.host.size() > 255) return 0;
    // Without a '/', only the host is set, and dirs and name stay empty.
    if (first == std::string::npos) return 1;
    size_t last = s.rfind('/');
    // For "h:21/a//b/f.txt": the host is "h:21", the directory text is "a//b", dirs is {"a","b"}
    // (empty segments are dropped below) and the name is "f.txt". A trailing '/' gives an empty
    // name.
    out.name = s.substr(last + 1);
    std::string dir = last > first ? s.substr(first + 1, last - first - 1) : std::string();
    if (dir.size() > 8191) return 0;
    size_t start = 0;
    while (start < dir.size()) {
        size_t slash = dir.find('/', start);
        if (slash == std::string::npos) slash = dir.size();
        if (slash > start) out.dirs.push_back(dir.substr(start, slash - start));
        start = slash + 1;
    }
    return 1;
}
