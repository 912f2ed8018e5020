// Delta files and epochs on disk: what a client writes, what the master
// merges and credits, what it refuses, and how a client applies an epoch.
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "exchange/codec.h"
#include "exchange/deltafile.h"
#include "exchange/epochfile.h"
#include "exchange/exchangefiles.h"
#include "exchange/transfer.h"
#include "platform/runstate.h"
#include "tests/exchange_support.h"
#include "tests/test_support.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
struct UserCredit {
    std::string name;
    int credit;
};

std::vector<UserCredit> ReadUsers(const std::string &path) {
    Bytes b = ReadWholeFile(path);
    std::vector<UserCredit> users;
    if (b.size() < 20) return users;
    int32_t n;
    std::memcpy(&n, b.data() + 16, 4);
    for (int i = 0; i < n && 20 + (i + 1) * 36 <= (int)b.size(); i++) {
        UserRecord r;
        std::memcpy(&r, b.data() + 20 + i * 36, 36);
        users.push_back({r.name, r.credit});
    }
    return users;
}

int CountFiles(const std::string &dir) {
    int n = 0;
    for (auto &e : fs::directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

struct ExchangeFiles : ::testing::Test {
    TableSandbox box;
    std::string local;
    void SetUp() override {
        local = box.root / "local";
        fs::create_directories(local);
    }
    void LoadClient() {
        LoadProbTable();
        SortPriorityIndex();
        SetConnectionMode(kConnectLocalFiles);
        std::snprintf(Header.LocalDirectory, sizeof Header.LocalDirectory, "%s", local.c_str());
        std::memset(Header.UserName, 'x', sizeof Header.UserName);
        std::strcpy(Header.UserName, "alice");
    }
    // A master: a table file in the master directory, local-files mode.
    void LoadMaster() {
        LoadProbTable();
        SaveProbTable(0);
        fs::rename(box.data + "/PROBTBL.DAT", box.master + "/PROBTBL.DAT");
        LoadProbTable();
        ASSERT_EQ(MasterMode, 1);
        SortPriorityIndex();
        SetConnectionMode(kConnectLocalFiles);
    }
    std::string Only(const std::string &dir) {
        for (auto &e : fs::directory_iterator(dir))
            return e.path().string();
        return "";
    }
};
} // namespace

TEST_F(ExchangeFiles, ClientWritesOnlyGrownRecords) {
    LoadClient();
    CurrentAccums[10] = {3, 3, 4};
    BaselineAccums[10] = {1, 1, 1};
    CurrentAccums[20] = {9, 9, 2}; // sums moved but no new samples: reported as zero
    BaselineAccums[20] = {1, 1, 2};
    Header.StepsSinceDelta = 77;
    DeltaDue = 1;
    SendDeltaFile();
    EXPECT_EQ(DeltaDue, 0);
    std::string file = Only(local);
    ASSERT_FALSE(file.empty());
    std::string name = fs::path(file).filename().string();
    EXPECT_TRUE(name.size() == 12 && name.rfind("BRT", 0) == 0 && name.ends_with(".DAT")) << name;
    for (char c : name)
        EXPECT_TRUE(!std::islower((unsigned char)c)) << name;

    Bytes bytes = ReadWholeFile(file);
    Table delta = EmptyTable();
    char user[32], reason[160] = "";
    ASSERT_TRUE(
        ReadDeltaImage(bytes.data(), bytes.size(), delta.data(), user, reason, sizeof reason))
        << reason;
    EXPECT_STREQ(user, "alice");
    EXPECT_EQ(delta[10].count, 3);
    EXPECT_EQ((double)delta[10].sum, 2);
    EXPECT_EQ((double)delta[10].sumSq, 2);
    // The name field holds the name and zeros, whatever followed the name.
    for (size_t i = offsetof(DeltaFileHeader, userName) + 5; i < sizeof(DeltaFileHeader); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(delta[20].count, 0);
    EXPECT_EQ((double)delta[20].sum, 0);
    // The baseline moves once the file is written.
    EXPECT_EQ(std::memcmp(BaselineAccums, CurrentAccums, kAccumBytes), 0);
    EXPECT_EQ(Header.StepsSinceDelta, 0);
    EXPECT_EQ(FullWriteNeeded, 1);

    // Nothing new: still a file, all zero, small, under another name.
    SendDeltaFile();
    EXPECT_EQ(CountFiles(local), 2);
    for (auto &e : fs::directory_iterator(local)) {
        if (e.path() == file) continue;
        Bytes zero = ReadWholeFile(e.path());
        EXPECT_LT(zero.size(), 10000u);
        ASSERT_TRUE(
            ReadDeltaImage(zero.data(), zero.size(), delta.data(), user, reason, sizeof reason));
        for (const AccumRecord &r : delta)
            ASSERT_EQ(r.count, 0);
    }
}

TEST_F(ExchangeFiles, MasterMergesAndCredits) {
    LoadMaster();
    Table a = EmptyTable(), b = EmptyTable();
    a[RecordIndex(0, 95, 100)] = {7, 5, 10};
    a[RecordIndex(0, 95, 80)] = {3, 1, 10};
    b[RecordIndex(2, 5, 6)] = {-4, 8, 2};
    b[RecordIndex(0, 95, 100)] = {1, 1, 1};
    WriteWholeFile(box.master + "/brtaaaaa.dat", DeltaImage(a, "Carol"));
    WriteWholeFile(box.master + "/BRTBBBBB.DAT", DeltaImage(b, "carol"));
    WriteWholeFile(box.master + "/BRTCCCCC.DAT", DeltaImage(EmptyTable(), ""));
    WriteWholeFile(box.master + "/notadelta.dat", {1, 2, 3}); // not matched, left alone
    CollectDeltaFiles();

    EXPECT_EQ(CurrentAccums[RecordIndex(0, 95, 100)].count, 11);
    EXPECT_EQ((double)CurrentAccums[RecordIndex(0, 95, 100)].sum, 8);
    EXPECT_EQ(CurrentAccums[RecordIndex(2, 5, 6)].count, 2);
    EXPECT_DOUBLE_EQ(EstimateRecords[RecordIndex(2, 5, 6)].mean, -2);
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(MasterMode, 2);
    EXPECT_EQ(MasterCountdown, 2400);
    EXPECT_FALSE(fs::exists(box.master + "/brtaaaaa.dat"));
    EXPECT_FALSE(fs::exists(box.master + "/BRTBBBBB.DAT"));
    EXPECT_TRUE(fs::exists(box.master + "/notadelta.dat"));

    // 10 samples at (95, 100) count three times, 10 at (95, 80) once: 40;
    // the other file adds 2 + 3. Letter case shares a record and the latest
    // spelling stays (files are merged in name order, so "brtaaaaa.dat"
    // comes last). An empty name is "Anonymous".
    auto users = ReadUsers(box.master + "/USER.DAT");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "Anonymous");
    EXPECT_EQ(users[0].credit, 0);
    EXPECT_EQ(users[1].name, "Carol");
    EXPECT_EQ(users[1].credit, 45);
}

TEST_F(ExchangeFiles, MasterRefusesBadFiles) {
    LoadMaster();
    CurrentAccums[RecordIndex(3, 1, 1)] = {100, 10000, 1};
    ComputeAllEstimates();
    Table good = EmptyTable();
    good[5] = {1, 1, 1};
    Bytes valid = DeltaImage(good, "mallory");

    Bytes truncated(valid.begin(), valid.end() - 7);
    Bytes flipped = valid;
    flipped[60] ^= 0x40;
    Bytes wrongTag = valid;
    wrongTag[3] = 'X';
    Table negative = good, nan = good, farMean = good, emptyWithSums = good;
    negative[9].count = -1;
    nan[9] = {std::nan(""), 0, 1};
    farMean[RecordIndex(3, 1, 1)] = {200, 40000, 1}; // merged mean 150
    emptyWithSums[9] = {5, 25, 0};
    std::vector<Bytes> bad = {truncated,
                              flipped,
                              wrongTag,
                              DeltaImage(negative, "m"),
                              DeltaImage(nan, "m"),
                              DeltaImage(farMean, "m"),
                              DeltaImage(emptyWithSums, "m")};
    // Legacy files whose sizes cannot be true.
    Bytes legacyNegative = LegacyImage({}, "m", -1);
    Bytes legacyHuge = LegacyImage({}, "m", 1 << 30);
    Bytes legacyLength = LegacyImage({{5, 1, 1, 1}}, "m", 1);
    legacyLength.push_back(0);
    bad.insert(bad.end(), {legacyNegative, legacyHuge, legacyLength});
    for (size_t i = 0; i < bad.size(); i++)
        WriteWholeFile(box.master + "/BRTBAD" + std::to_string(i) + ".DAT", bad[i]);
    AccumRecord before[3] = {CurrentAccums[5], CurrentAccums[9],
                             CurrentAccums[RecordIndex(3, 1, 1)]};
    CollectDeltaFiles();
    EXPECT_EQ(CurrentAccums[5].count, before[0].count);
    EXPECT_EQ(CurrentAccums[9].count, before[1].count);
    EXPECT_EQ((double)CurrentAccums[RecordIndex(3, 1, 1)].sum, (double)before[2].sum);
    EXPECT_EQ(CountFiles(box.master), 1); // only PROBTBL.DAT: every bad file deleted
    EXPECT_FALSE(fs::exists(box.master + "/USER.DAT"));
    EXPECT_EQ(EpochDue, 1); // from the fresh table, not from a merge
    SaveProbTable(0);       // the table is still fit to be saved
}

TEST_F(ExchangeFiles, LegacyFilesScaleTheirSums) {
    LoadMaster();
    CurrentAccums[RecordIndex(0, 100, 100)] = {1, 1, 1};
    std::vector<LegacyDeltaRecord> records = {
        {(uint16_t)PositionIndex(100, 100), 2.5, 2.5, 2.5},
        {(uint16_t)PositionIndex(3, 4), 0, 0, 0},
        {(uint16_t)PositionIndex(7, 7), 1, 1, 1},
        {14641, 1, 1, 1.5}, // past the last position: stop here
        {(uint16_t)PositionIndex(8, 8), 1, 1, 1},
    };
    WriteWholeFile(box.master + "/BRTLEGAC.DAT", LegacyImage(records, "dave", 5));
    CollectDeltaFiles();
    const AccumRecord &r = CurrentAccums[RecordIndex(0, 100, 100)];
    EXPECT_EQ(r.count, 3);
    EXPECT_DOUBLE_EQ((double)r.sum, 1 + 2.5 * (2 / 2.5));
    EXPECT_EQ(CurrentAccums[RecordIndex(0, 7, 7)].count, 1);
    EXPECT_EQ(CurrentAccums[RecordIndex(0, 8, 8)].count, 0);
    auto users = ReadUsers(box.master + "/USER.DAT");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].credit, 5); // 2.5 + 0 + 1 + 1.5, rounded down
    EXPECT_FALSE(fs::exists(box.master + "/BRTLEGAC.DAT"));
}

