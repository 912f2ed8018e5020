// The probability table: loading, estimates, validation and saving of PROBTBL.DAT.
#include "engine/probtable.h"
#include "engine/memblocks.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "tests/test_support.h"
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Each test gets its own TableSandbox, whose data, master, root and log paths the tests use for
// the table file, the master copy and the log, so no test sees another's files.
struct ProbTableTest : ::testing::Test {
    TableSandbox box;
    std::string dataFile() { return box.data + "/PROBTBL.DAT"; }
    std::string masterFile() { return box.master + "/PROBTBL.DAT"; }

    // A complete file with recognisable records and the given epoch number.
    std::vector<unsigned char> MakeFile(int epoch) {
        // The file starts as kProbFileBytes zero bytes, so every record that the loop below does
        // not set loads with a count of 0.
        std::vector<unsigned char> bytes(kProbFileBytes, 0);
        TableHeader h{};
        std::strcpy(h.Tag, kProbTableTag);
        h.DisplayOptions = 0x123;
        h.EpochNumber = epoch;
        std::strcpy(h.UserName, "alice");
        std::memcpy(bytes.data(), &h, sizeof h);
        // The header is copied over the first bytes, and the baseline and current arrays are then
        // reached as AccumRecord arrays at their fixed offsets in the same buffer.
        auto *base = (AccumRecord *)(bytes.data() + kBaselineOffset);
        auto *cur = (AccumRecord *)(bytes.data() + kCurrentOffset);
        // Only records 0, 97, 194 and so on are set, which is why the tests probe record 97 and,
        // beyond a short file's end, record 970.
        for (int i = 0; i < kRecords; i += 97) {
            base[i] = {0.5, 0.25, 1};
            // A current record of {1.0, 0.5, 2} gives a mean of 1.0 / 2 = 0.5, the value the load
            // test expects in EstimateRecords[97].
            cur[i] = {1.0, 0.5, 2};
        }
        return bytes;
    }
};
} // namespace

