// The master's servers as deploy/setup-master sets them up: what the
// anonymous drop refuses, what the master's login may do, what the web
// server publishes, and the program's own transfers through them.
#include "engine/probtable.h"
#include "exchange/exchangefiles.h"
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "exchange/transfer.h"
#include "platform/runstate.h"
#include "tests/deploy_support.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
// The largest delta file a full table gives: the header, a stored block one
// byte longer than the table, the checksum.
constexpr long kLargestDeltaFile = (long)(sizeof(DeltaFileHeader) + kAccumBytes + 1 + 4);

// Each byte is seed + 7*i modulo 256, so seed 1 gives 1, 8, 15, … and different seeds give
// contents that comparisons tell apart.
std::vector<unsigned char> Bytes(size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)(seed + i * 7);
    return v;
}

std::vector<std::string> FilesIn(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Sorting makes comparisons with the expected vectors independent of directory order. Dot
    // files such as .epoch.dat.part are listed too.
    std::sort(names.begin(), names.end());
    return names;
}

// A new file in the drop, the way clients send one: a temporary name, then
// the rename.
int Drop(FtpControl &ftp, const std::string &name, const std::vector<unsigned char> &bytes) {
    // Stops at the first step that lacks its expected code (226 for the store, 350 for RNFR) and
    // returns that code; otherwise returns RNTO's code. A refused rename therefore leaves the
    // .part file in the drop.
    int code = ftp.Store(name + ".part", bytes);
    if (code != 226) return code;
    if ((code = ftp.Command("RNFR " + name + ".part")) != 350) return code;
    return ftp.Command("RNTO " + name);
}

class DeployTest : public ::testing::Test {
  protected:
    DeployedServers servers;
    // Each test gets fresh servers in its own directory, stopped by the DeployedServers
    // destructor. A failed Start ends the test and prints setup-master's output.
    void SetUp() override {
        ASSERT_TRUE(servers.Start()) << "setup-master failed (scripts/deps installs proftpd and "
                                        "nginx):\n"
                                     << servers.output;
    }
};
} // namespace

TEST(DeployLimits, UploadLimitIsALittleAboveTheLargestDeltaFile) {
    long limit = ConfiguredUploadLimit();
    // The limit must admit the largest delta file and exceed it by at most 64 KiB.
    EXPECT_GE(limit, kLargestDeltaFile);
    EXPECT_LE(limit, kLargestDeltaFile + 64 * 1024);
}

