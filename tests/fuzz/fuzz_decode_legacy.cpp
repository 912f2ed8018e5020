// Fuzzes the legacy (GIF-style) block decoder with hostile streams.
// Input: two bytes of output length (little-endian), one byte of initial code
// size, then the stream.
#include "exchange/codec.h"
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    int dstLen = data[0] | data[1] << 8;
    int codeSize = data[2] % 16; // 8 in the program; others must be refused safely
    std::vector<uint8_t> out((size_t)dstLen);
    int produced = DecodeLegacyBlock(out.data(), data + 3, dstLen, (int)size - 3, codeSize);
    if (produced < 0 || produced > dstLen) std::abort();
    return 0;
}