TEST_F(ProbTableTest, FreshTableDefaultsAndFirstSave) {
    LoadProbTable();
    EXPECT_EQ(Header.DisplayOptions, 0x93Fu);
    EXPECT_EQ(Header.EpochNumber, 1);
    EXPECT_EQ(FullWriteNeeded, 1);
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(MasterMode, 0);
    // A fresh load fills the surface grids with -1e30f and gives each empty estimate a mean of 0
    // and an error of 1e30; the loop checks every 1001st record.
    EXPECT_EQ(SurfaceGrids[0], -1e30f);
    for (int i = 0; i < kRecords; i += 1001) {
        EXPECT_EQ(EstimateRecords[i].mean, 0);
        EXPECT_EQ(EstimateRecords[i].err, 1e30);
    }
    SaveProbTable(0);
    auto bytes = ReadWholeFile(dataFile());
    ASSERT_EQ(bytes.size(), kProbFileBytes);
    TableHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(std::memcmp(h.Tag, "BRELTOPROBTABLE\0", 16), 0);
    EXPECT_EQ(h.DisplayOptions, 0x93Fu);
    EXPECT_EQ(h.EpochNumber, 1);
    EXPECT_EQ(FullWriteNeeded, 0);
    // With no samples, everything after the 256-byte header must be written as zeros.
    for (size_t i = 256; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(ProbTableTest, LoadsStoredFileAndEpochRules) {
    WriteWholeFile(dataFile(), MakeFile(1));
    LoadProbTable();
    EXPECT_EQ(Header.DisplayOptions, 0x123u);
    EXPECT_STREQ(Header.UserName, "alice");
    EXPECT_EQ(FullWriteNeeded, 0); // epoch 1: no full write, but an epoch is due
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(BaselineAccums[97].count, 1);
    EXPECT_EQ(CurrentAccums[97].count, 2);
    EXPECT_DOUBLE_EQ(EstimateRecords[97].mean, 0.5);

    FreeProbTable();
    // EpochDue is cleared by hand, so the value after the second load reflects only what an epoch
    // number of 7 does.
    EpochDue = 0;
    WriteWholeFile(dataFile(), MakeFile(7));
    LoadProbTable();
    EXPECT_EQ(Header.EpochNumber, 7);
    EXPECT_EQ(EpochDue, 0);
}

TEST_F(ProbTableTest, ForeignTagAndShortFile) {
    auto bytes = MakeFile(3);
    // Changing the first tag byte must make the load reject the file and fall back to the fresh
    // defaults.
    bytes[0] = 'X';
    WriteWholeFile(dataFile(), bytes);
    LoadProbTable();
    EXPECT_EQ(Header.DisplayOptions, 0x93Fu);
    EXPECT_EQ(CurrentAccums[97].count, 0);

    // A tag without its NUL is foreign too.
    bytes = MakeFile(3);
    // Byte 15 is the tag's terminating NUL, so this tag matches for 15 characters but is still
    // rejected.
    bytes[15] = 'X';
    WriteWholeFile(dataFile(), bytes);
    LoadProbTable();
    EXPECT_EQ(Header.DisplayOptions, 0x93Fu);

    // Short file: what was read stays, the rest of the arrays is zero.
    bytes = MakeFile(3);
    // Only 200 baseline records of 20 bytes survive: record 97 is read, record 970 and the whole
    // current array stay zero.
    bytes.resize(kBaselineOffset + 20 * 200);
    WriteWholeFile(dataFile(), bytes);
    LoadProbTable();
    EXPECT_EQ(Header.DisplayOptions, 0x123u);
    EXPECT_EQ(BaselineAccums[97].count, 1);
    EXPECT_EQ(BaselineAccums[970].count, 0);
    EXPECT_EQ(CurrentAccums[97].count, 0);
}

TEST_F(ProbTableTest, ComputeEstimateExamples) {
    LoadProbTable();
    struct Case {
        int type;
        AccumRecord a;
        int almostCertain;
        double mean, err;
    } cases[] = {
        {0, {0.7, 0.49, 1}, 0, 0.7, 1.96},
        {1, {2, 1.2, 4}, 0, 0.5, 2.94},
        {1, {2, 1.2, 4}, 1, 0.5, 294},
        {0, {0, 0, 0}, 1, 0, 1e30},
        // Spread above the floor: the observed error wins, -o changes nothing.
        {0, {2, 2, 4}, 1, 0.5, 1.96 * std::sqrt(0.25) / 2},
        // Floor below the precision target: -o leaves it alone.
        {0, {5000, 5000, 5000}, 1, 1, 1.96 / 5000},
    };
    // AlmostCertainFirst is set before each estimate because it changes the error; in the {2, 1.2,
    // 4} cases it turns 2.94 into 294 while the mean stays 2 / 4 = 0.5.
    for (const Case &c : cases) {
        AlmostCertainFirst = c.almostCertain;
        int i = RecordIndex(c.type, 60, 61);
        CurrentAccums[i] = c.a;
        ComputeEstimate(&CurrentAccums[i], &EstimateRecords[i]);
        EXPECT_DOUBLE_EQ(EstimateRecords[i].mean, c.mean) << c.type << " " << c.a.count;
        // The error is compared with a relative tolerance, since the expected values range from
        // about 1.96 / 5000 up to 1e30.
        EXPECT_NEAR(EstimateRecords[i].err, c.err, 1e-12 * c.err) << c.type << " " << c.a.count;
    }
}

TEST_F(ProbTableTest, HeaderOnlyAndSeekOverSaves) {
    auto original = MakeFile(2);
    WriteWholeFile(dataFile(), original);
    LoadProbTable();
    ASSERT_EQ(FullWriteNeeded, 0);
    // These changes are made after a clean load, so each save below can be checked for which parts
    // of the file it rewrites.
    Header.StepsSinceDelta = 55;
    CurrentAccums[5] = {3, 9, 1};
    BaselineAccums[6] = {4, 16, 1};

    SaveProbTable(1); // header only: both stored arrays stay as they were
    auto after = ReadWholeFile(dataFile());
    ASSERT_EQ(after.size(), original.size());
    // The header bytes differ because StepsSinceDelta was changed to 55, while the records after
    // byte 256 must be untouched.
    EXPECT_NE(std::memcmp(after.data(), original.data(), 256), 0);
    EXPECT_EQ(std::memcmp(after.data() + 256, original.data() + 256, after.size() - 256), 0);

    SaveProbTable(0); // seek-over: the stored baseline stays, the totals are written
    after = ReadWholeFile(dataFile());
    EXPECT_EQ(
        std::memcmp(after.data() + kBaselineOffset, original.data() + kBaselineOffset, kAccumBytes),
        0);
    EXPECT_EQ(std::memcmp(after.data() + kCurrentOffset, CurrentAccums, kAccumBytes), 0);

    // Setting FullWriteNeeded turns even a header-only save into a full write, after which the
    // flag is cleared.
    FullWriteNeeded = 1; // a header-only save after a baseline change writes everything
    SaveProbTable(1);
    after = ReadWholeFile(dataFile());
    EXPECT_EQ(std::memcmp(after.data() + kBaselineOffset, BaselineAccums, kAccumBytes), 0);
    EXPECT_EQ(FullWriteNeeded, 0);
}

TEST_F(ProbTableTest, ValidationBound) {
    LoadProbTable();
    int i = RecordIndex(3, 10, 20);
    // A mean of exactly 121 with zero spread passes validation, so the save writes the file.
    CurrentAccums[i] = {121, 121 * 121, 1};
    ComputeEstimate(&CurrentAccums[i], &EstimateRecords[i]);
    SaveProbTable(0);
    EXPECT_TRUE(std::filesystem::exists(dataFile()));
    std::filesystem::remove(dataFile());

    CurrentAccums[i] = {-121.000001, 1, 1};
    ComputeEstimate(&CurrentAccums[i], &EstimateRecords[i]);
    // A mean just beyond -121 makes the save exit with status 0 before it writes anything;
    // EXPECT_EXIT runs it in a child process, so this test's state is kept.
    EXPECT_EXIT(SaveProbTable(0), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dataFile()));

    EstimateRecords[i].mean = std::nan("");
    EXPECT_EXIT(SaveProbTable(0), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dataFile()));
    EXPECT_FALSE(std::filesystem::exists(box.log)); // logged only in master mode

    // Only in master mode does a bad value also go to the log, as the record index and the bound
    // 121.
    MasterMode = 1;
    EstimateRecords[i].mean = 121.000001;
    EXPECT_EXIT(SaveProbTable(0), ::testing::ExitedWithCode(0), "");
    auto log = ReadWholeFile(box.log);
    EXPECT_EQ(std::string(log.begin(), log.end()), "Bad value: 45153 121\n");
}

