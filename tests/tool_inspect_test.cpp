// brelto-tool inspect on the program's files, run as a user would run it.
#include "engine/fnv.h"
#include "engine/probtable.h"
#include "tests/exchange_support.h"
#include "tests/test_support.h"
#include "tests/xvfb_fixture.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

TEST(ToolInspect, FreshTableFromTheProgram) {
    TempDir dir;
    // The master directory points at a path that does not exist, and the log, the runtime and the
    // settings all land inside the temporary directory. The trailing space lets the program's path
    // follow straight on as a shell command.
    std::string env = "BRELTO_DATA_DIR=" + dir.path.string() +
                      " BRELTO_MASTER_DIR=" + (dir / "none") + " BRELTO_LOG_FILE=" + (dir / "log") +
                      " XDG_RUNTIME_DIR=" + dir.path.string() +
                      " XDG_CONFIG_HOME=" + (dir / "config") + " ";
    // The configuration dialog's save, cancelled: the header of a fresh table.
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    std::string out;
    // The dialog is found by its window title and answered with Escape; the child must end with
    // status 0 before the table it left in the data directory is inspected.
    ASSERT_EQ(display.RunDialog(env + BRELTO_PROGRAM_PATH " -c 1", "Brelto - Version 2.04",
                                "Escape", out),
              0)
        << out;
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "PROBTBL.DAT"), out),
              0);
    // Each expected line is a label padded to a fixed column and ends in a newline, so a longer
    // value such as 0x93F0 or epoch 10 would not match.
    EXPECT_NE(out.find("display options        0x93F\n"), std::string::npos) << out;
    EXPECT_NE(out.find("epoch                  1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("type 3 (spread points): 0 positions with samples, 0 samples"),
              std::string::npos)
        << out;
}

// A missing file and a four-byte file that is no table both end with status 1.
TEST(ToolInspect, UnreadableFiles) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "missing"), out), 1);
    EXPECT_NE(out.find("cannot open"), std::string::npos);
    WriteWholeFile(dir / "junk", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "junk"), out), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1); // one line of reason
}

TEST(ToolInspect, TableVerdictsAreTheProgramsVerdicts) {
    // Each file is judged by inspect and by the program (a configuration
    // run loads it and saves it): the table is read, the save refuses it,
    // or the file is not taken for a table at all.
    enum Verdict { kRead, kRefused, kForeign };
    // A table image is built by zero-filling a whole file, writing a header with the tag and
    // display options 0x123, and placing each record at its index among the current records. An
    // optional far-out baseline record is added, then the image is cut to `size`. Every size used
    // here is at most a whole file, so the resize only shortens.
    auto table = [](std::vector<std::pair<int, AccumRecord>> records, size_t size,
                    int baselineRecord = -1) {
        Bytes bytes(kProbFileBytes, 0);
        TableHeader h{};
        std::strcpy(h.Tag, kProbTableTag);
        h.DisplayOptions = 0x123; // kept by a program that reads the file
        std::memcpy(bytes.data(), &h, sizeof h);
        for (auto &[i, r] : records)
            std::memcpy(bytes.data() + kCurrentOffset + i * sizeof r, &r, sizeof r);
        if (baselineRecord >= 0) {
            // A mean of 1e6 lies far beyond the ±121 range that the current records must keep, yet
            // the case using it expects a read. Only the current records are judged.
            AccumRecord far = {1e6, 1e12, 1};
            std::memcpy(bytes.data() + kBaselineOffset + baselineRecord * sizeof far, &far,
                        sizeof far);
        }
        bytes.resize(size);
        return bytes;
    };
    const double nan = std::nan(""), inf = HUGE_VAL;
    const size_t whole = kProbFileBytes;
    struct Case {
        const char *name;
        Bytes bytes;
        Verdict verdict;
    } cases[] = {
        {"whole table", table({{7, {0.5, 0.25, 1}}}, whole), kRead},
        {"mean exactly 121", table({{9, {242, 29282, 2}}}, whole), kRead},
        {"mean just above 121", table({{9, {242.5, 29282, 2}}}, whole), kRefused},
        {"mean below -121", table({{kRecords - 1, {-122, 14884, 1}}}, whole), kRefused},
        {"sum not a number", table({{3, {nan, 1, 3}}}, whole), kRefused},
        {"infinite sum", table({{3, {inf, 1, 3}}}, whole), kRefused},
        {"not a number without samples", table({{3, {nan, nan, 0}}}, whole), kRead},
        {"only the baseline far out", table({}, whole, 11), kRead},
        {"cut after a bad record", table({{5, {900, 1, 1}}}, kCurrentOffset + 10 * 20), kRefused},
        {"header cut short", table({}, 100), kRead},
        {"tag and its NUL alone", table({}, 16), kRead},
        {"tag without its NUL", table({}, 15), kRead},
        {"tag cut short", table({}, 14), kForeign},
        {"empty", {}, kForeign},
    };
    TempDir dir;
    std::string env = "BRELTO_DATA_DIR=" + dir.path.string() +
                      " BRELTO_MASTER_DIR=" + (dir / "none") + " BRELTO_LOG_FILE=" + (dir / "log") +
                      " XDG_RUNTIME_DIR=" + dir.path.string() + " ";
    std::string file = dir / "PROBTBL.DAT";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        WriteWholeFile(file, c.bytes);
        int status = RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + file, out);
        // The verdict is a read on exit 0, a refusal when the output names the refused save, and
        // otherwise foreign.
        Verdict inspected = status == 0                                       ? kRead
                            : out.find("refuse to save") != std::string::npos ? kRefused
                                                                              : kForeign;

        // The program: a refused table stays as it was; a read one comes back
        // with its own display options and the epoch raised to 1.
        ASSERT_EQ(RunCommand(env + BRELTO_PROGRAM_PATH " -a", out), 0) << out;
        Bytes saved = ReadWholeFile(file);
        TableHeader h{};
        // At most one header's bytes are copied into a zeroed header, so a short or empty saved
        // file reads as zeros past its end.
        std::memcpy(&h, saved.data(), std::min(saved.size(), sizeof h));
        // A file of 0x10 bytes or fewer never held the display options, so a read of it comes back
        // with 0 rather than 0x123.
        uint32_t own = c.bytes.size() > 0x10 ? 0x123 : 0;
        // Unchanged bytes count as a refusal. A file that has the expected options and epoch 1 was
        // read. Any other result means the program replaced the file.
        Verdict program = saved == c.bytes                                ? kRefused
                          : h.DisplayOptions == own && h.EpochNumber == 1 ? kRead
                                                                          : kForeign;
        EXPECT_EQ(program, c.verdict);
        EXPECT_EQ(inspected, program);
    }
}

