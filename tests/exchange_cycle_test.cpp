// The distributed cycle against real servers on 127.0.0.1: two clients
// compute and send delta files over FTP, the master collects, credits and
// publishes an epoch, and the clients fetch it over HTTP. Each copy runs in
// its own process, as it would in the field.
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "exchange/deltafile.h"
#include "exchange/epochfile.h"
#include "exchange/exchangefiles.h"
#include "exchange/transfer.h"
#include "platform/runstate.h"
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using Table = std::vector<AccumRecord>;

// Runs `work` in a child process with its own globals; result: its exit status.
int InChild(const std::function<void()> &work) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        work();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

struct StoredTable {
    TableHeader header;
    Table baseline, current;
};

StoredTable ReadTable(const std::string &path) {
    auto bytes = ReadWholeFile(path);
    StoredTable t{{}, Table(kRecords), Table(kRecords)};
    if (bytes.size() != kProbFileBytes) return t;
    std::memcpy(&t.header, bytes.data(), 256);
    std::memcpy(t.baseline.data(), bytes.data() + kBaselineOffset, kAccumBytes);
    std::memcpy(t.current.data(), bytes.data() + kCurrentOffset, kAccumBytes);
    return t;
}

struct ExchangeCycle : ::testing::Test {
    TempDir root;
    TestServer ftp, web;
    FastNetworkLimits limits;
    std::string ftpRoot, master, clients[2];

    void SetUp() override {
        ftpRoot = root / "ftp";
        fs::create_directories(ftpRoot + "/incoming");
        fs::create_directories(ftpRoot + "/web");
        // The master's account sees the uploads under public_ftp/incoming/.
        fs::create_directory_symlink(".", ftpRoot + "/public_ftp");
        ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
        ASSERT_TRUE(StartHttpServer(web, ftpRoot + "/web"));
        master = root / "master";
        for (int i = 0; i < 2; i++)
            fs::create_directories(clients[i] = root / ("client" + std::to_string(i)));
        fs::create_directories(master);
        setenv("BRELTO_FTP_HOST", ftp.Host().c_str(), 1);
        setenv("BRELTO_WEB_HOST", web.Host().c_str(), 1);
        setenv("BRELTO_LOG_FILE", (root / "log").c_str(), 1);
        std::string settings = ftp.Host() + "\nweb\nmaster\nsecret\nunused\n2\n";
        WriteWholeFile(master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    }
    void TearDown() override {
        unsetenv("BRELTO_FTP_HOST");
        unsetenv("BRELTO_WEB_HOST");
    }

    // Loads the table of one copy in this (child) process.
    void Become(const std::string &dataDir, bool isMaster) {
        setenv("BRELTO_DATA_DIR", dataDir.c_str(), 1);
        setenv("BRELTO_MASTER_DIR", isMaster ? master.c_str() : (root / "nomaster").c_str(), 1);
        ResetRunState();
        std::snprintf(DataDir, sizeof DataDir, "%s", dataDir.c_str());
        RandomDariType = 0;
        DariType = 0;
        RunMode = -1;
        LoadProbTable();
        ReadTransferSettings();
        SortPriorityIndex();
    }
    void Compute(int steps, uint32_t seed) {
        SeedRandom(seed);
        for (int i = 0; i < steps; i++)
            DariStep();
    }
};
} // namespace

