// Linux side of the message sources: the stop signals (a flag and a pipe
// that wakes a waiting loop) and the per-user Unix-domain socket through
// which a second copy hands its requests to the running one.
#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {
volatile sig_atomic_t StopSignalled = 0;
int WakePipe[2] = {-1, -1};

int ListenFd = -1;
char ListenPath[sizeof(sockaddr_un::sun_path)];

struct Connection {
    int fd;
    std::string input;
    int waiting; // a request of this connection is queued and not answered yet
};
std::vector<Connection> Connections;

void OnStopSignal(int) {
    StopSignalled = 1;
    if (WakePipe[1] >= 0) {
        int saved = errno;
        char c = 1;
        (void)!write(WakePipe[1], &c, 1);
        errno = saved;
    }
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A directory fit for the socket: a real directory of this user that nobody
// else may write to.
int PrivateDirectory(const char *dir) {
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 022) == 0;
}

// 1 when nothing is at the path, 2 when a socket of this user is, 0 when
// something else (or someone else's socket) is.
int PathState(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 1 : 0;
    return S_ISSOCK(st.st_mode) && st.st_uid == getuid() ? 2 : 0;
}

int PeerIsUs(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

int MakeAddress(sockaddr_un *address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    char path[sizeof address->sun_path + 1];
    InstanceSocketPath(path, sizeof path);
    if (std::strlen(path) >= sizeof address->sun_path) return 0;
    std::memcpy(address->sun_path, path, std::strlen(path) + 1);
    return 1;
}

// Connects to the socket; -1 when no copy listens there.
int ConnectToCopy(const sockaddr_un &address) {
    if (PathState(address.sun_path) != 2) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (const sockaddr *)&address, sizeof address) != 0 || !PeerIsUs(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendText(int fd, const char *text) { (void)!send(fd, text, std::strlen(text), MSG_NOSIGNAL); }

// Reads one answer line; 0 when the copy went away or did not answer in time.
int AwaitAnswer(int fd) {
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0) return 0;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0) return 0;
        if (c == '\n') return 1;
    }
}

void CloseConnection(size_t i) {
    close(Connections[i].fd);
    Connections.erase(Connections.begin() + (long)i);
}

// Turns the complete request lines of a connection into messages, one at a
// time: the next is taken once the previous one has been answered.
void TakeRequests(Connection &c) {
    while (!c.waiting) {
        size_t end = c.input.find('\n');
        if (end == std::string::npos) return;
        std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        unsigned message = 0, wParam = 0;
        if (line == "raise") {
            RaiseWindow(MessageTarget);
            SendText(c.fd, "ok\n");
        } else if (std::sscanf(line.c_str(), "message %u %u", &message, &wParam) == 2 &&
                   (message == MsgCommand || message == MsgSysCommand) && wParam >= CmdConfigure &&
                   wParam <= CmdExit) {
            c.waiting = 1;
            PostRequestMessage(MessageTarget, message, wParam, c.fd);
        } else {
            SendText(c.fd, "refused\n");
        }
    }
}

void ServeConnections() {
    if (ListenFd < 0) return;
    for (;;) {
        int fd = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (!PeerIsUs(fd) || Connections.size() >= 16) {
            close(fd);
            continue;
        }
        Connections.push_back({fd, std::string(), 0});
    }
    for (size_t i = 0; i < Connections.size();) {
        Connection &c = Connections[i];
        char buffer[256];
        ssize_t n;
        int closed = 0;
        while ((n = recv(c.fd, buffer, sizeof buffer, 0)) > 0) {
            c.input.append(buffer, (size_t)n);
            if (c.input.size() > 4096) closed = 1;
        }
        if (n == 0) closed = 1;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = 1;
        if (!closed) TakeRequests(c);
        // A connection whose request waits in the queue stays open for its
        // answer even when the other side has finished sending.
        if (closed && !c.waiting) {
            CloseConnection(i);
            continue;
        }
        i++;
    }
}
} // namespace

