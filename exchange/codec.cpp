// The block codec (key choice, encoder, decoder), the legacy GIF-style
// decoder and the CRC-32 file checksum of the exchanged files.
#include "exchange/codec.h"
#include "engine/memblocks.h"
#include <cstdio>
#include <cstring>

// Each input byte lowers the encoder's counter by ResetCredit and each code written raises it by
// its bit count. When the counter reaches ResetThreshold, the encoder writes kResetCode and
// empties its dictionary, so a reset comes once the codes cost more than ResetCredit bits per byte
// by that margin.
int ResetCredit = 1;
int ResetThreshold = 1536;

namespace {
// Codes 0..255 are the transformed bytes themselves and 256 restarts the dictionary, so learned
// strings take codes 257 and up.
constexpr int kResetCode = 256;
constexpr int kFirstEntry = 257;
constexpr int kTableSize = 4096; // codes 0..4,095

// Encoder dictionary: for every prefix code the head of the chain of its
// extensions; every code >= 257 is also a chain node (its byte and the next
// sibling). 20 KB, obtained once per block.
struct EncoderDictionary {
    // Chains run through sibling: head[w] is the newest extension of w, and each entry's sibling
    // is the extension of the same prefix created before it.
    int16_t head[kTableSize];
    int16_t sibling[kTableSize];
    uint8_t byte[kTableSize];
};

struct BitWriter {
    uint8_t *out; // the block; the stream starts at offset 1
    int cap;
    int64_t pos = 0; // next bit position in the stream

    // Bits go in least significant first and are ORed into bytes that must start at zero. A code
    // of at most 12 bits at a bit offset of up to 7 fits in the three bytes touched; bytes at or
    // past cap are dropped.
    void Put(uint32_t value, int bits) {
        int64_t index = 1 + (pos >> 3);
        uint32_t v = value << (pos & 7);
        for (int j = 0; j < 3 && v; j++, v >>= 8)
            if (index + j < cap) out[index + j] |= (uint8_t)v;
        pos += bits;
    }
    // Offset of the byte that holds the next bit.
    int64_t NextByte() const { return 1 + (pos >> 3); }
};

// Writes a code, one bit short when the code's top bit is necessarily zero:
// `first` is the dictionary entry created together with this code.
int PutCode(BitWriter &bw, int code, int first, int width, int top) {
    // When setting the top bit would name an entry not yet made, that bit must be zero and is left
    // out. With top 256 and first 257, code 65 gives 321 >= 257 and goes in 8 bits, while code 0
    // gives 256, the reset code, so it needs all 9.
    int bits = (code | top) >= first ? width - 1 : width;
    bw.Put((uint32_t)code & ((1u << bits) - 1), bits);
    return bits;
}

struct BitReader {
    const uint8_t *in;
    int64_t length; // bytes
    int64_t pos = 0;

    int64_t BitsLeft() const { return length * 8 - pos; }
    // The next `bits` bits (at most 16); bits past the end read as zero.
    uint32_t Peek(int bits) const {
        int64_t index = pos >> 3;
        uint32_t v = 0;
        for (int j = 0; j < 3; j++)
            if (index + j < length) v |= (uint32_t)in[index + j] << (8 * j);
        return (v >> (pos & 7)) & ((1u << bits) - 1);
    }
};

// A table-driven, most-significant-bit-first update: the top byte of crc, mixed with the next
// input byte, picks the table entry.
uint32_t ChecksumStep(const uint32_t *table, uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        crc = (crc << 8) ^ table[(crc >> 24) ^ p[i]];
    return crc;
}

void ChecksumTable(uint32_t poly, uint32_t *table) {
    for (uint32_t i = 0; i < 256; i++) {
        // Each entry is the byte moved to the top of the register and reduced by poly over eight
        // one-bit steps.
        uint32_t r = i << 24;
        for (int b = 0; b < 8; b++)
            r = (r & 0x80000000u) ? (r << 1) ^ poly : r << 1;
        table[i] = r;
    }
}
} // namespace

// Tries every key from 1 to 255 and keeps the one with the largest sum of transformed byte values
// weighted by their counts; on a tie the lowest key stays. Key 0 is never chosen because it marks
// a stored block.
int ChooseKeyByte(const uint8_t *src, int n) {
    uint32_t h[256] = {};
    for (int i = 0; i < n; i++)
        h[src[i]]++;
    uint32_t total = n > 0 ? (uint32_t)n : 0;
    // Halves every count until the byte total is below 8,388,608.
    while (total >= 8388608) {
        for (auto &count : h)
            count >>= 1;
        total >>= 1;
    }
    int best = 1;
    uint64_t bestSum = 0;
    for (int k = 1; k <= 255; k++) {
        uint64_t s = 0;
        for (int b = 0; b < 256; b++)
            s += (uint64_t)(((b + 1) & 0xFF) ^ k) * h[b];
        if (k == 1 || s > bestSum) {
            best = k;
            bestSum = s;
        }
    }
    return best;
}

int CompressBlock(uint8_t *dst, const uint8_t *src, int n, int cap) {
    // The buffer must hold the one-byte header plus n bytes, which is the size of the stored
    // fallback.
    if (!dst || !src || n < 1 || cap < n + 1) return 0;
    auto *dict = (EncoderDictionary *)AllocBlock(sizeof(EncoderDictionary));
    if (!dict) return 0;

    int key = ChooseKeyByte(src, n);
    uint8_t transform[256];
    for (int x = 0; x < 256; x++)
        transform[x] = (uint8_t)(((x + 1) & 0xFF) ^ key);
    dst[0] = (uint8_t)key;
    // The buffer is zeroed because BitWriter ORs bits into it.
    std::memset(dst + 1, 0, (size_t)cap - 1);
    // The stream stops while the last four bytes of the buffer are still free.
    const int64_t limit = cap - 4;

    BitWriter bw{dst, cap};
    int width = 9, maxCode = 512, next = kFirstEntry, top = 256, counter = 0;
    for (int i = 0; i < 256; i++)
        dict->head[i] = -1;
    int overflow = 0;
    // w is the code of the longest match so far; the first byte starts it.
    int w = transform[src[0]];

    for (int i = 1; i < n; i++) {
        int c = transform[src[i]];
        counter -= ResetCredit;
        // Walks w's extensions for one ending in c. If one is found, the match grows and nothing
        // is written.
        int k = dict->head[w];
        while (k >= 0 && dict->byte[k] != c)
            k = dict->sibling[k];
        if (k >= 0) {
            w = k;
            continue;
        }
        // The new entry next is w followed by c and is linked at the head of w's chain. Then w's
        // code is written and c starts the next match.
        dict->byte[next] = (uint8_t)c;
        dict->sibling[next] = dict->head[w];
        dict->head[w] = (int16_t)next;
        dict->head[next] = -1;
        counter += PutCode(bw, w, next, width, top);
        w = c;
        next++;
        if (bw.NextByte() >= limit) {
            overflow = 1;
            break;
        }
        int forced = 0;
        // Widths 9, 10 and 11 end at 512, 1024 and 2048, and width 12 ends at 4095. Passing 4095
        // forces a reset and keeps the width at 12, because no 13-bit code exists.
        if (next > maxCode) {
            width++;
            maxCode *= 2;
            top *= 2;
            if (width == 12) maxCode = 4095;
            if (width == 13) {
                width = 12;
                top = 2048;
                forced = 1;
            }
        }
        if (forced || counter >= ResetThreshold) {
            PutCode(bw, kResetCode, next, width, top);
            if (bw.NextByte() >= limit) {
                overflow = 1;
                break;
            }
            width = 9, maxCode = 512, next = kFirstEntry, top = 256, counter = 0;
            for (int j = 0; j < 256; j++)
                dict->head[j] = -1;
        }
    }
    if (!overflow) {
        // The pending match is written out.
        PutCode(bw, w, next, width, top);
        if (bw.NextByte() >= limit) overflow = 1;
    }
    FreeBlock(dict);

    int64_t length = 1 + (bw.pos + 7) / 8;
    // A stream cut short by the write limit is never handed out as a block.
    if (overflow || length >= (int64_t)n + 1) {
        dst[0] = 0;
        std::memcpy(dst + 1, src, (size_t)n);
        return n + 1;
    }
    return (int)length;
}

// Returns the number of bytes written, at most dstLen. Decoding stops quietly at the end of the
// input or at a code it cannot place.
int DecodeBlock(uint8_t *dst, const uint8_t *src, int dstLen, int srcLen) {
    if (!dst || !src || dstLen <= 0 || srcLen <= 1) return 0;
    int key = src[0];
    if (key == 0) {
        int m = dstLen < srcLen - 1 ? dstLen : srcLen - 1;
        std::memcpy(dst, src + 1, (size_t)m);
        return m;
    }
    uint8_t undo[256];
    for (int t = 0; t < 256; t++)
        undo[t] = (uint8_t)(((t ^ key) - 1) & 0xFF);
    uint16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint8_t stack[kTableSize];

    BitReader br{src + 1, srcLen - 1};
    int out = 0;
    for (;;) {
        int width = 9, next = kFirstEntry, top = 256;
        // The first code after a start or reset is a literal: 8 bits unless
        // its low 8 bits are all zero.
        uint32_t v = br.Peek(9);
        // Here top is 256 and next is 257, so only a zero literal needs the ninth bit (see
        // PutCode).
        int bits = (v & 0xFF) ? 8 : 9;
        if (br.BitsLeft() < bits) return out;
        br.pos += bits;
        int prev = (int)(v & 0xFF), prevFirst = prev;
        dst[out++] = undo[prev];
        if (out == dstLen) return out;

        // The decoder's next stays one behind the encoder's, so comparing with next + 1 and
        // widening at next == 1 << width match the encoder's first and its maxCode test. The last
        // byte pads at most 7 bits, fewer than any code, so the length checks end decoding there.
        for (;;) {
            if (br.BitsLeft() <= 0) return out;
            v = br.Peek(width);
            bits = (int)(v | (uint32_t)top) >= next + 1 ? width - 1 : width;
            if (br.BitsLeft() < bits) return out;
            br.pos += bits;
            // A short code had its top bit dropped; the top bit peeked in v belongs to the next
            // code and is masked off.
            int c = bits < width ? (int)(v & ~(uint32_t)top) : (int)v;
            if (c == kResetCode) break;
            if (c > next) return out; // never written by the encoder
            // Collect the string backwards; a code not yet defined is the
            // previous string followed by its own first byte.
            int sp = 0, k = c;
            if (c == next) {
                stack[sp++] = (uint8_t)prevFirst;
                k = prev;
            }
            while (k >= kFirstEntry) {
                stack[sp++] = suffix[k];
                k = prefix[k];
            }
            stack[sp++] = (uint8_t)k;
            int first = k;
            while (sp > 0) {
                dst[out++] = undo[stack[--sp]];
                if (out == dstLen) return out;
            }
            if (next >= kTableSize) return out;
            // Each code read defines entry next as the previous string followed by this string's
            // first byte.
            prefix[next] = (uint16_t)prev;
            suffix[next] = (uint8_t)first;
            next++;
            prev = c;
            prevFirst = first;
            if (next == (1 << width) && width < 12) {
                width++;
                top <<= 1;
            }
        }
    }
}

// Decodes a GIF-style stream: clear is 2^initialCodeSize, end follows it, and entries start after
// end. Widths grow once next reaches a power of two; there are no shortened codes and no key byte.
int DecodeLegacyBlock(uint8_t *dst, const uint8_t *src, int dstLen, int srcLen,
                      int initialCodeSize) {
    if (!dst || !src || dstLen <= 0 || srcLen <= 0) return 0;
    if (initialCodeSize < 1 || initialCodeSize > 11) return 0;
    const int clear = 1 << initialCodeSize, end = clear + 1;
    uint16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint8_t stack[kTableSize];

    BitReader br{src, srcLen};
    int out = 0;
    int width = initialCodeSize + 1, next = clear + 2, prev = -1, prevFirst = 0;
    for (;;) {
        if (br.BitsLeft() < width) return out;
        int c = (int)br.Peek(width);
        br.pos += width;
        if (c == clear) {
            width = initialCodeSize + 1, next = clear + 2, prev = -1;
            continue;
        }
        if (c == end) return out;
        if (prev < 0) {
            if (c > clear) return out; // the first code after a clear is a literal
            dst[out++] = (uint8_t)c;
            if (out == dstLen) return out;
            prev = prevFirst = c;
            continue;
        }
        if (c > next) return out;
        int sp = 0, k = c;
        if (c == next) {
            stack[sp++] = (uint8_t)prevFirst;
            k = prev;
        }
        while (k > end) {
            stack[sp++] = suffix[k];
            k = prefix[k];
        }
        stack[sp++] = (uint8_t)k;
        int first = k;
        while (sp > 0) {
            dst[out++] = stack[--sp];
            if (out == dstLen) return out;
        }
        if (next >= kTableSize) return out; // a code past 4,095 without a clear
        prefix[next] = (uint16_t)prev;
        suffix[next] = (uint8_t)first;
        next++;
        prev = c;
        prevFirst = first;
        if (next == (1 << width) && width < 12) width++;
    }
}

// Starts from 0xFFFFFFFF and returns the register without a final inversion.
uint32_t BufferChecksum(uint32_t poly, const uint8_t *data, int64_t length) {
    uint32_t table[256];
    ChecksumTable(poly, table);
    return ChecksumStep(table, 0xFFFFFFFFu, data, length > 0 ? (size_t)length : 0);
}

// Checksums the file without its last excludeTail bytes. Returns 0 when the file cannot be opened
// or sized, or when nothing is left.
uint32_t FileChecksum(uint32_t poly, const char *path, int excludeTail) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    long length = size - excludeTail;
    if (size < 0 || length <= 0) {
        std::fclose(f);
        return 0;
    }
    uint32_t table[256];
    ChecksumTable(poly, table);
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t buffer[4096];
    while (length > 0) {
        size_t want = length < (long)sizeof buffer ? (size_t)length : sizeof buffer;
        size_t got = std::fread(buffer, 1, want, f);
        crc = ChecksumStep(table, crc, buffer, got);
        // A short read ends the loop with the checksum of the bytes read so far.
        if (got < want) break;
        length -= (long)got;
    }
    std::fclose(f);
    return crc;
}