TEST_F(ExchangeCycle, ClientsMasterAndEpochs) {
    // The master starts from an empty table at epoch 3 and publishes epoch 4.
    ASSERT_EQ(InChild([&] {
                  Become(master, false);
                  Header.EpochNumber = 3;
                  SaveProbTable(0); // the master's own table file
              }),
              0);
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  ASSERT_EQ(MasterMode, 1);
                  PublishEpoch();
                  EXPECT_EQ(Header.EpochNumber, 4);
                  SaveProbTable(0);
              }),
              0);
    ASSERT_TRUE(fs::exists(ftpRoot + "/web/epochnum.dat"));

    // Each client takes epoch 4, computes, reports, and computes some more.
    for (int c = 0; c < 2; c++) {
        ASSERT_EQ(InChild([&] {
                      Become(clients[c], false);
                      std::snprintf(Header.UserName, sizeof Header.UserName, "user%d", c);
                      FetchEpoch(); // no local epoch.dat: downloads may begin
                      EXPECT_EQ(Header.EpochNumber, 2);
                      FetchEpoch();
                      EXPECT_EQ(Header.EpochNumber, 4);
                      Compute(12, 100 + c);
                      SendDeltaFile();
                      EXPECT_EQ(std::memcmp(BaselineAccums, CurrentAccums, kAccumBytes), 0);
                      Compute(5, 200 + c); // not reported yet
                      SaveProbTable(0);
                  }),
                  0)
            << c;
    }
    StoredTable before[2] = {ReadTable(clients[0] + "/PROBTBL.DAT"),
                             ReadTable(clients[1] + "/PROBTBL.DAT")};
    int uploaded = 0;
    for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
        uploaded += e.is_regular_file();
    EXPECT_EQ(uploaded, 2);
    // A file cut short in transit.
    {
        std::string sent;
        for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
            if (e.is_regular_file()) sent = e.path();
        auto some = ReadWholeFile(sent);
        some.resize(some.size() / 2);
        WriteWholeFile(ftpRoot + "/incoming/brtshort.dat", some);
    }

    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  CollectDeltaFiles();
                  EXPECT_EQ(EpochDue, 1);
                  PublishEpoch();
                  EXPECT_EQ(Header.EpochNumber, 5);
                  SaveProbTable(0);
              }),
              0);
    for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
        EXPECT_FALSE(e.is_regular_file()) << e.path(); // fetched and deleted on the server
    for (auto &e : fs::directory_iterator(master))
        EXPECT_NE(e.path().filename().string().substr(0, 3), "BRT") << e.path();
    EXPECT_FALSE(fs::exists(master + "/brtshort.dat"));

    // Nothing lost: the master holds exactly what the clients reported.
    StoredTable merged = ReadTable(master + "/PROBTBL.DAT");
    long reported = 0;
    for (int i = 0; i < kPositions; i++) {
        int sent = before[0].baseline[i].count + before[1].baseline[i].count;
        ASSERT_EQ(merged.current[i].count, sent) << i;
        reported += sent;
    }
    EXPECT_EQ(reported, 24);
    auto users = ReadWholeFile(master + "/USER.DAT");
    ASSERT_EQ(users.size(), 20u + 2 * 36);
    int credits = 0;
    for (int u = 0; u < 2; u++) {
        UserRecord r;
        std::memcpy(&r, users.data() + 20 + u * 36, 36);
        EXPECT_TRUE(std::string(r.name) == "user0" || std::string(r.name) == "user1") << r.name;
        credits += r.credit;
    }
    EXPECT_EQ(credits, (int)(DeltaCredit(before[0].baseline.data()) +
                             DeltaCredit(before[1].baseline.data())));

    // The clients take epoch 5 under their unreported work.
    for (int c = 0; c < 2; c++) {
        ASSERT_EQ(InChild([&] {
                      Become(clients[c], false);
                      FetchEpoch();
                      EXPECT_EQ(Header.EpochNumber, 5);
                      SaveProbTable(0);
                  }),
                  0)
            << c;
        StoredTable after = ReadTable(clients[c] + "/PROBTBL.DAT");
        for (int i = 0; i < kRecords; i++) {
            ASSERT_EQ(std::memcmp(&after.baseline[i], &merged.current[i], sizeof(AccumRecord)), 0)
                << i;
            int pending = before[c].current[i].count - before[c].baseline[i].count;
            ASSERT_EQ(after.current[i].count - after.baseline[i].count, pending) << i;
        }
    }
}

