// A deployed master end to end: headless volunteers send their work through
// the real FTP server, the headless master collects, credits and publishes,
// the volunteers fetch the epoch from the real web server; a hostile file
// changes nothing, and servers that go away lose and double nothing.
#include "exchange/hosts.h"
#include "tests/deploy_support.h"
#include "tests/exchange_support.h"
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// The records publication derives from the type-0 record of the same
// position: types 1 and 2 where both scores are 91 or more, type 3 at
// (120, 120) only.
bool DerivedAtPublication(int record) {
    int type = record / kPositions, position = record % kPositions;
    int dealer = position / 121, pone = position % 121;
    if (type == 3) return dealer == 120 && pone == 120;
    return type != 0 && dealer >= 91 && pone >= 91;
}

// A delta file's credit: every sample once, type-0 samples where both scores
// are above 90 three times.
long Credit(const std::vector<AccumRecord> &work) {
    double credit = 0;
    for (int i = 0; i < kRecords; i++) {
        int position = i % kPositions;
        bool endGame = i < kPositions && position / 121 > 90 && position % 121 > 90;
        credit += work[i].count * (endGame ? 3 : 1);
    }
    return (long)std::floor(credit);
}

std::map<std::string, long> Credits(const std::string &path) {
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    std::map<std::string, long> credits;
    for (size_t at = 20; at + 36 <= bytes.size(); at += 36) {
        int32_t credit;
        std::memcpy(&credit, bytes.data() + at + 32, 4);
        credits[std::string((const char *)bytes.data() + at)] = credit;
    }
    return credits;
}

int32_t PublishedNumber(const std::string &epochDir) {
    std::vector<unsigned char> bytes = ReadWholeFile(epochDir + "/epochnum.dat");
    int32_t n = -1;
    if (bytes.size() == 4) std::memcpy(&n, bytes.data(), 4);
    return n;
}

bool Same(const AccumRecord &a, const AccumRecord &b) {
    return a.sum == b.sum && a.sumSq == b.sumSq && a.count == b.count;
}

struct MasterCycle : ::testing::Test {
    DeployedServers servers;
    std::string table() { return servers.master + "/PROBTBL.DAT"; }
    std::string nowhere() { return servers.root / "no-master"; }

    void SetUp() override {
        ASSERT_TRUE(servers.Start()) << servers.output;
        // A master that has published epoch 9 already: its next one is 10.
        WriteTable(table(), "", 9, 0);
    }
    std::string Client(const char *name) {
        std::string dir = servers.root / name;
        fs::create_directories(dir);
        return dir;
    }
    std::vector<std::string> ClientEnv(const std::string &dir) {
        return CopyEnvironmentIn(dir, nowhere(), servers.FtpHost(), servers.WebHost());
    }
    std::vector<std::string> MasterEnv() {
        return CopyEnvironmentIn(servers.master, servers.master, servers.FtpHost(),
                                 servers.WebHost());
    }
    // The master computes type 3 only (-4), so types 0 to 2 of its table
    // hold nothing but what it merged and derived.
    void RunMaster(const std::string &until, std::string *seen = nullptr) {
        ClearLastTransferTime(table());
        ProgramProcess master;
        ASSERT_TRUE(master.Start({"--headless", "-4"}, MasterEnv()));
        ASSERT_TRUE(master.WaitForOutput(until)) << master.output;
        EXPECT_NE(master.output.find("as a master"), std::string::npos) << master.output;
        EXPECT_EQ(master.Stop(), 0);
        if (seen) *seen = master.output;
    }
    // Drops a file into incoming/ as an anonymous volunteer would.
    void Drop(const std::string &name, const Bytes &bytes) {
        FtpControl ftp;
        ASSERT_EQ(ftp.Connect(servers.ftpPort), 220);
        ASSERT_EQ(ftp.Login(kUploadUser, kAnonymousPassword), 230);
        ASSERT_EQ(ftp.Command("CWD incoming"), 250);
        ASSERT_EQ(ftp.Store(name + ".part", bytes), 226) << ftp.reply;
        ASSERT_EQ(ftp.Command("RNFR " + name + ".part"), 350);
        ASSERT_EQ(ftp.Command("RNTO " + name), 250) << ftp.reply;
    }
    size_t Waiting() {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(servers.incoming))
            n += e.path().filename().string().rfind("brt", 0) == 0;
        return n;
    }
};
} // namespace