TEST_F(DeployTest, AnonymousDropTakesNewFilesAndRefusesEverythingElse) {
    FtpControl ftp;
    ASSERT_EQ(ftp.Connect(servers.ftpPort), 220);
    ASSERT_EQ(ftp.Login(kUploadUser, kAnonymousPassword), 230) << ftp.reply;
    ASSERT_EQ(ftp.Command("CWD incoming"), 250) << ftp.reply;
    // Kept so the end of the test can check that no refused command changed this file.
    std::vector<unsigned char> waiting = Bytes(1000, 1);
    ASSERT_EQ(Drop(ftp, "brtaaaaa.dat", waiting), 250) << ftp.reply;
    // The largest honest file goes through.
    ASSERT_EQ(Drop(ftp, "brtbbbbb.dat", Bytes(kLargestDeltaFile, 2)), 250) << ftp.reply;

    struct Case {
        const char *what, *command;
    } refused[] = {
        {"download", "RETR brtaaaaa.dat"},
        {"size of a waiting file", "SIZE brtaaaaa.dat"},
        {"date of a waiting file", "MDTM brtaaaaa.dat"},
        {"delete", "DELE brtaaaaa.dat"},
        {"rename a waiting file away", "RNFR brtaaaaa.dat"},
        {"directory", "MKD sub"},
        {"directory at the root", "MKD /sub"},
        {"remove the drop", "RMD /incoming"},
        {"permissions", "SITE CHMOD 666 brtaaaaa.dat"},
    };
    for (const Case &c : refused) {
        std::string data;
        // RETR needs a data connection, so it goes through Fetch; every other case is a bare
        // command. Each must be refused with a 5xx code, name no other waiting file and deliver no
        // data.
        int code = std::string(c.command).rfind("RETR", 0) == 0 ? ftp.Fetch(c.command, data)
                                                                : ftp.Command(c.command);
        EXPECT_GE(code, 500) << c.what << ": " << ftp.reply;
        EXPECT_EQ(ftp.reply.find("brtbbbbb"), std::string::npos) << c.what; // names no other file
        EXPECT_TRUE(data.empty()) << c.what;
    }
    // Listings give nothing away, refused or empty.
    int status = ftp.Command("STAT .");
    // 212 is a directory status reply; it is accepted only when it names no brt file.
    EXPECT_TRUE(status == 212 || status >= 500) << ftp.reply;
    EXPECT_EQ(ftp.reply.find("brt"), std::string::npos) << ftp.reply;
    for (const char *command : {"LIST", "NLST", "MLSD", "LIST -a", "NLST /incoming"}) {
        std::string data;
        int code = ftp.Fetch(command, data);
        // Each listing passes when it is refused with 4xx or 5xx, or arrives empty.
        EXPECT_TRUE(code >= 400 || data.empty()) << command << ": " << data;
        EXPECT_EQ(data.find("brt"), std::string::npos) << command;
    }
    // No overwrite, by a store, an append or a rename; no writing outside.
    std::vector<unsigned char> other = Bytes(500, 9);
    EXPECT_GE(ftp.Store("brtaaaaa.dat", other), 500) << "store over: " << ftp.reply;
    EXPECT_GE(ftp.Store("BRTAAAAA.DAT", other), 500) << "store of a delta name: " << ftp.reply;
    EXPECT_GE(ftp.Command("APPE brtaaaaa.dat"), 400) << "append: " << ftp.reply;
    // The store of brtaaaaa.dat.part succeeds and only the rename over the waiting file is
    // refused. That leaves brtaaaaa.dat.part in the drop, as the expected list below shows.
    EXPECT_GE(Drop(ftp, "brtaaaaa.dat", other), 500) << "rename over: " << ftp.reply;
    EXPECT_GE(ftp.Store("../outside.dat", other), 500) << "store outside: " << ftp.reply;
    // Over the limit: refused while it arrives, and nothing of it stays.
    EXPECT_EQ(ftp.Store("huge.part", Bytes(ConfiguredUploadLimit() + 1, 3)), 552) << ftp.reply;

    EXPECT_EQ(ReadWholeFile(servers.incoming + "/brtaaaaa.dat"), waiting);
    std::vector<std::string> expected = {"brtaaaaa.dat", "brtaaaaa.dat.part", "brtbbbbb.dat"};
    EXPECT_EQ(FilesIn(servers.incoming), expected);
    // Nothing may have been written beside the drop in the anonymous root.
    EXPECT_TRUE(FilesIn(servers.prefix + "/ftp/public_ftp") ==
                std::vector<std::string>{"incoming"});
    EXPECT_TRUE(FilesIn(servers.epochDir).empty());
}