TEST_F(ProbTableTest, MasterDirectoryMakesAMaster) {
    // A table in the master directory makes the load switch to master mode and take that directory
    // as DataDir.
    WriteWholeFile(masterFile(), MakeFile(4));
    LoadProbTable();
    EXPECT_EQ(MasterMode, 1);
    EXPECT_EQ(std::string(DataDir), box.master);
    CurrentAccums[8] = {1, 1, 1};
    Header.StepsSinceDelta = 9;
    SaveProbTable(0);
    // A master's save resets StepsSinceDelta and copies the totals into the baseline, and nothing
    // is written to the client data directory.
    EXPECT_EQ(Header.StepsSinceDelta, 0);
    auto after = ReadWholeFile(masterFile());
    // A master's baseline always equals its totals.
    EXPECT_EQ(
        std::memcmp(after.data() + kBaselineOffset, after.data() + kCurrentOffset, kAccumBytes), 0);
    EXPECT_FALSE(std::filesystem::exists(dataFile()));
}

TEST_F(ProbTableTest, DeltaOptionKeepsAClient) {
    WriteWholeFile(masterFile(), MakeFile(4));
    // DeltaDue set before loading keeps the copy a client, yet it still reads the master's file
    // (epoch 4) and saves back into it.
    DeltaDue = 1;
    LoadProbTable();
    EXPECT_EQ(MasterMode, 0);
    EXPECT_EQ(std::string(DataDir), box.data);
    EXPECT_EQ(Header.EpochNumber, 4);
    CurrentAccums[8] = {1, 1, 1};
    SaveProbTable(0); // written back to the master's file, not to the data directory
    auto after = ReadWholeFile(masterFile());
    AccumRecord stored;
    // Record 8 is found at eight 20-byte records past the start of the current array.
    std::memcpy(&stored, after.data() + kCurrentOffset + 8 * 20, 20);
    EXPECT_EQ(stored.count, 1);
    EXPECT_FALSE(std::filesystem::exists(dataFile()));
}

TEST_F(ProbTableTest, InterruptedSaveLeavesOldFile) {
    auto original = MakeFile(2);
    WriteWholeFile(dataFile(), original);
    LoadProbTable();
    CurrentAccums[0] = {1, 1, 1};
    FullWriteNeeded = 1;
    // The hook ends the child process just before the rename, so the stored file must still be
    // byte for byte the one written before the load.
    AtomicWriteBeforeRenameHook = [] { _exit(3); };
    EXPECT_EXIT(SaveProbTable(0), ::testing::ExitedWithCode(3), "");
    AtomicWriteBeforeRenameHook = nullptr;
    EXPECT_EQ(ReadWholeFile(dataFile()), original);
}