TEST(ToolInspect, ExchangedFiles) {
    TempDir dir;
    Table t = EmptyTable();
    // The third field counts samples: 10 + 2 gives the expected total of 12 across the 2 records
    // with samples.
    t[RecordIndex(0, 95, 100)] = {7, 5, 10};
    t[RecordIndex(2, 3, 4)] = {1, 1, 2};
    WriteWholeFile(dir / "BRTABCDE.DAT", DeltaImage(t, "alice"));
    WriteWholeFile(dir / "epoch.dat", EpochImage(t, 12));
    int32_t number = 12;
    // The epoch number file is the int32 12 as four raw bytes in host order.
    WriteWholeFile(dir / "epochnum.dat",
                   Bytes((unsigned char *)&number, (unsigned char *)&number + 4));
    char hash[40];
    // "table-fnv1a64 " plus 16 hex digits, a newline and the NUL take 32 bytes, inside the 40-byte
    // buffer. Both the delta and the epoch file must print this hash of the same table.
    std::snprintf(hash, sizeof hash, "table-fnv1a64 %016llx\n",
                  (unsigned long long)Fnv1a64(t.data(), kAccumBytes));
    std::string out, tool = std::string(BRELTO_TOOL_PATH) + " inspect ";

    ASSERT_EQ(RunCommand(tool + (dir / "BRTABCDE.DAT"), out), 0) << out;
    EXPECT_NE(out.find("\"alice\""), std::string::npos) << out;
    EXPECT_NE(out.find("records with samples   2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("total samples          12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("credit                 32\n"), std::string::npos) << out;
    EXPECT_NE(out.find(hash), std::string::npos) << out;

    ASSERT_EQ(RunCommand(tool + (dir / "epoch.dat"), out), 0) << out;
    EXPECT_NE(out.find("epoch                  12\n"), std::string::npos) << out;
    EXPECT_NE(out.find(hash), std::string::npos) << out;
    ASSERT_EQ(RunCommand(tool + (dir / "epochnum.dat"), out), 0) << out;
    EXPECT_NE(out.find("12"), std::string::npos) << out;

    // A damaged file: exit 1 with one line that says why.
    Bytes bad = DeltaImage(t, "alice");
    // Flipping one bit of the last byte must fail the checksum, and the whole output must be
    // exactly the path followed by that one reason.
    bad[bad.size() - 1] ^= 1;
    WriteWholeFile(dir / "BRTBAD.DAT", bad);
    EXPECT_EQ(RunCommand(tool + (dir / "BRTBAD.DAT"), out), 1);
    EXPECT_EQ(out, dir / "BRTBAD.DAT" + ": invalid delta file: checksum mismatch\n");
    // Mean 500 / 1 is far outside the range the table cases allow, so inspect rejects a delta file
    // that holds it.
    t[5] = {500, 1, 1}; // a mean no table may hold
    WriteWholeFile(dir / "BRTFAR.DAT", DeltaImage(t, "x"));
    EXPECT_EQ(RunCommand(tool + (dir / "BRTFAR.DAT"), out), 1);
    EXPECT_NE(out.find("mean 500"), std::string::npos) << out;

    // Legacy file and the master's user list, highest credit first.
    WriteWholeFile(dir / "BRTLEG.DAT", LegacyImage({{7, 1, 1, 2.5}}, "bob", 1));
    ASSERT_EQ(RunCommand(tool + (dir / "BRTLEG.DAT"), out), 0) << out;
    EXPECT_NE(out.find("credit                 2\n"), std::string::npos) << out;
    // The user file is a 20-byte head, holding the text at offset 0 and the entry count at byte
    // 16, followed by 36-byte entries. Each entry has its name at the start and its value at byte
    // 32. "high" (9) comes second in the file but must be listed before "low" (5).
    Bytes users(20 + 2 * 36, 0);
    std::memcpy(users.data(), "BRELTOUSERFILE", 14);
    users[16] = 2;
    std::memcpy(users.data() + 20, "low", 3);
    users[20 + 32] = 5;
    std::memcpy(users.data() + 56, "high", 4);
    users[56 + 32] = 9;
    WriteWholeFile(dir / "USER.DAT", users);
    ASSERT_EQ(RunCommand(tool + (dir / "USER.DAT"), out), 0) << out;
    EXPECT_LT(out.find("high"), out.find("low")) << out;
}