void InstanceSocketPath(char *out, size_t size) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && PrivateDirectory(runtime))
        std::snprintf(out, size, "%s/brelto.sock", runtime);
    else
        std::snprintf(out, size, "/tmp/brelto-%u.sock", (unsigned)getuid());
}

int ListenAsRunningCopy() {
    if (ListenFd >= 0) return 1;
    sockaddr_un address;
    if (!MakeAddress(&address)) return 0;
    int state = PathState(address.sun_path);
    if (state == 0) {
        std::fprintf(stderr, "brelto: %s belongs to someone else; not listening for other copies\n",
                     address.sun_path);
        return 0;
    }
    if (state == 2) {
        int other = ConnectToCopy(address);
        if (other >= 0) { // a copy listens already
            close(other);
            return 0;
        }
        unlink(address.sun_path); // left by a copy that died
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    mode_t old = umask(077);
    int bound = bind(fd, (const sockaddr *)&address, sizeof address) == 0;
    umask(old);
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return 0;
    }
    ListenFd = fd;
    std::memcpy(ListenPath, address.sun_path, sizeof ListenPath);
    return 1;
}

void StopListening() {
    while (!Connections.empty())
        CloseConnection(Connections.size() - 1);
    if (ListenFd < 0) return;
    close(ListenFd);
    ListenFd = -1;
    // Only the socket this copy made: another copy may have replaced it.
    struct stat st;
    if (lstat(ListenPath, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid())
        unlink(ListenPath);
}

int HandOverToRunningCopy(int raise, const HandOverRequest *requests, int count) {
    sockaddr_un address;
    if (!MakeAddress(&address)) return 0;
    int fd = ConnectToCopy(address);
    if (fd < 0) return 0;
    int open = 1;
    if (raise) {
        SendText(fd, "raise\n");
        open = AwaitAnswer(fd);
    }
    for (int i = 0; open && i < count; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "message %u %u\n", requests[i].message,
                      requests[i].wParam);
        SendText(fd, line);
        open = AwaitAnswer(fd);
    }
    // After an exit request the copy closes the connection once it has saved.
    if (open) {
        shutdown(fd, SHUT_WR);
        AwaitAnswer(fd);
    }
    close(fd);
    return 1;
}

void AnswerRequest(int replyToken) {
    for (auto &c : Connections)
        if (c.fd == replyToken && c.waiting) {
            c.waiting = 0;
            SendText(c.fd, "ok\n");
            TakeRequests(c);
        }
}

void InstallStopSignals() {
    if (WakePipe[0] < 0 && pipe(WakePipe) == 0) {
        SetNonBlocking(WakePipe[0]);
        SetNonBlocking(WakePipe[1]);
    }
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

namespace {
void CollectOnce() {
    ActiveWindowDriver()->Pump(0);
    if (WakePipe[0] >= 0) {
        char drain[64];
        while (read(WakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (StopSignalled) {
        StopSignalled = 0;
        PostWindowMessage(MessageTarget, MsgClose, 0, 0);
    }
    ServeConnections();
}
} // namespace

void GatherSystemMessages(uint32_t milliseconds) {
    CollectOnce();
    const int windowSystem = ActiveWindowDriver() != &NullWindowDriver;
    const uint32_t start = TimeGetTime();
    for (;;) {
        const uint32_t waited = TimeGetTime() - start;
        if (QueuedMessageCount() > 0 || waited >= milliseconds) return;
        // With a window system, wait in short slices so that its events are
        // seen too; without one only the descriptors can wake us.
        uint32_t slice = milliseconds - waited;
        if (windowSystem && slice > 10) slice = 10;
        std::vector<pollfd> fds;
        if (WakePipe[0] >= 0) fds.push_back({WakePipe[0], POLLIN, 0});
        if (ListenFd >= 0) fds.push_back({ListenFd, POLLIN, 0});
        for (auto &c : Connections)
            if (!c.waiting) fds.push_back({c.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), (int)slice);
        CollectOnce();
    }
}
