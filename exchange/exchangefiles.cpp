// The record delta filter and the checks applied to every table that
// arrives from outside before it is merged.
#include "exchange/exchangefiles.h"
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

void ApplyRecordFilter(uint8_t *data, int records, int size) {
    for (int i = records - 1; i >= 1; i--)
        for (int k = 0; k < size; k++)
            data[i * size + k] = (uint8_t)(data[i * size + k] - data[(i - 1) * size + k]);
}

void UndoRecordFilter(uint8_t *data, int records, int size) {
    for (int i = 1; i < records; i++)
        for (int k = 0; k < size; k++)
            data[i * size + k] = (uint8_t)(data[i * size + k] + data[(i - 1) * size + k]);
}

int TagIs(const char *field, const char *tag) {
    return std::memcmp(field, tag, std::strlen(tag) + 1) == 0;
}

void UserNameFromField(char out[32], const char *field, size_t fieldSize) {
    size_t n = strnlen(field, fieldSize);
    if (n > 31) n = 31;
    std::memcpy(out, field, n);
    out[n] = 0;
}

int CheckIncomingTable(const AccumRecord *table, const AccumRecord *base, int strictEmpty,
                       char *reason, size_t reasonSize) {
    for (int i = 0; i < kRecords; i++) {
        const AccumRecord &r = table[i];
        if (r.count < 0) {
            std::snprintf(reason, reasonSize, "record %d has a negative count (%d)", i, r.count);
            return 0;
        }
        if (!std::isfinite(r.sum) || !std::isfinite(r.sumSq)) {
            std::snprintf(reason, reasonSize, "record %d has sums that are not finite", i);
            return 0;
        }
        if (strictEmpty && r.count == 0 && (r.sum != 0 || r.sumSq != 0)) {
            std::snprintf(reason, reasonSize, "record %d has sums but no samples", i);
            return 0;
        }
        double sum = r.sum;
        int64_t count = r.count;
        if (base) {
            sum = base[i].sum + r.sum;
            count = (int64_t)base[i].count + r.count;
        }
        if (count > INT_MAX) {
            std::snprintf(reason, reasonSize, "record %d would count more than %d samples", i,
                          INT_MAX);
            return 0;
        }
        if (count > 0) {
            double mean = sum / (double)count;
            if (!(mean >= -121 && mean <= 121)) {
                std::snprintf(reason, reasonSize, "record %d would have the mean %g", i, mean);
                return 0;
            }
        }
    }
    return 1;
}

#include "engine/memblocks.h"
#include "exchange/codec.h"

namespace {
uint32_t StoredChecksum(const uint8_t *bytes, size_t size) {
    uint32_t v;
    std::memcpy(&v, bytes + size - 4, 4);
    return v;
}

// Decodes a block into a full table and undoes the filter; 0 when the block
// does not yield the whole table.
int DecodeTable(const uint8_t *src, size_t srcLen, AccumRecord *table, char *reason,
                size_t reasonSize) {
    std::memset(table, 0, kAccumBytes);
    int got = DecodeBlock((uint8_t *)table, src, (int)kAccumBytes, (int)srcLen);
    if (got != (int)kAccumBytes) {
        std::snprintf(reason, reasonSize, "payload decodes to %d of %zu bytes", got, kAccumBytes);
        return 0;
    }
    UndoRecordFilter((uint8_t *)table, kRecords, (int)sizeof(AccumRecord));
    return 1;
}
} // namespace

namespace {
// The frame every current exchanged file shares: the tag, the total length
// at offset 16 equal to the file's size, the checksum in the last 4 bytes;
// then the block between header and checksum decodes to the whole table,
// whose values must pass the checks.
int ReadTableImage(const uint8_t *bytes, size_t size, size_t headerSize, const char *tag,
                   const char *kind, int strictEmpty, AccumRecord *table, char *reason,
                   size_t reasonSize) {
    if (size < 16 || !TagIs((const char *)bytes, tag)) {
        std::snprintf(reason, reasonSize, "not %s (tag)", kind);
        return 0;
    }
    uint32_t total = 0;
    if (size >= 20) std::memcpy(&total, bytes + 16, 4);
    if (size < headerSize + 4 || total != size) {
        std::snprintf(reason, reasonSize, "total length %u disagrees with the file size %zu", total,
                      size);
        return 0;
    }
    if (BufferChecksum(kChecksumPolynomial, bytes, (int64_t)size - 4) !=
        StoredChecksum(bytes, size)) {
        std::snprintf(reason, reasonSize, "checksum mismatch");
        return 0;
    }
    if (!DecodeTable(bytes + headerSize, size - headerSize - 4, table, reason, reasonSize))
        return 0;
    return CheckIncomingTable(table, nullptr, strictEmpty, reason, reasonSize);
}
} // namespace

int ReadDeltaImage(const uint8_t *bytes, size_t size, AccumRecord *table, char userName[32],
                   char *reason, size_t reasonSize) {
    DeltaFileHeader h;
    std::memset(&h, 0, sizeof h);
    if (size) std::memcpy(&h, bytes, size < sizeof h ? size : sizeof h);
    UserNameFromField(userName, h.userName, sizeof h.userName);
    return ReadTableImage(bytes, size, sizeof h, kDeltaTag, "a delta file", 1, table, reason,
                          reasonSize);
}

