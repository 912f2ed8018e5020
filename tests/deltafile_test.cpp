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
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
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
        int i = RecordIndex(1, 50, 60), j = RecordIndex(2, 0, 0), k = RecordIndex(3, 9, 9);
        BaselineAccums[i] = {10, 20, 100};
        CurrentAccums[i] = {510, 520, 1100}; // 1,000 unreported samples
        BaselineAccums[j] = CurrentAccums[j] = {1, 1, 1};
        BaselineAccums[k] = {1, 1, 1};
        CurrentAccums[k] = {4, 10, 1}; // sums moved without a sample: nothing to carry
        Table epoch = EmptyTable();
        epoch[i] = {30, 40, 300};
        epoch[j] = {7, 7, 0}; // no samples: the baseline record is zeroed
        epoch[k] = {2, 2, 2};
        WriteWholeFile(box.data + "/epoch.dat", EpochImage(epoch, c.epoch + 1));
        SetConnectionMode(kConnectLocalFiles);
        RedrawRequest = 0; // the run starts with a redraw pending
        FetchEpoch();
        EXPECT_EQ(Header.EpochNumber, c.epoch + 1);
        EXPECT_EQ(BaselineAccums[i].count, 300);
        EXPECT_EQ(CurrentAccums[i].count, c.keeps ? 1300 : 300);
        EXPECT_EQ((double)CurrentAccums[i].sum, c.keeps ? 530 : 30);
        EXPECT_EQ((double)BaselineAccums[j].sum, 0);
        EXPECT_EQ(CurrentAccums[j].count, 0);
        EXPECT_EQ(std::memcmp(&CurrentAccums[k], &epoch[k], sizeof(AccumRecord)), 0);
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
    Table squares = epoch, negative = epoch, endGame = epoch;
    squares[3] = {1, 0.1, 2};                           // sum of squares below the squared mean
    negative[RecordIndex(3, 9, 9)] = {1, 1, -1};        // negative count
    endGame[RecordIndex(1, 100, 100)] = {400, 1600, 4}; // game points 100
    Bytes corrupt = EpochImage(epoch, 9);
    corrupt[corrupt.size() / 2] ^= 1;
    struct {
        Bytes image;
    } cases[] = {{EpochImage(epoch, 4)},   {EpochImage(epoch, 3)},   {corrupt},
                 {EpochImage(hostile, 9)}, {EpochImage(squares, 9)}, {EpochImage(negative, 9)},
                 {EpochImage(endGame, 9)}};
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
    RedrawRequest = 0;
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

TEST(RecordBounds, HonestExtremesPassImpossibleValuesFail) {
    // Honest work at each end of every type's range, reported as a client
    // reports it: the difference of two running totals of 2^30 samples whose
    // sums sit one to three units below a power of two, so adding the new
    // samples carries them into the next binade and rounds them (up for some
    // of the low bits, down for others).
    auto below = [](double x, int units) {
        double p = std::ldexp(1.0, std::ilogb(x));
        for (int i = 0; i < units; i++)
            p = std::nextafter(p, 0.0);
        return p;
    };
    const double samples = std::ldexp(1.0, 30);
    for (int type = 0; type < kTypes; type++) {
        double lo, hi;
        TypeBounds(type, &lo, &hi);
        double bound = std::max(-lo, hi);
        for (double v : {lo, hi}) {
            for (int units = 1; units <= 3; units++) {
                int n = units == 2 ? 7 : 1;
                AccumRecord base = {(v < 0 ? -1 : 1) * below(samples * bound, units),
                                    below(samples * bound * bound, units), (int32_t)samples};
                AccumRecord current = base;
                for (int k = 0; k < n; k++) {
                    current.sum += v;
                    current.sumSq += v * v;
                    current.count++;
                }
                Table delta = EmptyTable(), table = EmptyTable();
                int i = RecordIndex(type, 40, 50);
                table[i] = base;
                delta[i] = {current.sum - base.sum, current.sumSq - base.sumSq, n};
                char reason[256] = "";
                EXPECT_TRUE(
                    CheckIncomingTable(delta.data(), table.data(), 1, reason, sizeof reason))
                    << "type " << type << ", value " << v << " x " << n << ": " << reason;
            }
        }
    }

    // Values no game produces: each refused with the record named.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int type;
        AccumRecord r;
        const char *what;
    } cases[] = {
        {0, {100, 10000, 1}, "win chance with the mean 100"},
        {0, {-0.1, 0.001, 10}, "win chance below 0"},
        {0, {1001, 1001, 1000}, "win chance 1.001"},
        {1, {12.04, 36.2404, 4}, "game points 3.01"},
        {2, {-2.5, 6.25, 1}, "1-and-2 earnings -2.5"},
        {3, {130, 16900, 1}, "spread points 130"},
        {3, {100, 5, 1}, "sum of squares below the squared mean"},
        {0, {0.5, 2, 1}, "sum of squares above the squared bound"},
        {3, {0, -1, 1}, "negative sum of squares"},
        {1, {std::nan(""), 0, 1}, "sum not a number"},
        {2, {0, inf, 1}, "infinite sum of squares"},
        {3, {5, 25, -1}, "negative count"},
        {3, {5, 25, 0}, "sums without samples"},
    };
    for (const Case &c : cases) {
        Table t = EmptyTable();
        int i = RecordIndex(c.type, 7, 9);
        t[i] = c.r;
        char reason[256] = "";
        EXPECT_FALSE(CheckIncomingTable(t.data(), nullptr, 1, reason, sizeof reason)) << c.what;
        EXPECT_NE(std::string(reason).find("record " + std::to_string(i)), std::string::npos)
            << c.what << ": " << reason;
    }
}