// Names in a directory that look like a save's temporaries (".PROBTBL.DAT."
// and six characters).
int Temporaries(const std::string &dir) {
    int n = 0;
    // Only the ".PROBTBL.DAT." prefix is checked here, not the six-character tail, so misnamed
    // files with that prefix are counted too.
    for (auto &e : std::filesystem::directory_iterator(dir))
        n += e.path().filename().string().rfind(".PROBTBL.DAT.", 0) == 0;
    return n;
}

TEST_F(ProbTableTest, SaveWritesThroughSymbolicLinks) {
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links; // link -> where it points
        std::string target;                                     // the file that holds the table
        bool exists;
    } cases[] = {
        {"relative", {{"data/PROBTBL.DAT", "../store/real.dat"}}, "store/real.dat", true},
        {"absolute", {{"data/PROBTBL.DAT", box.root / "store/real.dat"}}, "store/real.dat", true},
        {"chain",
         {{"data/PROBTBL.DAT", "../store/hop"}, {"store/hop", "deep/real.dat"}},
         "store/deep/real.dat",
         true},
        {"dangling", {{"data/PROBTBL.DAT", "../store/new.dat"}}, "store/new.dat", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store directory and no data file, so links and targets
        // left by the previous case cannot leak into it.
        fs::remove_all(box.root / "store");
        fs::remove(dataFile());
        fs::create_directories(box.root / "store/deep");
        for (auto &[link, to] : c.links)
            fs::create_symlink(to, box.root / link);
        // The table must arrive in the file at the end of the link chain, while every link stays a
        // link.
        std::string target = box.root / c.target;
        if (c.exists) WriteWholeFile(target, MakeFile(2));
        LoadProbTable();
        CurrentAccums[42] = {0.25, 0.0625, 1};
        ComputeEstimate(&CurrentAccums[42], &EstimateRecords[42]);
        SaveProbTable(0);
        for (auto &[link, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(box.root / link)) << link;
        auto bytes = ReadWholeFile(target);
        ASSERT_EQ(bytes.size(), kProbFileBytes);
        AccumRecord stored;
        std::memcpy(&stored, bytes.data() + kCurrentOffset + 42 * sizeof stored, sizeof stored);
        EXPECT_EQ(stored.count, 1);
        // A save through links must leave no temporary in the link's directory or in either
        // directory the chain passes through.
        EXPECT_EQ(Temporaries(box.data) + Temporaries(box.root / "store") +
                      Temporaries(box.root / "store/deep"),
                  0);
        // The table is freed between cases, so the next LoadProbTable starts from nothing.
        FreeProbTable();
    }
}

TEST_F(ProbTableTest, StaleTemporariesGoAtLoad) {
    // A save killed before its rename leaves its temporary; the next start
    // removes it, and leaves whatever else the directory holds.
    WriteWholeFile(dataFile(), MakeFile(2));
    LoadProbTable();
    FullWriteNeeded = 1;
    AtomicWriteBeforeRenameHook = [] { _exit(3); };
    EXPECT_EXIT(SaveProbTable(0), ::testing::ExitedWithCode(3), "");
    AtomicWriteBeforeRenameHook = nullptr;
    ASSERT_EQ(Temporaries(box.data), 1);

    // Without a leading dot, with seven or five trailing characters, or with another name, these
    // are not temporaries, and the load must leave them alone.
    std::vector<std::string> others = {"PROBTBL.DAT.abc123", ".PROBTBL.DAT.abc1234",
                                       ".epoch.dat.abc123", ".PROBTBL.DAT.abc12"};
    for (auto &name : others)
        WriteWholeFile(box.data + "/" + name, {1});
    // A temporary that a living copy is writing is locked: it stays.
    std::string busy = box.data + "/.PROBTBL.DAT.live01";
    WriteWholeFile(busy, {1});
    int held = open(busy.c_str(), O_RDONLY);
    // An exclusive flock held by this process marks the temporary as in use, and the load skips it
    // until the lock is released by close.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    LoadProbTable();
    EXPECT_EQ(ReadWholeFile(dataFile()), MakeFile(2)) << "the table is the one before the kill";
    EXPECT_TRUE(std::filesystem::exists(busy));
    for (auto &name : others)
        EXPECT_TRUE(std::filesystem::exists(box.data + "/" + name)) << name;
    // The live temporary and the two prefixed misnamed files still match the prefix, so three
    // remain.
    EXPECT_EQ(Temporaries(box.data), 1 + 2); // the live one and the two misnamed ones
    close(held);
    LoadProbTable();
    EXPECT_FALSE(std::filesystem::exists(busy));

    // The master directory's table is swept too.
    WriteWholeFile(box.master + "/.PROBTBL.DAT.old001", {1});
    LoadProbTable();
    EXPECT_EQ(Temporaries(box.master), 0);
}

TEST_F(ProbTableTest, FailedSaveReportsAndKeepsState) {
    LoadProbTable();
    // A directory sits at the file's path, so the save cannot write, prints its message, keeps
    // FullWriteNeeded at 1 and leaves no temporary.
    std::filesystem::create_directory(dataFile()); // the name is taken by a directory
    testing::internal::CaptureStdout();
    SaveProbTable(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open PROBTBL.DAT for writing.\n");
    EXPECT_EQ(FullWriteNeeded, 1);
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(box.data))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0); // no temporary left behind
}