int ReadEpochImage(const uint8_t *bytes, size_t size, AccumRecord *table, int *epochNumber,
                   char *reason, size_t reasonSize) {
    EpochFileHeader h;
    std::memset(&h, 0, sizeof h);
    if (size) std::memcpy(&h, bytes, size < sizeof h ? size : sizeof h);
    *epochNumber = h.epochNumber;
    return ReadTableImage(bytes, size, sizeof h, kEpochTag, "an epoch file", 0, table, reason,
                          reasonSize);
}

int ReadLegacyDeltaImage(const uint8_t *bytes, size_t size, LegacyDeltaRecord **records,
                         int *recordCount, char userName[32], char *reason, size_t reasonSize) {
    LegacyDeltaHeader h;
    std::memset(&h, 0, sizeof h);
    if (size) std::memcpy(&h, bytes, size < sizeof h ? size : sizeof h);
    *records = nullptr;
    *recordCount = 0;
    userName[0] = 0;
    if (!TagIs(h.tag, kLegacyDeltaTag)) {
        std::snprintf(reason, reasonSize, "not a legacy delta file (tag)");
        return 0;
    }
    UserNameFromField(userName, h.userName, sizeof h.userName);
    if (size < sizeof h || h.totalLength < 0 || (size_t)h.totalLength != size) {
        std::snprintf(reason, reasonSize, "total length %d disagrees with the file size %zu",
                      h.totalLength, size);
        return 0;
    }
    int64_t dataLength = (int64_t)size - (int64_t)sizeof h;
    // LZW with codes of at most 12 bits expands at most 4,096 times.
    int64_t decoded = (int64_t)h.recordCount * 26;
    if (h.recordCount < 0 || decoded > kLegacyMaxBytes || decoded > dataLength * 4096) {
        std::snprintf(reason, reasonSize, "record count %d is impossible", h.recordCount);
        return 0;
    }
    auto *out = (uint8_t *)AllocBlock((size_t)decoded + 4);
    if (!out) {
        std::snprintf(reason, reasonSize, "out of memory");
        return 0;
    }
    DecodeLegacyBlock(out, bytes + sizeof h, (int)decoded + 4, (int)dataLength, 8);
    UndoRecordFilter(out, h.recordCount, 26);
    auto *recs = (LegacyDeltaRecord *)out;
    for (int i = 0; i < h.recordCount; i++) {
        const LegacyDeltaRecord &r = recs[i];
        if (!std::isfinite(r.count) || r.count < 0 || r.count > INT_MAX || !std::isfinite(r.sum) ||
            !std::isfinite(r.sumSq)) {
            std::snprintf(reason, reasonSize, "legacy record %d has impossible values", i);
            FreeBlock(out);
            return 0;
        }
    }
    *records = recs;
    *recordCount = h.recordCount;
    return 1;
}

double MergeLegacyRecords(AccumRecord *table, const LegacyDeltaRecord *records, int count) {
    double credit = 0;
    for (int i = 0; i < count; i++) {
        const LegacyDeltaRecord &r = records[i];
        credit += r.count;
        if (r.count == 0) continue;
        if (r.position >= kPositions) break;
        double whole = std::floor(r.count);
        double s = whole / r.count;
        AccumRecord &a = table[r.position];
        a.sum += r.sum * s;
        a.sumSq += r.sumSq * s;
        double total = a.count + whole;
        a.count = total > INT_MAX ? INT_MAX : (int32_t)total;
    }
    return credit;
}

double DeltaCredit(const AccumRecord *table) {
    double credit = 0;
    for (int i = 0; i < kRecords; i++) {
        credit += table[i].count;
        if (i < kPositions && PositionDealer(i) > 90 && PositionPone(i) > 90)
            credit += 2.0 * table[i].count;
    }
    return credit;
}

uint8_t *ReadFileBlock(const char *path, size_t *size) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    std::rewind(f);
    uint8_t *bytes = n >= 0 ? (uint8_t *)AllocBlock((size_t)n + 1) : nullptr;
    if (bytes && std::fread(bytes, 1, (size_t)n, f) != (size_t)n) {
        FreeBlock(bytes);
        bytes = nullptr;
    }
    std::fclose(f);
    *size = bytes ? (size_t)n : 0;
    return bytes;
}

uint8_t *BuildExchangeImage(uint8_t *buffer, const void *header, size_t headerSize,
                            const AccumRecord *table, size_t *length) {
    std::memmove(buffer, table, kAccumBytes);
    ApplyRecordFilter(buffer, kRecords, (int)sizeof(AccumRecord));
    uint8_t *image = buffer + kAccumBytes;
    int n = CompressBlock(image + headerSize, buffer, (int)kAccumBytes, kEncodedCapacity);
    *length = 0;
    if (n <= 0) return nullptr; // never a file with an empty payload
    uint32_t total = (uint32_t)(headerSize + (size_t)n + 4);
    std::memcpy(image, header, headerSize);
    std::memcpy(image + 16, &total, 4);
    uint32_t sum = BufferChecksum(kChecksumPolynomial, image, (int64_t)headerSize + n);
    std::memcpy(image + headerSize + n, &sum, 4);
    *length = total;
    return image;
}