TEST_F(ExchangeFiles, HostileFilesAreRefusedWholeAndTheMasterGoesOn) {
    LoadMaster();
    // Records the master already holds: one left out of range by an older
    // merge, one with nearly as many samples as a count can hold.
    const int poisoned = RecordIndex(0, 10, 10), full = RecordIndex(3, 60, 60);
    CurrentAccums[poisoned] = {5, 25, 1};
    CurrentAccums[full] = {0, 0, INT_MAX - 2};
    const int shared = RecordIndex(2, 30, 30); // every hostile file also brings a sound record
    auto hostile = [&](int i, AccumRecord r) {
        Table t = EmptyTable();
        t[shared] = {1, 1, 1};
        t[i] = r;
        return DeltaImage(t, "mallory");
    };
    const int w = RecordIndex(0, 5, 5);
    std::vector<Bytes> files = {
        hostile(w, {100, 10000, 1}),                       // win chance 100
        hostile(RecordIndex(1, 5, 5), {-8, 16, 2}),        // game points -4
        hostile(RecordIndex(2, 5, 5), {0, 50, 10}),        // sum of squares above 2 squared
        hostile(RecordIndex(3, 5, 5), {1210, 100, 10}),    // below the squared mean
        hostile(w, {std::nan(""), 0, 1}),                  // not a number
        hostile(w, {1, 1, -3}),                            // negative count
        hostile(poisoned, {0.5, 0.25, 1}),                 // fine alone, out of range merged
        hostile(full, {5, 25, 5}),                         // more samples than a count holds
        LegacyImage({{5, 100, 10000, 1}}, "mallory", 1),   // legacy win chance 100
        LegacyImage({{5, 1, 1, -2}}, "mallory", 1),        // legacy negative count
        LegacyImage({{1220, 0.5, 0.25, 1}}, "mallory", 1), // legacy, out of range merged
    };
    ASSERT_EQ(PositionIndex(10, 10), 1220);
    Table good = EmptyTable();
    good[w] = {3, 3, 4};
    good[RecordIndex(3, 1, 2)] = {-121, 14641, 1};
    WriteWholeFile(box.master + "/BRTA0000.DAT", DeltaImage(good, "ann"));
    for (size_t i = 0; i < files.size(); i++)
        WriteWholeFile(box.master + "/BRTB" + std::to_string(1000 + i) + ".DAT", files[i]);
    WriteWholeFile(box.master + "/BRTC0000.DAT", DeltaImage(good, "cy"));
    Table before(CurrentAccums, CurrentAccums + kRecords);
    CollectDeltaFiles();

    // Only the two sound files are merged, and only their senders credited.
    for (int i = 0; i < kRecords; i++) {
        ASSERT_EQ(CurrentAccums[i].count, before[i].count + 2 * good[i].count) << "record " << i;
        ASSERT_EQ((double)CurrentAccums[i].sum, before[i].sum + 2 * good[i].sum) << i;
    }
    auto users = ReadUsers(box.master + "/USER.DAT");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].credit + users[1].credit, 10);
    EXPECT_EQ(CountFiles(box.master), 2); // PROBTBL.DAT and USER.DAT: every file was read
    // Each refusal is logged with its file and the record.
    Bytes log = ReadWholeFile(box.log);
    std::string text(log.begin(), log.end());
    for (size_t i = 0; i < files.size(); i++) {
        size_t at = text.find("BRTB" + std::to_string(1000 + i) + ".DAT");
        ASSERT_NE(at, std::string::npos) << i << "\n" << text;
        EXPECT_NE(text.find("record", at), std::string::npos) << text;
    }

    // Once the old record is mended, the master publishes a sound epoch; and
    // it merges the next good file.
    CurrentAccums[poisoned] = {0, 0, 0};
    PublishEpoch();
    Bytes epoch = ReadWholeFile(box.master + "/epoch.dat");
    Table read = EmptyTable();
    int number = 0;
    char reason[256] = "";
    EXPECT_TRUE(
        ReadEpochImage(epoch.data(), epoch.size(), read.data(), &number, reason, sizeof reason))
        << reason;
    WriteWholeFile(box.master + "/BRTD0000.DAT", DeltaImage(good, "ann"));
    MasterMode = 1;
    CollectDeltaFiles();
    EXPECT_EQ(CurrentAccums[w].count, before[w].count + 12);
}

TEST(DeltaCredit, EndGameWinRecordsCountThreeTimes) {
    // Type-0 samples count three times only where both scores are above 90.
    struct Case {
        int type, dealer, pone, times;
    } cases[] = {{0, 90, 90, 1},   {0, 91, 91, 3}, {0, 91, 90, 1}, {0, 90, 91, 1},
                 {0, 120, 120, 3}, {0, 0, 0, 1},   {1, 95, 95, 1}, {3, 120, 120, 1}};
    for (const Case &c : cases) {
        Table t = EmptyTable();
        t[RecordIndex(c.type, c.dealer, c.pone)] = {3, 3, 5};
        t[RecordIndex(2, 10, 10)] = {0, 0, 2};
        EXPECT_EQ(DeltaCredit(t.data()), 5 * c.times + 2)
            << "type " << c.type << " at (" << c.dealer << ", " << c.pone << ")";
    }
}
