// Fuzzes the readers of uploaded and downloaded files: delta files, legacy
// delta files and epochs. The first byte picks the reader; when its low bit
// is set the rest is treated as a payload and wrapped in a header with the
// right length and checksum, so the fuzzer reaches the decoder and the value
// checks behind them.
#include "engine/memblocks.h"
#include "exchange/codec.h"
#include "exchange/exchangefiles.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
std::vector<uint8_t> Wrap(const void *header, size_t headerSize, const uint8_t *payload,
                          size_t size) {
    std::vector<uint8_t> file(headerSize + size + 4);
    std::memcpy(file.data(), header, headerSize);
    uint32_t total = (uint32_t)file.size();
    std::memcpy(file.data() + 16, &total, 4);
    if (size) std::memcpy(file.data() + headerSize, payload, size);
    uint32_t sum = BufferChecksum(kChecksumPolynomial, file.data(), (int64_t)(headerSize + size));
    std::memcpy(file.data() + headerSize + size, &sum, 4);
    return file;
}

// Every table a reader accepts must be one the program can hold.
void CheckAccepted(const AccumRecord *table) {
    for (int i = 0; i < kRecords; i++) {
        const AccumRecord &r = table[i];
        if (r.count < 0 || !std::isfinite(r.sum) || !std::isfinite(r.sumSq)) std::abort();
        if (r.count > 0 && std::fabs(r.sum / r.count) > 121) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    int kind = data[0] >> 1 & 3, wrap = data[0] & 1;
    const uint8_t *rest = data + 1;
    size_t restSize = size - 1;
    static std::vector<AccumRecord> table(kRecords);
    char user[32], reason[160];
    std::vector<uint8_t> file(rest, rest + restSize);

    if (kind == 0) {
        if (wrap) {
            DeltaFileHeader h{};
            std::memcpy(h.tag, kDeltaTag, sizeof kDeltaTag);
            file = Wrap(&h, sizeof h, rest, restSize);
        }
        if (ReadDeltaImage(file.data(), file.size(), table.data(), user, reason, sizeof reason)) {
            CheckAccepted(table.data());
            if (std::strlen(user) > 31) std::abort();
        }
    } else if (kind == 1) {
        if (wrap) {
            EpochFileHeader h{};
            std::memcpy(h.tag, kEpochTag, sizeof kEpochTag);
            file = Wrap(&h, sizeof h, rest, restSize);
        }
        int number = 0;
        if (ReadEpochImage(file.data(), file.size(), table.data(), &number, reason, sizeof reason))
            CheckAccepted(table.data());
    } else {
        if (wrap && restSize >= 2) {
            LegacyDeltaHeader h{};
            std::memcpy(h.tag, kLegacyDeltaTag, sizeof kLegacyDeltaTag);
            h.recordCount = rest[0] | rest[1] << 8;
            h.totalLength = (int32_t)(sizeof h + restSize - 2);
            file.assign((const uint8_t *)&h, (const uint8_t *)&h + sizeof h);
            file.insert(file.end(), rest + 2, rest + restSize);
        }
        LegacyDeltaRecord *records = nullptr;
        int count = 0;
        if (ReadLegacyDeltaImage(file.data(), file.size(), &records, &count, user, reason,
                                 sizeof reason)) {
            std::memset(table.data(), 0, kAccumBytes);
            MergeLegacyRecords(table.data(), records, count);
            FreeBlock(records);
        }
    }
    return 0;
}