TEST_F(ExchangeCycle, FailedUploadKeepsTheBaseline) {
    RefusingAddress refusing;
    setenv("BRELTO_FTP_HOST", refusing.Host().c_str(), 1);
    ASSERT_EQ(InChild([&] {
                  Become(clients[0], false);
                  Compute(3, 5);
                  Header.StepsSinceDelta = 3;
                  SendDeltaFile();
                  EXPECT_EQ(BaselineAccums[RecordIndex(0, 120, 120)].count, 0);
                  EXPECT_EQ(Header.StepsSinceDelta, 3);
                  EXPECT_EQ(DeltaDue, 0);
              }),
              0);
    for (auto &e : fs::directory_iterator(clients[0]))
        EXPECT_NE(e.path().filename().string().substr(0, 3), "BRT") << e.path();
}

TEST_F(ExchangeCycle, EpochUploadsAreRetriedAsConfigured) {
    // An account that may not write: every upload fails. Two retries make
    // three attempts for epoch.dat; epochnum.dat, which would send clients
    // to a missing epoch.dat, is then not sent at all.
    ftp.Stop();
    std::string log = root / "ftp-commands.log";
    setenv("BRELTO_TEST_FTP_LOG", log.c_str(), 1);
    ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
    unsetenv("BRELTO_TEST_FTP_LOG");
    std::string settings = ftp.Host() + "\nweb\nreader\nsecret\nunused\n2\n";
    WriteWholeFile(master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    ASSERT_EQ(InChild([&] {
                  Become(master, false);
                  SaveProbTable(0);
              }),
              0);
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  ASSERT_EQ(TransferSettings.UploadRetries, 2);
                  PublishEpoch();
                  EXPECT_EQ(LaunchWebHelper, 1);
              }),
              0);
    auto text = ReadWholeFile(log);
    std::string commands(text.begin(), text.end());
    int stores = 0;
    for (size_t at = 0; (at = commands.find(" STOR ", at)) != std::string::npos; at++)
        stores++;
    EXPECT_EQ(stores, 3) << commands;
    EXPECT_EQ(commands.find(" RNTO "), std::string::npos);
    EXPECT_FALSE(fs::exists(ftpRoot + "/web/epoch.dat"));
    EXPECT_FALSE(fs::exists(ftpRoot + "/web/epochnum.dat"));
    EXPECT_TRUE(fs::exists(master + "/epoch.dat")); // the local copy stays
}

namespace {
// The work a crowd client c does before its k-th report: integer samples,
// so every sum is exact whatever the order of merging. One record of its
// own, one every client shares, and the end-game win record that earns
// triple credit.
constexpr int kCrowd = 10, kReportsEach = 100;
const int kShared = RecordIndex(3, 60, 60), kEndGame = RecordIndex(0, 95, 100);

void AddWork(int c, int k, AccumRecord *table) {
    auto add = [&](int i, int n, double v) {
        table[i].sum += n * v;
        table[i].sumSq += n * v * v;
        table[i].count += n;
    };
    add(RecordIndex(3, (c * 12 + k) % 121, (k * 7) % 121), 1 + k % 4,
        (c * 37 + k * 11) % 243 - 121);
    add(kShared, 1, c - 5);
    add(kEndGame, 1 + k % 2, k % 3 == 0 ? 1 : 0);
}

pid_t StartChild(const std::function<void()> &work) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        work();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}
} // namespace

