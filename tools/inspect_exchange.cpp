// brelto-tool inspect for the exchanged files: delta files (current and
// legacy), epoch.dat, epochnum.dat and the master's USER.DAT, judged by the
// same checks the program applies before it merges anything.
#include "engine/fnv.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "exchange/exchangefiles.h"
#include "tools/inspect.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {
// Records counts those with a positive count; samples sums the count field over all kRecords
// records.
void PrintTableSummary(const AccumRecord *table) {
    long records = 0, samples = 0;
    for (int i = 0; i < kRecords; i++) {
        records += table[i].count > 0;
        samples += table[i].count;
    }
    std::printf("%-22s %ld\n", "records with samples", records);
    std::printf("%-22s %ld\n", "total samples", samples);
}

// Always yields exit status 1, so each handler can return the call directly.
int Invalid(const char *path, const char *kind, const char *reason) {
    std::printf("%s: invalid %s: %s\n", path, kind, reason);
    return 1;
}

int InspectDelta(const char *path, const std::vector<unsigned char> &bytes) {
    // Returning -1 hands the file on to the next handler; at least 16 bytes must be present before
    // the tag is compared.
    if (bytes.size() < 16 || !TagIs((const char *)bytes.data(), kDeltaTag)) return -1;
    // The table comes from AllocBlock and is released with FreeBlock on both the valid and the
    // invalid path below.
    auto *table = (AccumRecord *)AllocBlock(kAccumBytes);
    if (!table) return Invalid(path, "delta file", "out of memory");
    // The reason starts empty so that Invalid prints a terminated string whatever ReadDeltaImage
    // leaves in it.
    char user[32], reason[160] = "";
    int ok = ReadDeltaImage(bytes.data(), bytes.size(), table, user, reason, sizeof reason);
    if (ok) {
        std::printf("%s: delta file\n", path);
        std::printf("%-22s \"%s\"\n", "user name", user);
        PrintTableSummary(table);
        // The credit is rounded down to a whole number for display only.
        std::printf("%-22s %.0f\n", "credit", std::floor(DeltaCredit(table)));
        // The hash uses the same function and length that AccumsHash applies to CurrentAccums, so
        // it can be compared with the fnv1a64 line of a steps run.
        std::printf("table-fnv1a64 %016llx\n", (unsigned long long)Fnv1a64(table, kAccumBytes));
    }
    FreeBlock(table);
    return ok ? 0 : Invalid(path, "delta file", reason);
}

int InspectLegacy(const char *path, const std::vector<unsigned char> &bytes) {
    // Legacy files are recognised from 12 bytes on, not 16 as for the other tagged kinds.
    if (bytes.size() < 12 || !TagIs((const char *)bytes.data(), kLegacyDeltaTag)) return -1;
    LegacyDeltaRecord *records = nullptr;
    int count = 0;
    char user[32], reason[160] = "";
    // On success this function owns the records buffer; it is freed with FreeBlock on the
    // out-of-memory path and after the check.
    if (!ReadLegacyDeltaImage(bytes.data(), bytes.size(), &records, &count, user, reason,
                              sizeof reason))
        return Invalid(path, "legacy delta file", reason);
    auto *table = (AccumRecord *)AllocBlock(kAccumBytes);
    if (!table) {
        FreeBlock(records);
        return Invalid(path, "legacy delta file", "out of memory");
    }
    // The legacy records are first merged into a whole table, and the same incoming-table check as
    // for other deltas then decides validity; here the credit comes from the merge, not from
    // DeltaCredit.
    double credit = MergeLegacyRecords(table, records, count);
    int ok = CheckIncomingTable(table, nullptr, 0, reason, sizeof reason);
    if (ok) {
        std::printf("%s: legacy delta file\n", path);
        std::printf("%-22s \"%s\"\n", "user name", user);
        std::printf("%-22s %d\n", "legacy records", count);
        PrintTableSummary(table);
        std::printf("%-22s %.0f\n", "credit", std::floor(credit));
    }
    FreeBlock(table);
    FreeBlock(records);
    return ok ? 0 : Invalid(path, "legacy delta file", reason);
}

int InspectEpoch(const char *path, const std::vector<unsigned char> &bytes) {
    if (bytes.size() < 16 || !TagIs((const char *)bytes.data(), kEpochTag)) return -1;
    auto *table = (AccumRecord *)AllocBlock(kAccumBytes);
    if (!table) return Invalid(path, "epoch file", "out of memory");
    int number = 0;
    char reason[160] = "";
    int ok = ReadEpochImage(bytes.data(), bytes.size(), table, &number, reason, sizeof reason);
    if (ok) {
        std::printf("%s: epoch file\n", path);
        std::printf("%-22s %d\n", "epoch", number);
        PrintTableSummary(table);
        std::printf("table-fnv1a64 %016llx\n", (unsigned long long)Fnv1a64(table, kAccumBytes));
    }
    FreeBlock(table);
    return ok ? 0 : Invalid(path, "epoch file", reason);
}

int InspectEpochNumber(const char *path, const std::vector<unsigned char> &bytes) {
    // epochnum.dat carries no tag, so it is recognised by the name after the last '/', without
    // regard to case: "data/EPOCHNUM.DAT" matches.
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (strcasecmp(name, "epochnum.dat") != 0) return -1;
    // The whole content is one 32-bit integer, copied in host byte order; any other length is
    // reported invalid rather than passed on.
    if (bytes.size() != 4) return Invalid(path, "epochnum.dat", "not 4 bytes long");
    int32_t number;
    std::memcpy(&number, bytes.data(), 4);
    std::printf("%s: published epoch number\n%-22s %d\n", path, "epoch", number);
    return 0;
}

int InspectUsers(const char *path, const std::vector<unsigned char> &bytes) {
    if (bytes.size() < 16 || !TagIs((const char *)bytes.data(), kUserTag)) return -1;
    UserFileHeader h;
    if (bytes.size() < sizeof h) return Invalid(path, "user file", "header cut short");
    std::memcpy(&h, bytes.data(), sizeof h);
    // Dividing the bytes after the header by the record size, instead of multiplying the count,
    // keeps a huge count from overflowing: 100 bytes of 40-byte records admit at most 2 users.
    // Trailing bytes beyond the declared users are accepted.
    if (h.userCount < 0 || (size_t)h.userCount > (bytes.size() - sizeof h) / sizeof(UserRecord))
        return Invalid(path, "user file", "user count disagrees with the file size");
    std::vector<UserRecord> users((size_t)h.userCount);
    if (!users.empty())
        std::memcpy(users.data(), bytes.data() + sizeof h, users.size() * sizeof(UserRecord));
    // Highest credit first; stable_sort keeps users with equal credit in file order.
    std::stable_sort(users.begin(), users.end(),
                     [](const UserRecord &a, const UserRecord &b) { return a.credit > b.credit; });
    std::printf("%s: user credits (%d users)\n", path, h.userCount);
    for (const UserRecord &u : users)
        std::printf("%12d  %.*s\n", u.credit, (int)strnlen(u.name, sizeof u.name), u.name);
    return 0;
}

// The sum has no use; the order of the calls sets the order of trial: delta, legacy, epoch,
// epochnum.dat, then users.
int Registered = RegisterInspectHandler(InspectDelta) + RegisterInspectHandler(InspectLegacy) +
                 RegisterInspectHandler(InspectEpoch) + RegisterInspectHandler(InspectEpochNumber) +
                 RegisterInspectHandler(InspectUsers);
} // namespace
