// Xvfb, xdotool and background commands for the window tests.
#include "tests/xvfb_fixture.h"
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that Xvfb and background shells inherit the test's environment.
extern char **environ;

namespace {
constexpr int kStartMs = 20000;
// RunDialog uses this twice, once for the window and once for the command, so it can wait up to 60
// s in all.
constexpr int kDialogWaitMs = 30000;

// Waits for a child until the deadline; its wait status, or -1 when it is
// still running.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends a process group started by the tests and reaps its leader.
void EndGroup(pid_t pid) {
    // A negative pid signals the whole group. This reaches the grandchildren because the leader
    // was spawned with POSIX_SPAWN_SETPGROUP and group 0, which makes its pid the group id. If the
    // leader is not gone within 5 s, the group gets SIGKILL and the leader is reaped blocking.
    kill(-pid, SIGTERM);
    if (WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5)) == -1) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
} // namespace

// Any earlier server is stopped first, so a second Start does not leave one running.
int VirtualDisplay::Start() {
    Stop();
    int fds[2];
    // With O_CLOEXEC neither end leaks into the child; only the dup2 copy on descriptor 3 survives
    // exec. There, with -displayfd 3, Xvfb picks a free display and writes its number.
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    char program[] = "Xvfb";
    const char *args[] = {program,       "-displayfd", "3",   "-screen",  "0",
                          "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid, program, &actions, &attr, (char **)args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes its write end so that read sees end of file if Xvfb exits without writing.
    close(fds[1]);
    if (rc != 0) {
        pid = -1;
        close(fds[0]);
        return 0;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Reads in 200 ms polls until a newline arrives or 20 s pass. End of file or a read error
    // stops the loop early.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    close(fds[0]);
    // Without a complete line the server is treated as not started and its group is ended.
    if (text.find('\n') == std::string::npos) {
        Stop();
        return 0;
    }
    // For example, "42\n" gives display :42.
    number = std::atoi(text.c_str());
    return 1;
}

void VirtualDisplay::Stop() {
    if (pid > 0) EndGroup(pid);
    pid = -1;
    number = -1;
}

// The trailing space lets a command follow directly. BRELTO_SOURCE_DIR is joined to the literals
// at compile time.
std::string VirtualDisplay::Env() const {
    return "DISPLAY=:" + std::to_string(number) + " XDG_RUNTIME_DIR=" + runtime.path.string() +
           " DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 GDK_BACKEND=x11"
           " LSAN_OPTIONS=suppressions=" BRELTO_SOURCE_DIR "/tests/gtk_leaks.supp ";
}

int VirtualDisplay::Run(const std::string &command, std::string &out) const {
    return RunCommand(Env() + command, out);
}

std::string VirtualDisplay::WaitForWindow(const std::string &name, int milliseconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The do-while checks at least once, so a wait of 0 is a single immediate look.
    do {
        std::string out;
        // Anchoring with ^ and $ matches the whole name. Only the first listed id is taken, and
        // only if it is all digits.
        if (Run("xdotool search --onlyvisible --name '^" + name + "$'", out) == 0) {
            size_t end = out.find('\n');
            std::string id = out.substr(0, end);
            if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

int VirtualDisplay::Keys(const std::string &window, const std::string &keys) const {
    std::string out;
    // The --sync option makes xdotool wait until the focus has moved before typing.
    return Run("xdotool windowfocus --sync " + window + " key --delay 50 " + keys, out);
}

int VirtualDisplay::RunDialog(const std::string &command, const std::string &caption,
                              const std::string &keys, std::string &out) const {
    BackgroundCommand program;
    if (!program.Start(Env() + command)) return -1;
    std::string window = WaitForWindow(caption, kDialogWaitMs);
    int status = -1;
    // The status stays -1 if the window never appears or the keys fail. The output is read in
    // every case.
    if (!window.empty() && Keys(window, keys) == 0) status = program.Wait(kDialogWaitMs);
    out = program.Output();
    return status;
}

int BackgroundCommand::Start(const std::string &command) {
    // With exec the shell is replaced by env, so pid is the program itself. The leading NAME=value
    // words of `command` become its environment.
    std::string shell = "exec env " + command + " >" + (dir / "out") + " 2>&1 </dev/null";
    const char *args[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // Own process group, so that EndGroup in Wait or the destructor reaches everything it started.
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, (char **)args, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) pid = -1;
    return rc == 0;
}

int BackgroundCommand::Wait(int milliseconds) {
    if (pid <= 0) return -1;
    int status =
        WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
    // On timeout the group is ended and pid cleared so the destructor does not signal it again.
    if (status == -1) {
        EndGroup(pid);
        pid = -1;
        return -1;
    }
    pid = -1;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BackgroundCommand::Output() const {
    auto bytes = ReadWholeFile(dir / "out");
    return std::string(bytes.begin(), bytes.end());
}

// Only a command still not waited for is ended here.
BackgroundCommand::~BackgroundCommand() {
    if (pid > 0) EndGroup(pid);
}
