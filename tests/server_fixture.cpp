// Starting and stopping the test servers of tests/servers/ and the silent
// listener.
#include "tests/server_fixture.h"
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawn can hand the test process's own environment to each server it
// starts.
extern char **environ;

namespace {
// Each poll in Start waits up to this long for the next byte of the port line, so the limit
// applies between bytes rather than to the whole line.
constexpr int kStartMs = 20000;
const char kPython[] = "/usr/bin/python3"; // Debian's, which has pyftpdlib

// Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
// back into `port`. Returns the descriptor, or -1 with `port` unchanged. SOCK_CLOEXEC keeps the
// socket out of spawned servers.
int BoundSocket(int &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}
} // namespace

// Stops any earlier server first, so calling Start again never leaves an old process running.
// Every failure returns 0 with the object stopped.
int TestServer::Start(const std::string &script, const std::vector<std::string> &args) {
    Stop();
    int in[2], out[2];
    // Both pipes are close-on-exec, and only the dup2 copies on descriptors 0 and 1 survive into
    // the child.
    if (pipe2(in, O_CLOEXEC) != 0) return 0;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    std::string path = std::string(BRELTO_SOURCE_DIR) + "/tests/servers/" + script;
    std::vector<std::string> all = {kPython, path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of `all`, so `all` must stay alive until posix_spawn has run.
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] closed, a server that exits without printing
    // gives end of file instead of a hang. Keeping in[1] as `input` holds the server's stdin open.
    close(in[0]);
    close(out[1]);
    input = in[1];
    if (rc != 0) {
        // pid is cleared before Stop, so Stop neither signals nor waits on a value posix_spawn did
        // not set; it still closes `input`.
        pid = -1;
        close(out[0]);
        Stop();
        return 0;
    }
    // The first line of its output is "PORT n".
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Reads one byte at a time, so nothing past the first newline is consumed. It stops on a
    // newline, a timeout, a read error or end of file.
    while (line.find('\n') == std::string::npos && poll(&p, 1, kStartMs) > 0) {
        if (read(out[0], &c, 1) != 1) break;
        line += c;
    }
    close(out[0]);
    // "PORT 40123\n" gives port 40123; any other first line stops the server and returns 0.
    if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) {
        Stop();
        return 0;
    }
    return 1;
}

// Closing stdin first lets the server see end of file; SIGTERM follows, and the wait is retried
// after EINTR until the child is reaped. With pid and input already -1, it only resets the port.
void TestServer::Stop() {
    if (input >= 0) close(input);
    input = -1;
    if (pid > 0) {
        kill(pid, SIGTERM);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
    port = 0;
}

int StartFtpServer(TestServer &server, const std::string &root, bool hostile, bool drip) {
    // The script takes the root, the upload user and the password in that order, then the optional
    // flags.
    std::vector<std::string> args = {root, kUploadUser, kAnonymousPassword};
    if (hostile) args.push_back("--hostile-listing");
    if (drip) args.push_back("--drip");
    return server.Start("ftp_server.py", args);
}

int StartHttpServer(TestServer &server, const std::string &root) {
    return server.Start("http_server.py", {root});
}

SilentListener::SilentListener() {
    fd = BoundSocket(port);
    // With a backlog of 16, the kernel completes handshakes that nobody accepts, so clients
    // connect and then get no reply.
    if (fd >= 0 && listen(fd, 16) != 0) {
        close(fd);
        fd = -1;
    }
}

SilentListener::~SilentListener() {
    if (fd >= 0) close(fd);
}

// The port stays bound but never listens, so connections to it are refused while no other socket
// can claim it.
RefusingAddress::RefusingAddress() { fd = BoundSocket(port); }

RefusingAddress::~RefusingAddress() {
    if (fd >= 0) close(fd);
}

// Saves the current globals in the members before overwriting them; the destructor puts them back,
// so nested instances restore in reverse order.
FastNetworkLimits::FastNetworkLimits()
    : connect(InternetConnectTimeoutMs), speed(InternetLowSpeedLimit),
      seconds(InternetLowSpeedSeconds) {
    InternetConnectTimeoutMs = 2000;
    InternetLowSpeedLimit = 1000;
    InternetLowSpeedSeconds = 2;
}

FastNetworkLimits::~FastNetworkLimits() {
    InternetConnectTimeoutMs = connect;
    InternetLowSpeedLimit = speed;
    InternetLowSpeedSeconds = seconds;
}

// The old base is saved before it is replaced and restored by the destructor.
ShortTransferLimit::ShortTransferLimit(long baseMs) : base(InternetTransferBaseMs) {
    InternetTransferBaseMs = baseMs;
}

ShortTransferLimit::~ShortTransferLimit() { InternetTransferBaseMs = base; }
