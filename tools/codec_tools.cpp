// brelto-tool encode, decode, legacy-decode and crc: an operator's view into
// the blocks and checksums of exchanged files.
#include "exchange/codec.h"
#include "tools/commands.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// 1<<30 is 1073741824 bytes. It caps both the size of a file read and LENGTH, so the sizes can be
// cast to int.
constexpr long kMaxLength = 1L << 30;

// Reads in 64 KiB chunks. It fails on an open or read error, and also when the file exceeds the
// cap, though only after reading all of it. An empty file succeeds with an empty vector.
int ReadWholeFile(const char *path, std::vector<uint8_t> &data) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    data.clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    int ok = !std::ferror(f);
    std::fclose(f);
    return ok && data.size() <= (size_t)kMaxLength;
}

// The fclose result is checked too, since buffered write errors surface there. On any failure the
// partial file is removed.
int WriteWholeFile(const char *path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return 0;
    int ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) std::remove(path);
    return ok;
}

// Returns -1 for a range error, trailing text ("10x"), an empty string, zero or negative values,
// or anything over the cap. For example, "4096" gives 4096 and "0" gives -1.
long ParseLength(const char *text) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v <= 0 || v > kMaxLength) return -1;
    return v;
}

// Always 1, so callers can return it as the command's exit status.
int Fail(const char *command, const char *what, const char *path) {
    std::fprintf(stderr, "brelto-tool %s: %s %s\n", command, what, path);
    return 1;
}

int RunEncode(int argc, char **argv) {
    const char *args[2];
    if (ToolPositional(argc, argv, args, 2) != 2) {
        std::fprintf(stderr, "usage: brelto-tool encode IN OUT\n");
        return 2;
    }
    std::vector<uint8_t> in;
    if (!ReadWholeFile(args[0], in)) return Fail("encode", "cannot read", args[0]);
    if (in.empty()) return Fail("encode", "nothing to encode in", args[0]);
    std::vector<uint8_t> block(in.size() + 5);
    // A length of 0 or less from CompressBlock is treated as failure.
    int length = CompressBlock(block.data(), in.data(), (int)in.size(), (int)block.size());
    if (length <= 0) return Fail("encode", "no workspace for", args[0]);
    if (!WriteWholeFile(args[1], block.data(), (size_t)length))
        return Fail("encode", "cannot write", args[1]);
    // A key byte of 0 is reported as stored.
    std::printf("%zu bytes -> %d bytes, key 0x%02X%s\n", in.size(), length, block[0],
                block[0] ? "" : " (stored)");
    return 0;
}

int RunDecode(int argc, char **argv, int legacy) {
    const char *name = legacy ? "legacy-decode" : "decode";
    const char *args[3];
    if (ToolPositional(argc, argv, args, 3) != 3) {
        std::fprintf(stderr, "usage: brelto-tool %s IN OUT LENGTH\n", name);
        return 2;
    }
    long length = ParseLength(args[2]);
    if (length < 0) return Fail(name, "bad length", args[2]);
    std::vector<uint8_t> in;
    if (!ReadWholeFile(args[0], in)) return Fail(name, "cannot read", args[0]);
    // The output buffer is LENGTH bytes, but only the bytes the decoder reports are written.
    std::vector<uint8_t> out((size_t)length);
    int produced = legacy ? DecodeLegacyBlock(out.data(), in.data(), (int)length, (int)in.size(), 8)
                          : DecodeBlock(out.data(), in.data(), (int)length, (int)in.size());
    if (!WriteWholeFile(args[1], out.data(), (size_t)produced))
        return Fail(name, "cannot write", args[1]);
    if (legacy) {
        // A legacy block ends with its end code, usually before LENGTH.
        std::printf("%d bytes\n", produced);
        return 0;
    }
    // A short current-format block still leaves its partial file written but exits 1.
    if (produced < length) {
        std::fprintf(stderr, "brelto-tool %s: the block ends after %d of %ld bytes\n", name,
                     produced, length);
        return 1;
    }
    return 0;
}

int RunCrc(int argc, char **argv) {
    const char *args[1];
    if (ToolPositional(argc, argv, args, 1) != 1) {
        std::fprintf(stderr, "usage: brelto-tool crc FILE\n");
        return 2;
    }
    // Opened only to test readability, since FileChecksum's result is printed without any check.
    FILE *f = std::fopen(args[0], "rb");
    if (!f) return Fail("crc", "cannot read", args[0]);
    std::fclose(f);
    std::printf("0x%08X\n", FileChecksum(kChecksumPolynomial, args[0], 0));
    return 0;
}

// Adapters giving the shared decoder the two-argument form that registration takes.
int RunDecodeCurrent(int argc, char **argv) { return RunDecode(argc, argv, 0); }
int RunDecodeLegacy(int argc, char **argv) { return RunDecode(argc, argv, 1); }

// Each registration runs during static initialisation, through the initialiser of a
// namespace-scope int.
int RegisteredEncode = RegisterToolCommand(
    {"encode", "IN OUT", "writes the block (key byte and code stream) of IN's bytes to OUT",
     RunEncode});
int RegisteredDecode = RegisterToolCommand(
    {"decode", "IN OUT LENGTH", "decodes the block in IN into LENGTH bytes written to OUT",
     RunDecodeCurrent});
int RegisteredLegacy = RegisterToolCommand(
    {"legacy-decode", "IN OUT LENGTH",
     "decodes a legacy GIF-style block (code size 8) into at most LENGTH bytes", RunDecodeLegacy});
int RegisteredCrc = RegisterToolCommand(
    {"crc", "FILE", "prints the file checksum of FILE as 0x and 8 hex digits", RunCrc});
} // namespace