TEST_F(ExchangeFiles, UserFileKeepsCreditsSorted) {
    CreditUser("zed", 5);
    CreditUser("Amy", 9);
    CreditUser("ZED", 10);
    CreditUser("", 1);
    auto users = ReadUsers(box.master + "/USER.DAT");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "Anonymous");
    EXPECT_EQ(users[1].name, "Amy");
    EXPECT_EQ(users[2].name, "ZED");
    EXPECT_EQ(users[2].credit, 15);
    // A file with a foreign tag is left as it is.
    WriteWholeFile(box.master + "/USER.DAT", Bytes(20, 'x'));
    CreditUser("zed", 5);
    EXPECT_EQ(ReadWholeFile(box.master + "/USER.DAT"), Bytes(20, 'x'));
}

TEST_F(ExchangeFiles, EpochKeepsUnreportedWorkFromEpochThree) {
    struct Case {
        int epoch;
        bool keeps;
    } cases[] = {{5, true}, {2, false}};
    for (const Case &c : cases) {
        LoadClient();
        Header.EpochNumber = c.epoch;
        int i = RecordIndex(1, 50, 60), j = RecordIndex(2, 0, 0);
        BaselineAccums[i] = {10, 20, 100};
        CurrentAccums[i] = {510, 520, 1100}; // 1,000 unreported samples
        BaselineAccums[j] = CurrentAccums[j] = {1, 1, 1};
        Table epoch = EmptyTable();
        epoch[i] = {30, 40, 300};
        epoch[j] = {7, 7, 0}; // no samples: the baseline record is zeroed
        WriteWholeFile(box.data + "/epoch.dat", EpochImage(epoch, c.epoch + 1));
        SetConnectionMode(kConnectLocalFiles);
        FetchEpoch();
        EXPECT_EQ(Header.EpochNumber, c.epoch + 1);
        EXPECT_EQ(BaselineAccums[i].count, 300);
        EXPECT_EQ(CurrentAccums[i].count, c.keeps ? 1300 : 300);
        EXPECT_EQ((double)CurrentAccums[i].sum, c.keeps ? 530 : 30);
        EXPECT_EQ((double)BaselineAccums[j].sum, 0);
        EXPECT_EQ(CurrentAccums[j].count, 0);
        EXPECT_EQ(FullWriteNeeded, 1);
        EXPECT_EQ(RedrawRequest, 1);
        FreeProbTable();
    }
}

