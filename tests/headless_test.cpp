// The headless program as a person runs it on a server: real processes that
// exchange with the real FTP and HTTP test servers, end the orderly way on a
// signal or at another copy's request, and hand over to one another.
#include "engine/probtable.h"
#include "platform/instance.h"
#include "platform/null_window.h"
#include "platform/window.h"
#include "tests/exchange_support.h"
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
TableHeader StoredHeader(const std::string &path) {
    TableHeader h{};
    auto bytes = ReadWholeFile(path);
    if (bytes.size() == kProbFileBytes) std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// An empty table with the given counters.
void WriteTable(const std::string &path, int epoch, int sinceDelta, int sinceEpoch) {
    std::vector<unsigned char> bytes(kProbFileBytes, 0);
    TableHeader h{};
    std::strcpy(h.Tag, kProbTableTag);
    h.DisplayOptions = kDefaultDisplayOptions;
    h.EpochNumber = epoch;
    h.StepsSinceDelta = sinceDelta;
    h.StepsSinceEpoch = sinceEpoch;
    std::memcpy(bytes.data(), &h, sizeof h);
    WriteWholeFile(path, bytes);
}

struct HeadlessTest : ::testing::Test {
    TempDir root;
    std::string data = root / "data", master = root / "master", runtime = root / "run";

    void SetUp() override {
        fs::create_directories(data);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::vector<std::string> Env(const std::string &dataDir) {
        return CopyEnvironment(dataDir, master, root.path.string(), ftpHost, webHost);
    }
    std::string ftpHost = "127.0.0.1:9", webHost = "127.0.0.1:9";
    std::string table() { return data + "/PROBTBL.DAT"; }
    std::string socketPath() { return runtime + "/brelto.sock"; }
    // A socket bound where a running copy listens; its descriptor, -1 when
    // it could not be bound.
    int BindSocket() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath().c_str());
        if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    // brelto -x from another shell; result: its exit status.
    int RequestExit() {
        ProgramProcess x;
        if (!x.Start({"-x"}, Env(data))) return -1;
        return x.Wait();
    }
};
} // namespace

TEST_F(HeadlessTest, SecondCopyExitEndsTheFirstWithItsTableSaved) {
    ProgramProcess first;
    ASSERT_TRUE(first.Start({"-1"}, Env(data)));
    ASSERT_TRUE(first.WaitForOutput("steps ")) << first.output;
    ASSERT_TRUE(fs::exists(socketPath()));
    // It computes at the lowered priority of a background copy.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, first.pid), std::min(own + 10, 19));
    // The second copy ends once the first has saved and gone.
    EXPECT_EQ(RequestExit(), 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_GT(StoredSamples(table()), 0);
    EXPECT_FALSE(fs::exists(socketPath()));
    // Its program path went to the settings file.
    auto ini = ReadWholeFile(root / "config/brelto/settings.ini");
    EXPECT_NE(std::string(ini.begin(), ini.end()).find("@=" BRELTO_PROGRAM_PATH),
              std::string::npos);
}

TEST_F(HeadlessTest, StaleSocketIsReplaced) {
    // A socket left behind by a copy that was killed: nobody listens on it.
    int fd = BindSocket();
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(fs::exists(socketPath()));

    ProgramProcess first;
    ASSERT_TRUE(first.Start({"-2"}, Env(data)));
    ASSERT_TRUE(first.WaitForOutput("steps ")) << first.output;
    EXPECT_EQ(RequestExit(), 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_GT(StoredSamples(table()), 0);
}

TEST_F(HeadlessTest, ForeignSocketIsNeverUsed) {
    int fd = BindSocket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listen(fd, 4), 0);
    if (lchown(socketPath().c_str(), 65534, 65534) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot give the socket to another user";
    }
    // A second copy does not talk to someone else's socket: -x finds no
    // copy and ends at once.
    EXPECT_EQ(RequestExit(), 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nobody connected";

    // A copy computes without listening and leaves the socket alone.
    ProgramProcess first;
    ASSERT_TRUE(first.Start({"-3"}, Env(data)));
    ASSERT_TRUE(first.WaitForOutput("steps ")) << first.output;
    EXPECT_NE(first.output.find("belongs to someone else"), std::string::npos);
    first.Signal(SIGHUP);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_GT(StoredSamples(table()), 0);
    EXPECT_TRUE(fs::exists(socketPath()));
    close(fd);
}

TEST_F(HeadlessTest, StopSignalsSaveAndClosedOutputDoesNotEndTheRun) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove(table());
        ProgramProcess copy;
        ASSERT_TRUE(copy.Start({"-4"}, Env(data)));
        ASSERT_TRUE(copy.WaitForOutput("steps ")) << copy.output;
        copy.Signal(sig);
        EXPECT_EQ(copy.Wait(), 0) << sig;
        EXPECT_GT(StoredSamples(table()), 0) << sig;
    }

    // The reader of its output goes away: the copy computes on, and ends
    // when asked, with the table saved.
    fs::remove(table());
    ProgramProcess copy;
    ASSERT_TRUE(copy.Start({"-1"}, Env(data)));
    ASSERT_TRUE(copy.WaitForOutput("Brelto computing"));
    copy.CloseOutput();
    usleep(1500000); // past the first status line, written into the closed pipe
    EXPECT_TRUE(copy.Running());
    EXPECT_EQ(RequestExit(), 0);
    EXPECT_EQ(copy.Wait(), 0);
    EXPECT_GT(StoredSamples(table()), 0);
}

