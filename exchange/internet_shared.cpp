// What both internet access layers share (see internet_shared.h), and the
// limits they read.
#include "exchange/internet_shared.h"
#include "exchange/internet.h"
#include "platform/entropy.h"
#include <cctype>
#include <cstdio>

long InternetConnectTimeoutMs = 30000;
long InternetLowSpeedLimit = 1;
long InternetLowSpeedSeconds = 60;
long InternetTransferBaseMs = 120000;
long InternetTransferBytesPerSecond = 2048;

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
    std::snprintf(name, sizeof name, "up%08x%08x.tmp", (unsigned)EntropyWord(),
                  (unsigned)EntropyWord());
    return name;
}

int PlainFileName(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return 0;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return 0;
    return 1;
}
