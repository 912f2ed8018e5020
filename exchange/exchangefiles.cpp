// The record delta filter and the checks applied to every table that
// arrives from outside before it is merged.
#include "exchange/exchangefiles.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Runs from the last record backwards, so each record is differenced against the still-unfiltered
// bytes of the record before it; going forwards would subtract bytes already filtered. For
// example, one-byte records 5, 7, 10 become 5, 2, 3.
void ApplyRecordFilter(uint8_t *data, int records, int size) {
    for (int i = records - 1; i >= 1; i--)
        for (int k = 0; k < size; k++)
            data[i * size + k] = (uint8_t)(data[i * size + k] - data[(i - 1) * size + k]);
}

// Runs forwards, so each record adds back the record before it, which is already restored: 5, 2, 3
// becomes 5, 7, 10 again. With fewer than two records nothing changes.
void UndoRecordFilter(uint8_t *data, int records, int size) {
    for (int i = 1; i < records; i++)
        for (int k = 0; k < size; k++)
            data[i * size + k] = (uint8_t)(data[i * size + k] + data[(i - 1) * size + k]);
}

int TagIs(const char *field, const char *tag) {
    // Compares the tag's length plus its NUL, so a longer tag sharing the prefix fails: a field
    // holding "BRELTODELTAFILE" has 'F' where "BRELTODELTA" needs its NUL. The field must have at
    // least that many readable bytes.
    return std::memcmp(field, tag, std::strlen(tag) + 1) == 0;
}

void UserNameFromField(char out[32], const char *field, size_t fieldSize) {
    // strnlen stops at fieldSize, so a field without a NUL is not read past its end; the clip to
    // 31 leaves room for the terminator.
    size_t n = strnlen(field, fieldSize);
    if (n > 31) n = 31;
    std::memcpy(out, field, n);
    out[n] = 0;
}

void TypeBounds(int type, double *lo, double *hi) {
    // Types outside 0..kTypes-1 take the last entry's bounds. Type 0 runs from 0 upwards; every
    // other type is symmetric, e.g. type 1 gives -3..3.
    static const double kHigh[kTypes] = {1, 3, 2, 121};
    *hi = kHigh[type >= 0 && type < kTypes ? type : kTypes - 1];
    *lo = type == 0 ? 0 : -*hi;
}

int RecordWithinBounds(int type, double sum, double sumSq, double count) {
    // Written as negated comparisons so that a NaN count is refused too.
    if (!(count > 0) || !std::isfinite(count) || !std::isfinite(sum) || !std::isfinite(sumSq))
        return 0;
    double lo, hi;
    TypeBounds(type, &lo, &hi);
    // The larger magnitude of the two limits; for type 3 the bound is 121 and the square is 14641.
    double bound = std::max(-lo, hi), square = bound * bound;
    double mean = sum / count, meanSq = sumSq / count;
    // Rounding: a delta is the difference of two running totals of at most
    // 2^31 samples, which moves a mean by at most about 2^-21 of the bound;
    // the sums themselves carry a few units in their last place.
    constexpr double kSlack = 1e-5, kUlps = 16 * 2.220446049250313e-16;
    // The slack scales with the bound plus a few ulps of the sum's own size. For type 3 the fixed
    // part is 1.21e-3.
    double meanSlack = kSlack * bound + kUlps * std::fabs(sum) / count;
    double squareSlack = kSlack * square + kUlps * std::fabs(sumSq) / count;
    if (!(mean >= lo - meanSlack && mean <= hi + meanSlack)) return 0;
    // The mean square may not fall below the squared mean, which would be a negative variance, nor
    // rise above the squared bound. The negated form again refuses NaN.
    if (!(meanSq >= mean * mean - squareSlack && meanSq <= square + squareSlack)) return 0;
    return 1;
}

namespace {
void DescribeRecord(char *reason, size_t reasonSize, int i, const char *what, double sum,
                    double sumSq, double count) {
    // Records are laid out type by type, kPositions to a type, so the quotient is the type and the
    // remainder the position.
    int type = i / kPositions, position = i % kPositions;
    std::snprintf(reason, reasonSize,
                  "record %d (type %d, dealer %d, pone %d) %s: mean %g, sum %g, sum of "
                  "squares %g, count %g",
                  i, type, PositionDealer(position), PositionPone(position), what,
                  count != 0 ? sum / count : 0.0, sum, sumSq, count);
}
} // namespace