TEST(HandOver, RequestsArriveInOrderEachAnsweredBeforeTheNext) {
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    ResetNullWindow();
    ClearWindowMessages();
    ASSERT_TRUE(ListenAsRunningCopy());
    void *const window = (void *)&NullWindow;
    MessageTarget = window;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        HandOverRequest r[] = {
            {MsgSysCommand, CmdShowWindow}, {MsgCommand, CmdConfigure}, {MsgCommand, CmdExit}};
        _exit(HandOverToRunningCopy(1, r, 3) == 1 ? 0 : 1);
    }
    std::vector<std::pair<uint32_t, uintptr_t>> got;
    WindowMessage m{};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(WaitWindowMessage(&m, 20000)) << i;
        EXPECT_EQ(m.window, window);
        got.push_back({m.message, m.wParam});
        // The copy waits for the answer before it sends the next request.
        GatherSystemMessages(100);
        EXPECT_EQ(QueuedMessageCount(), 0) << i;
    }
    EXPECT_EQ(NullWindow.raises, 1);
    std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {MsgSysCommand, CmdShowWindow}, {MsgCommand, CmdConfigure}, {MsgCommand, CmdExit}};
    EXPECT_EQ(got, expected);
    ClearWindowMessages(); // answers the last one
    StopListening();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a copy listening, nothing is handed over.
    HandOverRequest exit[] = {{MsgCommand, CmdExit}};
    EXPECT_EQ(HandOverToRunningCopy(0, exit, 1), 0);
    MessageTarget = nullptr;
    unsetenv("XDG_RUNTIME_DIR");
}

namespace {
struct HeadlessExchange : HeadlessTest {
    TestServer ftp, web;
    std::string ftpRoot = root / "ftp";
    void SetUp() override {
        HeadlessTest::SetUp();
        fs::create_directories(ftpRoot + "/incoming");
        fs::create_directories(ftpRoot + "/web");
        fs::create_directory_symlink(".", ftpRoot + "/public_ftp");
        ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
        ASSERT_TRUE(StartHttpServer(web, ftpRoot + "/web"));
        ftpHost = ftp.Host();
        webHost = web.Host();
    }
    std::vector<std::string> Incoming() {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        return names;
    }
};
} // namespace

