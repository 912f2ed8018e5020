// Exchanged files made by hand for the tests: delta files, epochs and
// legacy delta files built from tables.
#pragma once
#include "exchange/exchangefiles.h"
#include "tests/legacy_encoder.h"
#include <cstdio>
#include <cstring>
#include <vector>

using Bytes = std::vector<unsigned char>;
using Table = std::vector<AccumRecord>;

// kRecords records, all zeroed; tests then set the few records they need by index.
inline Table EmptyTable() { return Table(kRecords, AccumRecord{0, 0, 0}); }

inline Bytes DeltaImage(const Table &delta, const char *user) {
    DeltaFileHeader h{};
    std::memcpy(h.tag, kDeltaTag, sizeof kDeltaTag);
    // snprintf cuts a long user name to fit the field and always leaves it null-terminated.
    std::snprintf(h.userName, sizeof h.userName, "%s", user);
    Bytes buffer(kExchangeBufferBytes);
    size_t length = 0;
    // The image is built inside the scratch buffer, and only the returned start and length are
    // copied out, so the result outlives the buffer.
    uint8_t *image = BuildExchangeImage(buffer.data(), &h, sizeof h, delta.data(), &length);
    return Bytes(image, image + length);
}

inline Bytes EpochImage(const Table &table, int number) {
    EpochFileHeader h{};
    std::memcpy(h.tag, kEpochTag, sizeof kEpochTag);
    h.epochNumber = number;
    Bytes buffer(kExchangeBufferBytes);
    size_t length = 0;
    uint8_t *image = BuildExchangeImage(buffer.data(), &h, sizeof h, table.data(), &length);
    return Bytes(image, image + length);
}

inline Bytes LegacyImage(const std::vector<LegacyDeltaRecord> &records, const char *user,
                         int recordCount) {
    // Records are taken as 26 bytes each, copied byte for byte.
    Bytes raw(records.size() * 26);
    // An empty vector's data() may be null, so the copy is skipped.
    if (!records.empty()) std::memcpy(raw.data(), records.data(), raw.size());
    ApplyRecordFilter(raw.data(), (int)records.size(), 26);
    Bytes data = LegacyEncode(raw, true);
    LegacyDeltaHeader h{};
    std::memcpy(h.tag, kLegacyDeltaTag, sizeof kLegacyDeltaTag);
    // recordCount is stored as given and may differ from records.size().
    h.recordCount = recordCount;
    // Counts the header plus the encoded data, the same size as out.
    h.totalLength = (int32_t)(sizeof h + data.size());
    std::snprintf(h.userName, sizeof h.userName, "%s", user);
    Bytes out(sizeof h + data.size());
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, data.data(), data.size());
    return out;
}
