// brelto-tool inspect: what a Brelto data file holds, judged as the program
// would read it.
#include "engine/probtable.h"
#include "tools/commands.h"
#include "tools/inspect.h"
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
const char *const TypeNames[kTypes] = {"win percentage", "game points", "1 and 2 earnings",
                                       "spread points"};

// Prints a fixed-size text field as the program reads it (up to its NUL).
void PrintField(const char *label, const char *field, size_t size) {
    // The precision argument is capped by strnlen at the field size, so a field filled to its end
    // without a NUL prints exactly its bytes and nothing beyond them.
    std::printf("%-22s \"%.*s\"\n", label, (int)strnlen(field, size), field);
}

// The program reads any file whose first 16 bytes, the missing ones taken as
// zero, hold the tag with its NUL.
int IsProbTable(const std::vector<unsigned char> &bytes) {
    unsigned char tag[sizeof kProbTableTag] = {};
    std::memcpy(tag, bytes.data(), std::min(bytes.size(), sizeof tag));
    // The empty test is separate from the compare, so an empty file is never taken for a table,
    // whatever its zero-filled tag would match.
    return !bytes.empty() && std::memcmp(tag, kProbTableTag, sizeof tag) == 0;
}

int InspectProbTable(const char *path, const std::vector<unsigned char> &bytes) {
    TableHeader h;
    std::memset(&h, 0, sizeof h);
    // The header is zeroed first and then overlaid with the bytes that exist, so a file shorter
    // than the header still prints, with its missing fields shown as zero.
    std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
    std::printf("%s: probability table (PROBTBL.DAT)\n", path);
    if (bytes.size() < kProbFileBytes)
        std::printf("%-22s short file, %zu of %zu bytes (missing records read as zero)\n",
                    "warning", bytes.size(), kProbFileBytes);
    std::printf("%-22s %s\n", "tag", h.Tag);
    std::printf("%-22s 0x%X\n", "display options", h.DisplayOptions);
    // Connection mode is bits 8 and 9 of the display options: 0x0300 gives 3 and 0x0100 gives 1.
    std::printf("%-22s %d\n", "connection mode", (int)((h.DisplayOptions >> 8) & 3));
    std::printf("%-22s %d\n", "epoch", h.EpochNumber);
    std::printf("%-22s %d\n", "steps since epoch", h.StepsSinceEpoch);
    std::printf("%-22s %d\n", "steps since delta", h.StepsSinceDelta);
    PrintField("user name", h.UserName, sizeof h.UserName);
    std::printf("%-22s every %d days, hours %d to %d\n", "transfer", h.TransferIntervalDays,
                h.TransferStartHour, h.TransferEndHour);
    std::printf("%-22s %.6f (Julian date)\n", "last transfer", h.LastTransferTime);
    PrintField("local directory", h.LocalDirectory, sizeof h.LocalDirectory);

    // Both tables start zeroed by the vector constructor, so records past the end of the file
    // count as having no samples.
    std::vector<AccumRecord> current(kRecords), baseline(kRecords);
    // As the program's read leaves them: every byte the file holds, a record
    // cut short included, and zero beyond.
    auto copyRecords = [&](std::vector<AccumRecord> &out, size_t offset) {
        // The guard keeps bytes.size() - offset from wrapping round when the file ends before this
        // table begins.
        if (bytes.size() > offset)
            std::memcpy(out.data(), bytes.data() + offset,
                        std::min(kAccumBytes, bytes.size() - offset));
    };
    copyRecords(baseline, kBaselineOffset);
    copyRecords(current, kCurrentOffset);
    for (int t = 0; t < kTypes; t++) {
        long positions = 0, samples = 0, unreported = 0;
        for (int i = t * kPositions; i < (t + 1) * kPositions; i++) {
            positions += current[i].count > 0;
            samples += current[i].count;
            // Unreported is the current count minus the baseline count, summed over the type: a
            // record at 10 now and 7 in the baseline adds 3.
            unreported += (long)current[i].count - baseline[i].count;
        }
        std::printf("type %d (%s): %ld positions with samples, %ld samples, %ld unreported\n", t,
                    TypeNames[t], positions, samples, unreported);
    }
    // The program's save refuses a table with a mean it cannot hold and ends
    // without writing: say so, as a failure.
    for (int i = 0; i < kRecords; i++) {
        // Only the first record that fails is reported, and the exit status is then 1, not 0.
        double mean = RecordMean(&current[i]);
        if (!MeanIsSavable(mean)) {
            std::printf("%s: the program would refuse to save this table: record %d (type %d, "
                        "dealer %d, pone %d) has mean %g\n",
                        path, i, i / kPositions, PositionDealer(i % kPositions),
                        PositionPone(i % kPositions), mean);
            return 1;
        }
    }
    // Exit 0 here means every one of the kRecords current records passed MeanIsSavable.
    return 0;
}
} // namespace

// The file is read in 64 KiB chunks until fread returns 0, whether at end of file or on a read
// error, and the result is 1 in both cases.
int ReadFileBytes(const char *path, std::vector<unsigned char> &bytes) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    bytes.clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return 1;
}

namespace {
// Holds up to eight handlers, filled by RegisterInspectHandler from static initialisers and tried
// by RunInspect in registration order.
InspectHandler Handlers[8];
int HandlerCount = 0;

int RunInspect(int argc, char **argv) {
    const char *args[2];
    // Room for two positionals lets a stray second argument be counted (n becomes 2) and rejected,
    // rather than silently ignored.
    if (ToolPositional(argc, argv, args, 2) != 1) {
        std::fprintf(stderr, "usage: brelto-tool inspect FILE\n");
        return 2;
    }
    const char *path = args[0];
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(path, bytes)) {
        std::printf("%s: cannot open the file\n", path);
        return 1;
    }
    // The table tag is tested before any handler, so a table file never reaches the registered
    // handlers.
    if (IsProbTable(bytes)) return InspectProbTable(path, bytes);
    for (int i = 0; i < HandlerCount; i++) {
        int rc = Handlers[i](path, bytes);
        // A handler passes with -1; the first non-negative result ends the search and becomes the
        // exit status.
        if (rc >= 0) return rc;
    }
    std::printf("%s: not a Brelto file (unknown tag)\n", path);
    return 1;
}

// The stored value only forces registration to run during static initialisation, before main looks
// up the command.
int Registered = RegisterToolCommand(
    {"inspect", "FILE", "show what a table or exchange file holds (exit 1 if unreadable)",
     RunInspect});
} // namespace

int RegisterInspectHandler(InspectHandler handler) {
    // A ninth or later handler is dropped; the result is the count held so far, full or not.
    if (HandlerCount < 8) Handlers[HandlerCount++] = handler;
    return HandlerCount;
}