TEST_F(HeadlessExchange, ClientSendsItsDeltaAtFiftyThousandStepsThenFetchesAnEpoch) {
    // Just below the delta file's threshold, an epoch already applied, and
    // no transfer yet: the delta file goes up a few steps into the run.
    WriteTable(table(), 5, 49990, 0);
    {
        ProgramProcess client;
        ASSERT_TRUE(client.Start({"-1"}, Env(data)));
        ASSERT_TRUE(client.WaitForOutput("delta file of ")) << client.output;
        EXPECT_NE(client.output.find("steps sent"), std::string::npos) << client.output;
        EXPECT_EQ(RequestExit(), 0);
        EXPECT_EQ(client.Wait(), 0);
    }
    auto names = Incoming();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("brt", 0), 0u);
    TableHeader h = StoredHeader(table());
    const int sinceDelta = h.StepsSinceDelta; // packed fields, read by value
    const double lastTransfer = h.LastTransferTime;
    EXPECT_LT(sinceDelta, 50000);
    EXPECT_GT(lastTransfer, 0.0);

    // A second copy whose table asks for an epoch applies the served one.
    Table served = EmptyTable();
    served[RecordIndex(0, 120, 120)] = AccumRecord{3, 3, 4};
    WriteWholeFile(ftpRoot + "/web/epoch.dat", EpochImage(served, 7));
    WriteWholeFile(ftpRoot + "/web/epochnum.dat", {7, 0, 0, 0});
    std::string other = root / "other";
    fs::create_directories(other);
    WriteTable(other + "/PROBTBL.DAT", 2, 0, 0);
    ProgramProcess fetcher;
    ASSERT_TRUE(fetcher.Start({"-1"}, Env(other)));
    ASSERT_TRUE(fetcher.WaitForOutput("epoch 7 applied")) << fetcher.output;
    fetcher.Signal(SIGTERM);
    EXPECT_EQ(fetcher.Wait(), 0);
    const int epoch = StoredHeader(other + "/PROBTBL.DAT").EpochNumber;
    EXPECT_EQ(epoch, 7);
}

TEST_F(HeadlessExchange, MasterCollectsADroppedDeltaFileAndPublishes) {
    fs::create_directories(master);
    WriteTable(master + "/PROBTBL.DAT", 3, 0, 0);
    std::string settings = ftp.Host() + "\nweb\nmaster\nsecret\nunused\n0\n";
    WriteWholeFile(master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    Table delta = EmptyTable();
    delta[RecordIndex(0, 100, 95)] = AccumRecord{5, 5, 10};
    WriteWholeFile(ftpRoot + "/incoming/brtabcde.dat", DeltaImage(delta, "alice"));

    ProgramProcess copy;
    ASSERT_TRUE(copy.Start({"-1"}, Env(master)));
    ASSERT_TRUE(copy.WaitForOutput("epoch 4 published")) << copy.output;
    EXPECT_NE(copy.output.find("10 samples merged"), std::string::npos) << copy.output;
    EXPECT_NE(copy.output.find("as a master"), std::string::npos) << copy.output;
    EXPECT_EQ(RequestExit(), 0);
    EXPECT_EQ(copy.Wait(), 0);
    EXPECT_TRUE(Incoming().empty());
    EXPECT_TRUE(fs::exists(ftpRoot + "/web/epoch.dat"));
    EXPECT_EQ(ReadWholeFile(ftpRoot + "/web/epochnum.dat"), (Bytes{4, 0, 0, 0}));
    auto users = ReadWholeFile(master + "/USER.DAT");
    ASSERT_EQ(users.size(), 20u + 36u);
    EXPECT_EQ(std::string((const char *)users.data() + 20), "alice");
    const int published = StoredHeader(master + "/PROBTBL.DAT").EpochNumber;
    EXPECT_EQ(published, 4);
    EXPECT_GE(StoredSamples(master + "/PROBTBL.DAT"), 10);
}
