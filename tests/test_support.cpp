// Test fixtures shared by the table, engine and exchange tests.
#include "tests/test_support.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

// main sets this in death-test children; TempDir then keeps what is already on disk.
bool InDeathTestChild = false;

// The path is the prefix, then suite.name with '/' turned into '_', then a counter that starts at
// 0 for each test: the second TempDir in Foo.Bar ends in "Foo.Bar-1". Outside death-test children,
// an old directory of that name is wiped first. A child makes the same names again, so it finds
// its parent's files.
TempDir::TempDir(Shared) {
    static std::string test;
    static int made = 0;
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char &c : name)
        if (c == '/') c = '_';
    if (name != test) {
        test = name;
        made = 0;
    }
    path = TestDirectoryPrefix() + name + "-" + std::to_string(made++);
    std::error_code ec;
    if (!InDeathTestChild) std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
}

// Puts the master and data directories and the log file inside one TempDir and exports their paths
// in the environment variables. DataDir gets a copy that snprintf truncates to the buffer's size.
TableSandbox::TableSandbox() : root(TempDir::Shared{}) {
    master = root / "master";
    data = root / "data";
    log = root / "TEST.TXT";
    std::filesystem::create_directories(master);
    std::filesystem::create_directories(data);
    setenv("BRELTO_MASTER_DIR", master.c_str(), 1);
    setenv("BRELTO_DATA_DIR", data.c_str(), 1);
    setenv("BRELTO_LOG_FILE", log.c_str(), 1);
    ResetRunState();
    std::snprintf(DataDir, sizeof DataDir, "%s", data.c_str());
    FullWriteNeeded = 0;
    LaunchWebHelper = 0;
}

// Frees the table and resets the run state; the environment variables stay set.
TableSandbox::~TableSandbox() {
    FreeProbTable();
    ResetRunState();
}

namespace {
// Where the test directories go: /tmp, or the Windows temporary directory.
std::filesystem::path TestTempRoot() {
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec);
#else
    return "/tmp";
#endif
}
} // namespace

// Gives, for example, "/tmp/brelto-test-4321-": the owner comes from BRELTO_TEST_OWNER when it is
// set and not empty, otherwise from this process's id. Processes that inherit the variable share
// the prefix.
std::string TestDirectoryPrefix() {
    const char *owner = std::getenv("BRELTO_TEST_OWNER");
    return (TestTempRoot() / "brelto-test-").string() +
           (owner && *owner ? std::string(owner) : std::to_string(getpid())) + "-";
}

