// The block codec of the exchanged files (a key byte, then a variable-width
// LZW code stream or a stored copy), the decoder of the older GIF-style
// blocks of legacy delta files, and the file checksum that closes delta and
// epoch files.
#pragma once
#include <cstdint>

// Encoder tuning: bits credited per input byte, and the balance of written
// bits over credited bits at which the dictionary is thrown away.
extern int ResetCredit;    // 1
extern int ResetThreshold; // 1,536

constexpr uint32_t kChecksumPolynomial = 0x1C44574D;

// Key byte 1..255 for a coded block of src[0..n-1].
int ChooseKeyByte(const uint8_t *src, int n);

// Encodes src[0..n-1] (n >= 1) into dst, which holds cap >= n + 5 bytes.
// Result: the block length L (2 <= L <= n + 1), a stored block when coding
// would not make the data smaller; 0 when the workspace cannot be obtained
// or the arguments cannot hold a block.
int CompressBlock(uint8_t *dst, const uint8_t *src, int n, int cap);

// Decodes a block of srcLen bytes into at most dstLen bytes. Stops early when
// the input ends or turns out to be malformed; never reads or writes outside
// the two buffers. Result: the number of bytes written.
int DecodeBlock(uint8_t *dst, const uint8_t *src, int dstLen, int srcLen);

// Decodes a legacy block (GIF-style LZW, no key byte, no transform) with the
// given initial code size (8 for legacy delta files). Stops at the end code,
// when dstLen bytes are out, when the input ends, or at a code that would be
// defined past 4,095. Result: the number of bytes written.
int DecodeLegacyBlock(uint8_t *dst, const uint8_t *src, int dstLen, int srcLen,
                      int initialCodeSize);

// CRC-32 (MSB first, register starts at 0xFFFFFFFF, no final XOR) with the
// given polynomial over the first (size - excludeTail) bytes of the file at
// path; 0 when the file cannot be opened or that length is 0 or less.
uint32_t FileChecksum(uint32_t poly, const char *path, int excludeTail);
// The same over a memory buffer.
uint32_t BufferChecksum(uint32_t poly, const uint8_t *data, int64_t length);