TEST_F(ExchangeFiles, EpochRefusals) {
    LoadClient();
    Header.EpochNumber = 4;
    CurrentAccums[3] = {1, 1, 1};
    Table epoch = EmptyTable();
    epoch[3] = {2, 2, 2};
    Table hostile = epoch;
    hostile[3] = {1000, 1e6, 2}; // mean 500
    Bytes corrupt = EpochImage(epoch, 9);
    corrupt[corrupt.size() / 2] ^= 1;
    struct {
        Bytes image;
    } cases[] = {
        {EpochImage(epoch, 4)}, {EpochImage(epoch, 3)}, {corrupt}, {EpochImage(hostile, 9)}};
    for (auto &c : cases) {
        WriteWholeFile(box.data + "/epoch.dat", c.image);
        FetchEpoch();
        EXPECT_EQ(Header.EpochNumber, 4);
        EXPECT_EQ(CurrentAccums[3].count, 1);
    }
    // No epoch.dat at all on a fresh client: downloads may begin.
    fs::remove(box.data + "/epoch.dat");
    Header.EpochNumber = 1;
    LastAttemptTime = 99;
    FetchEpoch();
    EXPECT_EQ(Header.EpochNumber, 2);
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(LastAttemptTime, 0u);
}

TEST_F(ExchangeFiles, PublishDerivesEndGameRecords) {
    LoadMaster();
    Header.EpochNumber = 6;
    CurrentAccums[RecordIndex(0, 100, 95)] = {30, 30, 40};
    CurrentAccums[RecordIndex(0, 120, 120)] = {3, 3, 4};
    CurrentAccums[RecordIndex(1, 120, 120)] = {1, 1, 9}; // already has more samples
    EpochDue = 1;
    PublishEpoch();
    EXPECT_EQ(Header.EpochNumber, 7);
    EXPECT_EQ(EpochDue, 0);
    EXPECT_EQ(RedrawRequest, 1);
    const AccumRecord &g = CurrentAccums[RecordIndex(1, 100, 95)];
    EXPECT_EQ((double)g.sum, 40);
    EXPECT_EQ((double)g.sumSq, 160);
    EXPECT_EQ(g.count, 40);
    const AccumRecord &o = CurrentAccums[RecordIndex(2, 100, 95)];
    EXPECT_EQ((double)o.sum, 20);
    EXPECT_EQ(o.count, 40);
    EXPECT_EQ(CurrentAccums[RecordIndex(3, 100, 95)].count, 0);
    EXPECT_EQ(CurrentAccums[RecordIndex(3, 120, 120)].count, 4);
    EXPECT_EQ(CurrentAccums[RecordIndex(1, 120, 120)].count, 9);

    Bytes bytes = ReadWholeFile(box.master + "/epoch.dat");
    Table read = EmptyTable();
    int number = 0;
    char reason[160] = "";
    ASSERT_TRUE(
        ReadEpochImage(bytes.data(), bytes.size(), read.data(), &number, reason, sizeof reason))
        << reason;
    EXPECT_EQ(number, 7);
    EXPECT_EQ(std::memcmp(read.data(), CurrentAccums, kAccumBytes), 0);
    EXPECT_EQ(LaunchWebHelper, 0); // local-files mode uploads nothing
}

TEST_F(ExchangeFiles, NameWithoutNulIsCut) {
    LoadMaster();
    Table t = EmptyTable();
    t[7] = {1, 1, 1};
    Bytes image = DeltaImage(t, "");
    std::memset(image.data() + 20, 'n', 32); // fills the field, no NUL
    uint32_t sum = BufferChecksum(kChecksumPolynomial, image.data(), (int64_t)image.size() - 4);
    std::memcpy(image.data() + image.size() - 4, &sum, 4);
    WriteWholeFile(box.master + "/BRTNONUL.DAT", image);
    CollectDeltaFiles();
    auto users = ReadUsers(box.master + "/USER.DAT");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, std::string(31, 'n'));
    EXPECT_EQ(CurrentAccums[7].count, 1);
}