// Matches entries of the temp root by the prefix's file name. They are collected first and removed
// afterwards, so removal never happens while the directory is being iterated. All errors go into
// ec and are ignored.
void RemoveTestDirectories() {
    std::string prefix = std::filesystem::path(TestDirectoryPrefix()).filename().string();
    std::error_code ec;
    std::vector<std::filesystem::path> mine;
    for (auto &e : std::filesystem::directory_iterator(TestTempRoot(), ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) mine.push_back(e.path());
    for (auto &p : mine) {
        // A test that ended early may have left a directory unwritable.
        namespace fs = std::filesystem;
        // Owner read, write and search are added to the directory and to every subdirectory, so
        // remove_all can list and delete their contents.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto &e : fs::recursive_directory_iterator(p, ec))
            if (e.is_directory(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(p, ec);
    }
}

#ifndef _WIN32
int RunCommand(const std::string &command, std::string &out) {
    // stderr is merged into `out`. Returns the exit code, or -1 if popen fails or the command ends
    // by a signal.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Uses the monotonic clock, so deadlines ignore changes to the wall clock.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}
} // namespace

#endif

std::vector<unsigned char> PatternBytes(size_t n, int seed) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (unsigned char)((i * 7 + seed) ^ (i >> 8));
    return b;
}

std::vector<unsigned char> TextBytes(const char *s) {
    // The bytes of s, without the terminating NUL.
    return std::vector<unsigned char>(s, s + std::strlen(s));
}

// Returns -1 unless the file is exactly kProbFileBytes long; otherwise it adds up the count of the
// kRecords records found from kCurrentOffset on. memcpy reads each record without needing aligned
// storage.
long StoredSamples(const std::string &path) {
    auto bytes = ReadWholeFile(path);
    if (bytes.size() != kProbFileBytes) return -1;
    long n = 0;
    for (int i = 0; i < kRecords; i++) {
        AccumRecord r;
        std::memcpy(&r, bytes.data() + kCurrentOffset + i * sizeof r, sizeof r);
        n += r.count;
    }
    return n;
}

double StoredLastTransferTime(const std::string &path) {
    auto bytes = ReadWholeFile(path);
    double t = 0;
    if (bytes.size() >= sizeof(TableHeader))
        std::memcpy(&t, bytes.data() + offsetof(TableHeader, LastTransferTime), sizeof t);
    return t;
}

std::vector<std::string> CopyEnvironment(const std::string &data, const std::string &master,
                                         const std::string &home, const std::string &ftpHost,
                                         const std::string &webHost) {
    // All of the copy's own state (log, socket directory, settings, home) lives under `home`.
    return {"BRELTO_DATA_DIR=" + data,
            "BRELTO_MASTER_DIR=" + master,
            "BRELTO_LOG_FILE=" + home + "/log",
            "XDG_RUNTIME_DIR=" + home + "/run",
            "XDG_CONFIG_HOME=" + home + "/config",
            "HOME=" + home,
            "BRELTO_FTP_HOST=" + ftpHost,
            "BRELTO_WEB_HOST=" + webHost};
}

#ifndef _WIN32
ProgramProcess::~ProgramProcess() {
    if (pid > 0) {
        // SIGKILL and a blocking reap, so no child outlives its object.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    CloseOutput();
}

int ProgramProcess::Start(const std::vector<std::string> &args,
                          const std::vector<std::string> &env) {
    // The child gets a fresh environment: a fixed PATH, no session or accessibility bus, any
    // sanitizer options, then the caller's variables. The launcher words go before the program
    // path. posix_spawn does no PATH search, so argv[0] must be a full path.
    std::vector<std::string> vars = {"PATH=/usr/bin:/bin",
                                     "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char *> argv, envp;
    std::vector<std::string> copy = launcher;
    copy.push_back(BRELTO_PROGRAM_PATH);
    copy.insert(copy.end(), args.begin(), args.end());
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr share one pipe, so `output` holds both in the order they arrived.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t child;
    int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end, so read reports end of file once the child and everything
    // it started have closed theirs.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return 0;
    }
    // The previous output descriptor and buffer are dropped only after a successful spawn.
    pid = child;
    ended = -1;
    CloseOutput();
    out = pipeFds[0];
    output.clear();
    return 1;
}

// Searches `output` from `from` onward and keeps appending what it reads until the text appears,
// the deadline passes or end of file arrives. The extra millisecond keeps the last poll from
// running with a zero timeout. End of file closes `out`, so later calls stop at once unless the
// text is already there.
int ProgramProcess::WaitForOutput(const std::string &text, double seconds, size_t from) {
    double end = Now() + seconds;
    while (output.find(text, from) == std::string::npos) {
        double left = end - Now();
        if (out < 0 || left <= 0) return 0;
        pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, (int)(left * 1000) + 1) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) {
            CloseOutput();
            return output.find(text, from) != std::string::npos;
        }
        output.append(buf, (size_t)n);
    }
    return 1;
}

int ProgramProcess::Signal(int sig) { return pid > 0 && kill(pid, sig) == 0; }

// Reaps without blocking. `ended` gets the exit code, or 128 plus the signal number: death by
// SIGTERM (15) gives 143.
int ProgramProcess::Running() {
    if (pid <= 0) return 0;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return 1;
    pid = -1;
    ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 0;
}

void ProgramProcess::CloseOutput() {
    if (out >= 0) close(out);
    out = -1;
}

int ProgramProcess::Stop(double seconds) {
    Signal(SIGTERM);
    return Wait(seconds);
}

int ProgramProcess::Wait(double seconds) {
    // Reads to end of file for up to `seconds`, then gives the process a fresh `seconds` to exit,
    // so the whole call can take about twice that. The exit is checked every 10 ms. At the
    // deadline it sends SIGKILL and returns -1. If Running already reaped the child, the saved
    // status is returned and reset to -1.
    WaitForOutput(std::string(1, '\0'), seconds); // reads to the end (no NUL is written)
    double end = Now() + seconds;
    int status = 0;
    while (pid > 0) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (Now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        usleep(10000);
    }
    if (pid <= 0) {
        int kept = ended;
        ended = -1;
        return kept;
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif
