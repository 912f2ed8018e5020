// Fuzzes the block decoder with hostile blocks, and the encoder with the same
// bytes as data: every block it writes must decode to exactly that data.
// Input: two bytes of output length (little-endian), then the block.
#include "exchange/codec.h"
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    int dstLen = data[0] | data[1] << 8;
    const uint8_t *block = data + 2;
    int blockLen = (int)size - 2;

    // Exactly dstLen bytes, so that the sanitizer sees any write past them.
    std::vector<uint8_t> out((size_t)dstLen);
    int produced = DecodeBlock(out.data(), block, dstLen, blockLen);
    if (produced < 0 || produced > dstLen) std::abort();

    if (blockLen >= 1) {
        std::vector<uint8_t> coded((size_t)blockLen + 5);
        int length = CompressBlock(coded.data(), block, blockLen, (int)coded.size());
        if (length < 2 || length > blockLen + 1) std::abort();
        coded.resize((size_t)length);
        std::vector<uint8_t> back((size_t)blockLen);
        if (DecodeBlock(back.data(), coded.data(), blockLen, length) != blockLen) std::abort();
        if (std::memcmp(back.data(), block, (size_t)blockLen) != 0) std::abort();
    }
    return 0;
}