TEST_F(ProbTableTest, WebHelperStartsAfterSave) {
    // The save is expected to start a helper with this name from the master directory; the script
    // records the first argument it is given.
    std::string helper = box.master + "/vidaze";
    std::string marker = box.root / "ran";
    WriteWholeFile(helper, {});
    // The marker appears whole (written aside, then renamed), so the wait
    // below never reads it half written.
    std::string script =
        "#!/bin/sh\necho \"$1\" > " + marker + ".part && mv " + marker + ".part " + marker + "\n";
    WriteWholeFile(helper, std::vector<unsigned char>(script.begin(), script.end()));
    chmod(helper.c_str(), 0755);
    LoadProbTable();
    LaunchWebHelper = 1;
    SaveProbTable(0);
    EXPECT_EQ(LaunchWebHelper, 0);
    // The helper runs on its own, so the test polls for at most 200 × 10 ms before reading the
    // marker.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); i++)
        usleep(10000);
    auto text = ReadWholeFile(marker);
    EXPECT_EQ(std::string(text.begin(), text.end()), "-a\n");
}

TEST(LogFile, AppendsLines) {
    TableSandbox box;
    LogLine("Failed to allocate memory.\n");
    LogLine(nullptr);
    // The expected text pins how a message with its own newline, a null format and a formatted
    // line are each appended to the log.
    LogLine("%d-%s", 7, "x");
    auto log = ReadWholeFile(box.log);
    EXPECT_EQ(std::string(log.begin(), log.end()), "Failed to allocate memory.\n\n\n7-x\n");
}

TEST(MemoryBlocks, TableRules) {
    // A request for zero bytes gets no block at all.
    EXPECT_EQ(AllocBlock(0), nullptr);
    int before = BlockCount();
    struct {
        size_t ask, want;
    } sizes[] = {{1, 1},
                 {3, 4},
                 {1024, 1024},
                 {1025, 2048},
                 {2097152, 2097152},
                 {2097153, 3145728},
                 {3145728, 3145728}};
    for (auto s : sizes)
        EXPECT_EQ(ResizeRequestSize(s.ask), s.want) << s.ask;

    void *blocks[1500];
    for (void *&b : blocks)
        ASSERT_NE(b = AllocBlock(16), nullptr);
    EXPECT_EQ(BlockCount(), before + 1500);
    // After 1500 blocks the table holds at least 2000 slots, always a whole multiple of 1000.
    EXPECT_GE(BlockTableCapacity(), 2000);
    EXPECT_EQ(BlockTableCapacity() % 1000, 0);

    std::memset(blocks[3], 7, 16);
    void *grown = ResizeBlock(blocks[3], 5000);
    ASSERT_NE(grown, nullptr);
    // A grown block keeps its old contents, so byte 15 is still 7.
    EXPECT_EQ(((unsigned char *)grown)[15], 7);
    blocks[3] = grown;
    int stack = 0;
    // Freeing or resizing an address the table never handed out is ignored, and a resize of one
    // returns nullptr.
    FreeBlock(&stack); // unknown addresses are ignored
    EXPECT_EQ(ResizeBlock(&stack, 10), nullptr);
    for (void *b : blocks)
        FreeBlock(b);
    EXPECT_EQ(BlockCount(), before);
}