TEST_F(ExchangeCycle, CrowdOfClientsLosesNothing) {
    // Ten clients started in the same second (the same seed) report 100
    // times each, all at once; then the master collects once.
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  SaveProbTable(0);
              }),
              0);
    std::vector<pid_t> crowd;
    for (int c = 0; c < kCrowd; c++) {
        std::string dir = root / ("crowd" + std::to_string(c));
        fs::create_directories(dir);
        crowd.push_back(StartChild([&, c, dir] {
            Become(dir, false);
            std::snprintf(Header.UserName, sizeof Header.UserName, "crowd%d", c);
            SeedRandom(20261212);
            for (int k = 0; k < kReportsEach; k++) {
                AddWork(c, k, CurrentAccums);
                SendDeltaFile();
            }
            // A refused upload (a name another client holds) keeps the work
            // pending; it goes with a later file.
            for (int tries = 0;
                 tries < 5 && std::memcmp(BaselineAccums, CurrentAccums, kAccumBytes) != 0; tries++)
                SendDeltaFile();
            EXPECT_EQ(std::memcmp(BaselineAccums, CurrentAccums, kAccumBytes), 0);
        }));
    }
    for (pid_t pid : crowd)
        EXPECT_EQ(WaitChild(pid), 0);
    int uploaded = 0;
    for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
        uploaded += e.path().filename().string().rfind("brt", 0) == 0;
    // Seeded alike, the names would collide nearly every time without the
    // system's entropy; with it, a collision is rare.
    EXPECT_GE(uploaded, kCrowd * kReportsEach - 5);

    Table expected(kRecords, AccumRecord{0, 0, 0});
    int64_t credit[kCrowd] = {};
    for (int c = 0; c < kCrowd; c++) {
        for (int k = 0; k < kReportsEach; k++) {
            Table one(kRecords, AccumRecord{0, 0, 0});
            AddWork(c, k, one.data());
            AddWork(c, k, expected.data());
            credit[c] += (int64_t)std::floor(DeltaCredit(one.data()));
        }
    }
    ASSERT_EQ(
        InChild([&] {
            Become(master, true);
            auto start = std::chrono::steady_clock::now();
            CollectDeltaFiles();
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("one collection of %d delta files: %.2f s\n", uploaded, seconds);
            for (int i = 0; i < kRecords; i++) {
                ASSERT_EQ(CurrentAccums[i].count, expected[i].count) << i;
                ASSERT_EQ((double)CurrentAccums[i].sum, (double)expected[i].sum) << i;
                ASSERT_EQ((double)CurrentAccums[i].sumSq, (double)expected[i].sumSq) << i;
            }
        }),
        0);
    for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
        EXPECT_NE(e.path().filename().string().rfind("brt", 0), 0u) << e.path();

    auto users = ReadWholeFile(master + "/USER.DAT");
    int32_t count = 0;
    ASSERT_GE(users.size(), 20u);
    std::memcpy(&count, users.data() + 16, 4);
    ASSERT_EQ(count, kCrowd);
    for (int u = 0; u < kCrowd; u++) {
        UserRecord r;
        std::memcpy(&r, users.data() + 20 + 36 * u, sizeof r);
        int c = std::atoi(r.name + 5);
        ASSERT_EQ(std::string(r.name, 5), "crowd");
        EXPECT_EQ(r.credit, credit[c]) << r.name;
    }
}