TEST_F(DeployTest, MasterLoginFetchesAndDeletesInTheDropAndWritesOnlyTheEpochDirectory) {
    // Written straight to disk as a waiting upload. The master's paths are relative to its login
    // directory, which holds public_ftp and public_html.
    WriteWholeFile(servers.incoming + "/brtccccc.dat", Bytes(300, 4));
    FtpControl ftp;
    ASSERT_EQ(ftp.Connect(servers.ftpPort), 220);
    ASSERT_EQ(ftp.Login("brelto", servers.password), 230) << ftp.reply;
    std::string data;
    EXPECT_EQ(ftp.Fetch("NLST public_ftp/incoming", data), 226) << ftp.reply;
    EXPECT_NE(data.find("brtccccc.dat"), std::string::npos) << data;
    EXPECT_EQ(ftp.Fetch("RETR public_ftp/incoming/brtccccc.dat", data), 226) << ftp.reply;
    EXPECT_EQ(data.size(), 300u);
    EXPECT_EQ(ftp.Command("DELE public_ftp/incoming/brtccccc.dat"), 250) << ftp.reply;
    EXPECT_TRUE(FilesIn(servers.incoming).empty());

    // Publication: a temporary name renamed over the published file.
    ASSERT_EQ(ftp.Command("CWD public_html"), 250);
    // The second round renames over the first, so the published file must hold round 2's bytes.
    for (unsigned char round : {1, 2}) {
        ASSERT_EQ(ftp.Store("epoch.dat.part", Bytes(100, round)), 226) << ftp.reply;
        ASSERT_EQ(ftp.Command("RNFR epoch.dat.part"), 350) << ftp.reply;
        ASSERT_EQ(ftp.Command("RNTO epoch.dat"), 250) << ftp.reply;
    }
    EXPECT_EQ(ReadWholeFile(servers.epochDir + "/epoch.dat"), Bytes(100, 2));
    // Returns to the login directory so the relative names below resolve from it.
    ASSERT_EQ(ftp.Command("CWD /"), 250);

    struct Case {
        const char *what, *name;
    } outside[] = {
        {"the drop", "public_ftp/incoming/brtddddd.dat"},
        {"the anonymous root", "public_ftp/x.dat"},
        {"the login directory", "x.dat"},
        {"above the login directory", "../x.dat"},
    };
    // Every store outside public_html must be refused with 5xx.
    for (const Case &c : outside)
        EXPECT_GE(ftp.Store(c.name, Bytes(10, 5)), 500) << c.what << ": " << ftp.reply;
    EXPECT_GE(ftp.Command("MKD public_html/sub"), 500) << ftp.reply;
    EXPECT_GE(ftp.Command("MKD sub"), 500) << ftp.reply;
    // RNFR may be answered 350 or refused. What matters is that RNTO into the drop fails and the
    // drop stays empty.
    EXPECT_GE(ftp.Command("RNFR public_html/epoch.dat"), 350);
    EXPECT_GE(ftp.Command("RNTO public_ftp/incoming/brteeeee.dat"), 500) << ftp.reply;
    EXPECT_TRUE(FilesIn(servers.incoming).empty());

    // Nothing but the two kinds of login.
    FtpControl stranger;
    ASSERT_EQ(stranger.Connect(servers.ftpPort), 220);
    // Only the master's name with its own password logs in. A wrong password and a system account
    // with the master's password both get 530.
    EXPECT_EQ(stranger.Login("brelto", "not-the-password"), 530);
    FtpControl system;
    ASSERT_EQ(system.Connect(servers.ftpPort), 220);
    EXPECT_EQ(system.Login("root", servers.password), 530);
}