int CheckIncomingTable(const AccumRecord *table, const AccumRecord *base, int strictEmpty,
                       char *reason, size_t reasonSize) {
    for (int i = 0; i < kRecords; i++) {
        const AccumRecord &r = table[i];
        int type = i / kPositions;
        if (r.count < 0) {
            DescribeRecord(reason, reasonSize, i, "has a negative count", r.sum, r.sumSq, r.count);
            return 0;
        }
        if (!std::isfinite(r.sum) || !std::isfinite(r.sumSq)) {
            DescribeRecord(reason, reasonSize, i, "has sums that are not finite", r.sum, r.sumSq,
                           r.count);
            return 0;
        }
        // Without samples, stray sums count as an error only when strictEmpty is set; otherwise
        // the record is skipped without any bounds test.
        if (r.count == 0) {
            if (strictEmpty && (r.sum != 0 || r.sumSq != 0)) {
                DescribeRecord(reason, reasonSize, i, "has sums but no samples", r.sum, r.sumSq,
                               r.count);
                return 0;
            }
            continue; // a record the table does not touch
        }
        if (!RecordWithinBounds(type, r.sum, r.sumSq, r.count)) {
            DescribeRecord(reason, reasonSize, i, "is outside its type's range", r.sum, r.sumSq,
                           r.count);
            return 0;
        }
        if (!base) continue;
        // The count is summed in 64 bits so that two i32 counts cannot overflow before the INT_MAX
        // test.
        double sum = base[i].sum + r.sum, sumSq = base[i].sumSq + r.sumSq;
        int64_t count = (int64_t)base[i].count + r.count;
        if (count > INT_MAX) {
            DescribeRecord(reason, reasonSize, i, "would count too many samples", sum, sumSq,
                           (double)count);
            return 0;
        }
        if (!RecordWithinBounds(type, sum, sumSq, (double)count)) {
            DescribeRecord(reason, reasonSize, i, "would leave its type's range once merged", sum,
                           sumSq, (double)count);
            return 0;
        }
    }
    return 1;
}

int CheckMergedRecords(const AccumRecord *merged, const AccumRecord *before, char *reason,
                       size_t reasonSize) {
    for (int i = 0; i < kRecords; i++) {
        const AccumRecord &r = merged[i];
        // Compares raw bytes, so only records the merge changed are judged.
        if (std::memcmp(&r, &before[i], sizeof r) == 0) continue;
        if (!RecordWithinBounds(i / kPositions, r.sum, r.sumSq, r.count)) {
            DescribeRecord(reason, reasonSize, i, "would leave its type's range once merged", r.sum,
                           r.sumSq, r.count);
            return 0;
        }
    }
    return 1;
}

#include "engine/memblocks.h"
#include "exchange/codec.h"

namespace {
uint32_t StoredChecksum(const uint8_t *bytes, size_t size) {
    uint32_t v;
    // Precondition: size is at least 4; the checksum is the file's last 4 bytes, in host byte
    // order.
    std::memcpy(&v, bytes + size - 4, 4);
    return v;
}

// Decodes a block into a full table and undoes the filter; 0 when the block
// does not yield the whole table.
int DecodeTable(const uint8_t *src, size_t srcLen, AccumRecord *table, char *reason,
                size_t reasonSize) {
    std::memset(table, 0, kAccumBytes);
    // Anything short of the full kAccumBytes is refused, so a table is never half decoded.
    int got = DecodeBlock((uint8_t *)table, src, (int)kAccumBytes, (int)srcLen);
    if (got != (int)kAccumBytes) {
        std::snprintf(reason, reasonSize, "payload decodes to %d of %zu bytes", got, kAccumBytes);
        return 0;
    }
    // The filter can only be undone after the whole table is present, because each record depends
    // on the one before it.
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
    // Checking size < 16 first means TagIs, which reads the tag's 16 bytes, stays inside the
    // buffer.
    if (size < 16 || !TagIs((const char *)bytes, tag)) {
        std::snprintf(reason, reasonSize, "not %s (tag)", kind);
        return 0;
    }
    uint32_t total = 0;
    // With fewer than 20 bytes the total stays 0, which never equals a size of 16 or more, so the
    // file is refused.
    if (size >= 20) std::memcpy(&total, bytes + 16, 4);
    // Requiring headerSize + 4 guarantees room for the checksum and a payload length that is not
    // negative.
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
    // No base is given, so each record is judged on its own.
    return CheckIncomingTable(table, nullptr, strictEmpty, reason, reasonSize);
}
} // namespace