TEST_F(ExchangeCycle, EpochnumNeverPointsToAMissingEpoch) {
    // A published pair, epoch 5, in a directory where the master's account
    // may store and delete but not rename: epoch 6 cannot be put in place,
    // so the old epoch.dat stays, and so does the epochnum.dat announcing it.
    std::string frozen = ftpRoot + "/norename";
    WriteWholeFile(frozen + "/epoch.dat", {'o', 'l', 'd'});
    WriteWholeFile(frozen + "/epochnum.dat", {5, 0, 0, 0});
    std::string settings = ftp.Host() + "\nnorename\nmaster\nsecret\nunused\n1\n";
    WriteWholeFile(master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    ASSERT_EQ(InChild([&] {
                  Become(master, false);
                  Header.EpochNumber = 5;
                  SaveProbTable(0);
              }),
              0);
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  PublishEpoch();
                  EXPECT_EQ(Header.EpochNumber, 6);
              }),
              0);
    EXPECT_EQ(ReadWholeFile(frozen + "/epoch.dat"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadWholeFile(frozen + "/epochnum.dat"), (std::vector<unsigned char>{5, 0, 0, 0}));
    for (auto &e : fs::directory_iterator(frozen))
        EXPECT_TRUE(e.path().filename() == "epoch.dat" || e.path().filename() == "epochnum.dat")
            << "left behind: " << e.path();

    // Where renames are allowed the new epoch replaces the old one in a
    // single rename, with no moment without an epoch.dat (no DELE), and
    // only then is its number published.
    WriteWholeFile(ftpRoot + "/web/epoch.dat", {'o', 'l', 'd'});
    WriteWholeFile(ftpRoot + "/web/epochnum.dat", {5, 0, 0, 0});
    ftp.Stop();
    std::string log = root / "ftp-commands.log";
    setenv("BRELTO_TEST_FTP_LOG", log.c_str(), 1);
    ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
    unsetenv("BRELTO_TEST_FTP_LOG");
    settings = ftp.Host() + "\nweb\nmaster\nsecret\nunused\n1\n";
    WriteWholeFile(master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  PublishEpoch();
                  EXPECT_EQ(Header.EpochNumber, 6);
              }),
              0);
    EXPECT_EQ(ReadWholeFile(ftpRoot + "/web/epoch.dat"), ReadWholeFile(master + "/epoch.dat"));
    EXPECT_EQ(ReadWholeFile(ftpRoot + "/web/epochnum.dat"),
              (std::vector<unsigned char>{6, 0, 0, 0}));
    for (auto &e : fs::directory_iterator(ftpRoot + "/web"))
        EXPECT_TRUE(e.path().filename() == "epoch.dat" || e.path().filename() == "epochnum.dat")
            << "left behind: " << e.path();
    auto text = ReadWholeFile(log);
    std::string commands(text.begin(), text.end());
    EXPECT_EQ(commands.find(" DELE "), std::string::npos) << commands;
    size_t epochIn = commands.find(" RNTO epoch.dat"),
           numberIn = commands.find(" RNTO epochnum.dat");
    ASSERT_NE(epochIn, std::string::npos) << commands;
    EXPECT_GT(numberIn, epochIn) << commands;
}

TEST_F(ExchangeCycle, AnnouncedEpochNotAboveOursIsNotFetched) {
    // epochnum.dat announces the client's own epoch: epoch.dat (here a
    // higher one) is not downloaded, and nothing changes.
    ASSERT_EQ(InChild([&] {
                  Become(master, false);
                  Header.EpochNumber = 8;
                  CurrentAccums[RecordIndex(3, 4, 4)] = {6, 36, 1};
                  SaveProbTable(0);
              }),
              0);
    ASSERT_EQ(InChild([&] {
                  Become(master, true);
                  PublishEpoch();
              }),
              0);
    // A client at epoch 7 fetching when `announced` is announced: the epoch
    // it ends at and the count of the published record.
    auto fetchAt7 = [&](unsigned char announced, int32_t epoch, int32_t count) {
        WriteWholeFile(ftpRoot + "/web/epochnum.dat", {announced, 0, 0, 0});
        ASSERT_EQ(InChild([&] {
                      Become(clients[0], false);
                      Header.EpochNumber = 7;
                      FetchEpoch();
                      EXPECT_EQ(Header.EpochNumber, epoch);
                      EXPECT_EQ(CurrentAccums[RecordIndex(3, 4, 4)].count, count);
                  }),
                  0);
    };
    fetchAt7(7, 7, 0);
    EXPECT_FALSE(fs::exists(clients[0] + "/epoch.dat"));
    EXPECT_FALSE(fs::exists(clients[0] + "/epochnum.dat"));
    // Announced one higher, it is fetched and applied.
    fetchAt7(9, 9, 1);
}