TEST_F(DeployTest, WebServerPublishesTheEpochDirectoryReadOnly) {
    std::vector<unsigned char> epoch = Bytes(4096, 6);
    WriteWholeFile(servers.epochDir + "/epoch.dat", epoch);
    // Beside the published file sit a hidden temporary file, a waiting upload and a master file
    // reached by a symlink inside the web directory, all with the same bytes.
    WriteWholeFile(servers.epochDir + "/.epoch.dat.part", epoch);
    WriteWholeFile(servers.incoming + "/brtfffff.dat", epoch);
    WriteWholeFile(servers.master + "/USER.DAT", epoch);
    fs::create_symlink(servers.master + "/USER.DAT", servers.epochDir + "/users.dat");

    std::string body;
    // GET must return exactly the published bytes; HEAD must also succeed.
    EXPECT_EQ(HttpRequest(servers.httpPort, "GET", "/epoch.dat", body), 200);
    EXPECT_EQ(std::vector<unsigned char>(body.begin(), body.end()), epoch);
    EXPECT_EQ(HttpRequest(servers.httpPort, "HEAD", "/epoch.dat", body), 200);
    struct Case {
        const char *method, *path;
    } refused[] = {
        {"GET", "/"},
        {"GET", "/nothing.dat"},
        {"GET", "/.epoch.dat.part"},
        {"GET", "/users.dat"},
        {"GET", "/../public_ftp/incoming/brtfffff.dat"},
        {"GET", "/%2e%2e/public_ftp/incoming/brtfffff.dat"},
        {"GET", "/../master/USER.DAT"},
        {"PUT", "/epoch.dat"},
        {"PUT", "/new.dat"},
        {"DELETE", "/epoch.dat"},
        {"POST", "/epoch.dat"},
    };
    for (const Case &c : refused) {
        int status = HttpRequest(servers.httpPort, c.method, c.path, body);
        EXPECT_GE(status, 400) << c.method << " " << c.path;
        // Every file written holds the same bytes, so checking for their first 64 bytes shows that
        // no error page leaks any of them.
        EXPECT_EQ(body.find(std::string(epoch.begin(), epoch.begin() + 64)), std::string::npos)
            << c.method << " " << c.path;
    }
    EXPECT_EQ(ReadWholeFile(servers.epochDir + "/epoch.dat"), epoch);
    // Nothing was added or removed, and the symlink is still present on disk.
    std::vector<std::string> published = {".epoch.dat.part", "epoch.dat", "users.dat"};
    EXPECT_EQ(FilesIn(servers.epochDir), published);
}

// The program's transfer layer with the settings setup-master wrote: a
// client's upload arrives in the drop, the master's collection takes it and
// empties the drop, the master's publication is served to clients.
TEST_F(DeployTest, ProgramTransfersRunThroughTheDeployedServers) {
    TableSandbox sandbox;
    // The master directory must be set before ReadTransferSettings, so the settings come from what
    // setup-master wrote.
    setenv("BRELTO_MASTER_DIR", servers.master.c_str(), 1);
    MasterMode = 1;
    ReadTransferSettings();
    EXPECT_EQ(TransferSettings.UploadRetries, 2);
    std::string drop = servers.FtpHost() + "/incoming/brtgggg1.dat";
    std::vector<unsigned char> delta = Bytes(20000, 7);
    WriteWholeFile(sandbox.data + "/BRTGGGG1.DAT", delta);
    // The client uploads under a new name into the anonymous drop and gets 0.
    ASSERT_EQ(UploadFile((sandbox.data + "/BRTGGGG1.DAT").c_str(), drop.c_str(), kUploadUser,
                         nullptr, kUploadNewName),
              0);
    EXPECT_EQ(ReadWholeFile(servers.incoming + "/brtgggg1.dat"), delta);
    // A second file under a name already waiting fails and replaces nothing.
    WriteWholeFile(sandbox.data + "/BRTGGGG1.DAT", Bytes(100, 9));
    // A second upload under the same name must return 8, and the waiting file keeps the first
    // upload's bytes.
    EXPECT_EQ(UploadFile((sandbox.data + "/BRTGGGG1.DAT").c_str(), drop.c_str(), kUploadUser,
                         nullptr, kUploadNewName),
              8);
    EXPECT_EQ(ReadWholeFile(servers.incoming + "/brtgggg1.dat"), delta);

    // The master collects through its own login; its path to the drop runs under public_ftp.
    // Exactly one file must be fetched.
    std::string pattern = std::string(TransferSettings.FtpHost) + "/public_ftp/incoming/brt*.dat";
    EXPECT_EQ(DownloadMatchingFiles(pattern.c_str(), sandbox.master.c_str(),
                                    TransferSettings.FtpUser, TransferSettings.FtpPassword),
              1);
    EXPECT_EQ(ReadWholeFile(sandbox.master + "/brtgggg1.dat"), delta);
    // Left: the refused upload's temporary file, which anonymous users may
    // not delete (the host's clean-up timer removes such files).
    std::vector<std::string> left = FilesIn(servers.incoming);
    // After collection only one file remains: its name starts with "up" and ends in ".tmp".
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].rfind("up", 0) == 0 && left[0].find(".tmp") == left[0].size() - 4)
        << left[0];

    std::vector<unsigned char> epoch = Bytes(30000, 8);
    WriteWholeFile(sandbox.master + "/epoch.dat", epoch);
    // Both publication uploads must succeed; the later one replaces the earlier.
    for (int round = 0; round < 2; round++) { // the second replaces the first
        std::string remote = std::string(TransferSettings.FtpHost) + "/" +
                             TransferSettings.EpochDirectory + "/epoch.dat";
        ASSERT_EQ(UploadFile((sandbox.master + "/epoch.dat").c_str(), remote.c_str(),
                             TransferSettings.FtpUser, TransferSettings.FtpPassword),
                  0);
    }
    char url[kUrlSize];
    std::snprintf(url, sizeof url, "http://%s/epoch.dat", servers.WebHost().c_str());
    // The client reads the publication through the web server and must get the same bytes.
    ASSERT_EQ(DownloadUrl(url, (sandbox.data + "/epoch.dat").c_str(), kDownloadAlways), 0);
    EXPECT_EQ(ReadWholeFile(sandbox.data + "/epoch.dat"), epoch);
    // A client cannot write where the master publishes.
    std::string intruder = servers.FtpHost() + "/public_html/epoch.dat";
    // The anonymous login must fail to write into public_html, and the published file keeps its
    // bytes.
    EXPECT_NE(UploadFile((sandbox.data + "/BRTGGGG1.DAT").c_str(), intruder.c_str(), kUploadUser,
                         nullptr),
              0);
    EXPECT_EQ(ReadWholeFile(servers.epochDir + "/epoch.dat"), epoch);
}