int ReadDeltaImage(const uint8_t *bytes, size_t size, AccumRecord *table, char userName[32],
                   char *reason, size_t reasonSize) {
    DeltaFileHeader h;
    std::memset(&h, 0, sizeof h);
    // The header is copied with zero fill, so a short file still yields a user name. The name is
    // filled in before any check, even for a file that is then refused.
    if (size) std::memcpy(&h, bytes, size < sizeof h ? size : sizeof h);
    UserNameFromField(userName, h.userName, sizeof h.userName);
    // Delta files must carry no sums in empty records (strictEmpty 1); epoch files are looser (207
    // passes 0).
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
    // Cleared so that a file refused on its tag returns an empty name.
    userName[0] = 0;
    if (!TagIs(h.tag, kLegacyDeltaTag)) {
        std::snprintf(reason, reasonSize, "not a legacy delta file (tag)");
        return 0;
    }
    UserNameFromField(userName, h.userName, sizeof h.userName);
    // totalLength is tested for being negative before the cast to size_t.
    if (size < sizeof h || h.totalLength < 0 || (size_t)h.totalLength != size) {
        std::snprintf(reason, reasonSize, "total length %d disagrees with the file size %zu",
                      h.totalLength, size);
        return 0;
    }
    int64_t dataLength = (int64_t)size - (int64_t)sizeof h;
    // LZW with codes of at most 12 bits expands at most 4,096 times.
    int64_t decoded = (int64_t)h.recordCount * 26;
    // The product is formed in 64 bits, so a huge count cannot wrap. A 100-byte payload allows at
    // most 409,600 decoded bytes, i.e. 15,753 records.
    if (h.recordCount < 0 || decoded > kLegacyMaxBytes || decoded > dataLength * 4096) {
        std::snprintf(reason, reasonSize, "record count %d is impossible", h.recordCount);
        return 0;
    }
    // Four bytes beyond the records are given to the decoder as extra room; on success the caller
    // owns this block.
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
        // Type-0 samples: a record with samples keeps the win-chance range.
        int impossible = !std::isfinite(r.count) || r.count < 0 || r.count > INT_MAX ||
                         !std::isfinite(r.sum) || !std::isfinite(r.sumSq);
        // Zero-count records are not bounds-checked; MergeLegacyRecords skips them.
        if (!impossible && r.count > 0 && !RecordWithinBounds(0, r.sum, r.sumSq, r.count))
            impossible = 1;
        if (impossible) {
            std::snprintf(reason, reasonSize,
                          "legacy record %d (position %u) has impossible values: sum %g, sum of "
                          "squares %g, count %g",
                          i, (unsigned)r.position, r.sum, r.sumSq, r.count);
            // The block is freed on refusal, so the caller receives nothing to free.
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
        // Credit is added before the zero-count and position tests, so every record up to and
        // including the one that stops the loop earns its full fractional count.
        credit += r.count;
        if (r.count == 0) continue;
        if (r.position >= kPositions) break;
        double whole = std::floor(r.count);
        // Only whole samples are counted, so the sums shrink in the same ratio to keep the mean. A
        // count of 2.5 gives whole 2 and s 0.8.
        double s = whole / r.count;
        AccumRecord &a = table[r.position];
        a.sum += r.sum * s;
        a.sumSq += r.sumSq * s;
        double total = a.count + whole;
        // The count saturates at INT_MAX instead of wrapping.
        a.count = total > INT_MAX ? INT_MAX : (int32_t)total;
    }
    return credit;
}

double DeltaCredit(const AccumRecord *table) {
    double credit = 0;
    for (int i = 0; i < kRecords; i++) {
        credit += table[i].count;
        // Type-0 records are the first kPositions. When both scores exceed 90 the samples count
        // three times in all, so a count of 10 earns 30.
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
    // The extra byte lets callers terminate the contents. A failed seek or ftell leaves n at -1
    // and gives null.
    uint8_t *bytes = n >= 0 ? (uint8_t *)AllocBlock((size_t)n + 1) : nullptr;
    // A short read is treated as failure; *size is 0 whenever the result is null.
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
    // memmove allows the table to lie in the buffer itself. The filtered copy fills the first
    // kAccumBytes, and the image follows it.
    std::memmove(buffer, table, kAccumBytes);
    ApplyRecordFilter(buffer, kRecords, (int)sizeof(AccumRecord));
    uint8_t *image = buffer + kAccumBytes;
    int n = CompressBlock(image + headerSize, buffer, (int)kAccumBytes, kEncodedCapacity);
    *length = 0;
    if (n <= 0) return nullptr; // never a file with an empty payload
    // Header, payload and checksum: a 52-byte delta header with a 1,000-byte payload gives 1,056.
    uint32_t total = (uint32_t)(headerSize + (size_t)n + 4);
    std::memcpy(image, header, headerSize);
    // Written after the header copy so that it overrides whatever total the caller's header held.
    std::memcpy(image + 16, &total, 4);
    // The checksum covers everything before it, matching what ReadTableImage checks.
    uint32_t sum = BufferChecksum(kChecksumPolynomial, image, (int64_t)headerSize + n);
    std::memcpy(image + headerSize + n, &sum, 4);
    *length = total;
    return image;
}