TEST_F(MasterCycle, VolunteersWorkIsCollectedCreditedPublishedAndApplied) {
    struct Volunteer {
        const char *name, *type;
        std::string dir;
        StoredTable sent; // after its delta file went up
    } volunteers[] = {{"alice", "-1", {}, {}}, {"bob", "-2", {}, {}}};

    // Both just below the delta threshold, on an empty table: the work they
    // report is their baseline once the file is up.
    for (Volunteer &v : volunteers) {
        v.dir = Client(v.name);
        WriteTable(v.dir + "/PROBTBL.DAT", v.name, 5, 49990);
        ProgramProcess copy;
        ASSERT_TRUE(copy.Start({"--headless", v.type}, ClientEnv(v.dir)));
        ASSERT_TRUE(copy.WaitForOutput("delta file of")) << copy.output;
        EXPECT_NE(copy.output.find("steps sent"), std::string::npos) << copy.output;
        EXPECT_EQ(copy.Stop(), 0);
        ASSERT_TRUE(v.sent.Load(v.dir + "/PROBTBL.DAT"));
        EXPECT_LT(v.sent.header.StepsSinceDelta, 50000);
    }
    EXPECT_EQ(Waiting(), 2u);

    RunMaster("epoch 10 published");
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(PublishedNumber(servers.epochDir), 10);
    std::map<std::string, long> credits = Credits(servers.master + "/USER.DAT");
    ASSERT_EQ(credits.size(), 2u);
    for (Volunteer &v : volunteers)
        EXPECT_EQ(credits[v.name], Credit(v.sent.baseline)) << v.name;

    // What the volunteers reported is what the master gained, record by
    // record, except where publication derives a record from type 0.
    StoredTable master;
    ASSERT_TRUE(master.Load(table()));
    EXPECT_EQ(master.header.EpochNumber, 10);
    long reported = 0, derived = 0;
    for (int i = 0; i < 3 * kPositions; i++) {
        AccumRecord sum{0, 0, 0};
        for (Volunteer &v : volunteers) {
            sum.sum += v.sent.baseline[i].sum;
            sum.sumSq += v.sent.baseline[i].sumSq;
            sum.count += v.sent.baseline[i].count;
        }
        reported += sum.count;
        const AccumRecord &got = master.current[i];
        if (DerivedAtPublication(i) && !Same(got, sum)) {
            // Derived: as many samples as the type-0 record, never fewer than reported.
            EXPECT_EQ(got.count, master.current[i % kPositions].count) << i;
            EXPECT_GT(got.count, sum.count) << i;
            derived++;
            continue;
        }
        ASSERT_TRUE(Same(got, sum)) << "record " << i << ": " << got.count << " vs " << sum.count;
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(derived, 0); // alice's type-0 work lies in the end game

    // Restarted with -e, each volunteer applies epoch 10 under the work it
    // has done since its report.
    for (Volunteer &v : volunteers) {
        ClearLastTransferTime(v.dir + "/PROBTBL.DAT");
        ProgramProcess copy;
        ASSERT_TRUE(copy.Start({"--headless", v.type, "-e"}, ClientEnv(v.dir)));
        ASSERT_TRUE(copy.WaitForOutput("epoch 10 applied")) << copy.output;
        EXPECT_EQ(copy.Stop(), 0);
        StoredTable after;
        ASSERT_TRUE(after.Load(v.dir + "/PROBTBL.DAT"));
        EXPECT_EQ(after.header.EpochNumber, 10);
        for (int i = 0; i < 3 * kPositions; i++) {
            ASSERT_TRUE(Same(after.baseline[i], master.current[i])) << v.name << " record " << i;
            EXPECT_GE(after.current[i].count - after.baseline[i].count,
                      v.sent.current[i].count - v.sent.baseline[i].count)
                << v.name << " record " << i;
        }
    }
}

TEST_F(MasterCycle, HostileDeltaFileIsRefusedWholeAndTheMasterGoesOn) {
    Table honest = EmptyTable(), hostile = EmptyTable();
    honest[RecordIndex(1, 60, 60)] = AccumRecord{1, 1, 1};
    hostile[RecordIndex(1, 60, 61)] = AccumRecord{1, 1, 1};
    hostile[RecordIndex(0, 50, 50)] = AccumRecord{1000, 100000, 10}; // a win chance of 100
    Drop("brtcarol.dat", DeltaImage(honest, "carol"));
    Drop("brtmallo.dat", DeltaImage(hostile, "mallory"));

    ProgramProcess master;
    ASSERT_TRUE(master.Start({"--headless", "-4"}, MasterEnv()));
    ASSERT_TRUE(master.WaitForOutput("epoch 10 published")) << master.output;
    EXPECT_NE(master.output.find("1 samples merged"), std::string::npos) << master.output;
    // Still computing afterwards.
    usleep(500000);
    EXPECT_TRUE(master.Running()) << master.output;
    EXPECT_EQ(master.Stop(), 0);

    EXPECT_EQ(Waiting(), 0u);
    std::map<std::string, long> credits = Credits(servers.master + "/USER.DAT");
    EXPECT_EQ(credits, (std::map<std::string, long>{{"carol", 1}}));
    std::string log;
    for (unsigned char c : ReadWholeFile(servers.master + "/log"))
        log += (char)c;
    EXPECT_NE(log.find("brtmallo.dat"), std::string::npos) << log;
    StoredTable table;
    ASSERT_TRUE(table.Load(this->table()));
    for (int i = 0; i < 3 * kPositions; i++)
        EXPECT_EQ(table.current[i].count, i == RecordIndex(1, 60, 60) ? 1 : 0) << i;
}

TEST_F(MasterCycle, ServersThatGoAwayLoseNothingAndCountNothingTwice) {
    Table work = EmptyTable();
    work[RecordIndex(2, 30, 40)] = AccumRecord{3, 5, 4};
    Drop("brtdave1.dat", DeltaImage(work, "dave"));

    // The FTP server is down when the master collects: nothing merged,
    // nothing lost on the server, the master runs on.
    servers.StopFtp();
    std::string seen;
    RunMaster("delta files collected", &seen);
    EXPECT_NE(seen.find("none to merge"), std::string::npos) << seen;
    EXPECT_EQ(Waiting(), 1u);
    StoredTable table;
    ASSERT_TRUE(table.Load(this->table()));
    EXPECT_EQ(table.current[RecordIndex(2, 30, 40)].count, 0);

    // Back again: merged once, and a later collection finds nothing more.
    ASSERT_TRUE(servers.Start()) << servers.output;
    RunMaster("epoch 10 published");
    RunMaster("delta files collected", &seen);
    EXPECT_NE(seen.find("none to merge"), std::string::npos) << seen;
    EXPECT_EQ(Waiting(), 0u);
    ASSERT_TRUE(table.Load(this->table()));
    EXPECT_TRUE(Same(table.current[RecordIndex(2, 30, 40)], work[RecordIndex(2, 30, 40)]));
    EXPECT_EQ(Credits(servers.master + "/USER.DAT"), (std::map<std::string, long>{{"dave", 4}}));

    // The web server is down when a volunteer fetches: its table stays as
    // it was; once the server is back the epoch is applied.
    std::string dir = Client("erin");
    WriteTable(dir + "/PROBTBL.DAT", "erin", 5, 0);
    servers.StopWeb();
    {
        ProgramProcess copy;
        ASSERT_TRUE(copy.Start({"--headless", "-2", "-e"}, ClientEnv(dir)));
        ASSERT_TRUE(copy.WaitForOutput("epoch: none newer than 5")) << copy.output;
        EXPECT_EQ(copy.Stop(), 0);
    }
    StoredTable erin;
    ASSERT_TRUE(erin.Load(dir + "/PROBTBL.DAT"));
    EXPECT_EQ(erin.header.EpochNumber, 5);
    EXPECT_EQ(erin.baseline[RecordIndex(2, 30, 40)].count, 0);
    ASSERT_TRUE(servers.Start()) << servers.output;
    ClearLastTransferTime(dir + "/PROBTBL.DAT");
    {
        ProgramProcess copy;
        ASSERT_TRUE(copy.Start({"--headless", "-2", "-e"}, ClientEnv(dir)));
        ASSERT_TRUE(copy.WaitForOutput("epoch 10 applied")) << copy.output;
        EXPECT_EQ(copy.Stop(), 0);
    }
    ASSERT_TRUE(erin.Load(dir + "/PROBTBL.DAT"));
    EXPECT_TRUE(Same(erin.baseline[RecordIndex(2, 30, 40)], work[RecordIndex(2, 30, 40)]));
}