// A dry run shows the host's steps and writes the host's files into a
// scratch directory; the FTP configuration there passes proftpd's check.
TEST(DeployHost, DryRunShowsTheStepsAndWritesAValidHostConfiguration) {
    std::string out;
    // The dry run must exit with 0, and its output must name each expected step.
    ASSERT_EQ(RunCommand(std::string(BRELTO_SOURCE_DIR) + "/deploy/setup-master --dry-run", out), 0)
        << out;
    for (const char *step :
         {"apt-get install", "useradd --system", "brelto-anon", "public_ftp/incoming",
          "systemctl enable proftpd nginx brelto-master", "nothing was installed"})
        EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
    const std::string marker = "files written under ";
    size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    // The staging directory is the text between "files written under " and " (not installed)". It
    // must be an absolute path.
    std::string stage = out.substr(at + marker.size());
    stage = stage.substr(0, stage.find(" (not installed)"));
    ASSERT_EQ(stage.rfind("/", 0), 0u) << stage;
    // Removes the staging directory when the test ends, whichever expectations fail.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{stage};
    for (const char *file :
         {"/etc/brelto/proftpd.conf", "/etc/brelto/ftpd.passwd", "/etc/default/proftpd",
          "/etc/nginx/sites-available/brelto", "/etc/systemd/system/brelto-master.service",
          "/etc/systemd/system/brelto-clean-incoming.timer", "/var/lib/brelto/ftpbrel.txt"})
        EXPECT_TRUE(fs::exists(stage + file)) << file;
    // The staged configuration refers to /etc/brelto. sed rewrites that to the staged copy into
    // check.conf, leaving the staged file as it was, and proftpd --configtest must accept the
    // result.
    std::string check = "sed 's#/etc/brelto#" + stage + "/etc/brelto#g' '" + stage +
                        "/etc/brelto/proftpd.conf' >'" + stage +
                        "/check.conf' && /usr/sbin/proftpd --configtest -c '" + stage +
                        "/check.conf'";
    EXPECT_EQ(RunCommand(check, out), 0) << out;
}
