// The deployed servers of a test and the command-by-command FTP and HTTP
// clients.
#include "tests/deploy_support.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Every wait for data on a control or data socket gives up after 15000 ms, so a silent server
// makes a call return 0 instead of stalling the test.
constexpr int kReplyMs = 15000;

// A port nobody listens on at the moment of asking.
int FreePort() {
    // Binding to port 0 on loopback lets the kernel choose an unused port, and getsockname reads
    // back which one it chose. The socket is closed straight away, so the port is only known to be
    // free at that moment. The result is 0 when socket, bind or getsockname fails.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE in the test process. Returns 1 once all n bytes are
// out, so n of 0 gives 1 at once, and 0 on an error or a zero-byte write.
int SendAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        p += w;
        n -= (size_t)w;
    }
    return 1;
}

// Reads until the peer closes; 0 on a time-out.
int ReadToEnd(int fd, std::string &out) {
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits up to kReplyMs, so the limit applies to each chunk rather than the whole
        // read. Bytes appended before a time-out or error stay in out.
        if (poll(&p, 1, kReplyMs) <= 0) return 0;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) return 1;
        out.append(buf, (size_t)n);
    }
}

// Whether a process runs (one that ended and awaits its reaping does not).
int Running(long pid) {
    // The state letter follows "State:", so searching from index 6 finds Z (zombie) or X (dead). A
    // process that is gone has no status file, reads no lines and gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return line.find_first_of("ZX", 6) == std::string::npos;
    return 0;
}

// Ends a process that is not our child and waits until it is gone.
void EndProcess(const std::string &pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    // A missing or unreadable pid, or one of 0 or 1, does nothing, so kill never gets 0 (the
    // caller's own process group) or 1 (init).
    if (!(in >> pid) || pid <= 1) return;
    if (kill((pid_t)pid, SIGTERM) != 0) return;
    // Polls every 50 ms at most 200 times, about 10 seconds, then returns whether or not the
    // process ended. A non-child cannot be reaped here, so Running counts a zombie as ended.
    for (int i = 0; i < 200 && Running(pid); i++)
        usleep(50000);
}
} // namespace

int DeployedServers::Start() {
    // Every path is derived from root, so each DeployedServers keeps its servers and files apart
    // from any other.
    prefix = root / "deploy";
    master = prefix + "/master";
    incoming = prefix + "/ftp/public_ftp/incoming";
    epochDir = prefix + "/ftp/public_html";
    // Fresh ports may be taken by someone else before the servers bind
    // them: then new ones are tried. A restart keeps its ports.
    const bool fresh = ftpPort == 0;
    for (int attempt = 0;; attempt++) {
        if (fresh) ftpPort = FreePort(), httpPort = FreePort();
        std::string command = std::string(BRELTO_SOURCE_DIR) + "/deploy/setup-master --prefix '" +
                              prefix + "' --ftp-port " + std::to_string(ftpPort) + " --http-port " +
                              std::to_string(httpPort);
        if (RunCommand(command, output) == 0) break;
        // Fresh ports get three attempts (attempt 0, 1 and 2) before Start returns 0.
        if (!fresh || attempt == 2) return 0;
    }
    std::ifstream settings(master + "/ftpbrel.txt");
    std::string line;
    // Keeps the fourth line of ftpbrel.txt, or the last line when the file is shorter. A missing
    // file leaves password empty, so Start returns 0.
    for (int i = 0; i < 4 && std::getline(settings, line); i++)
        password = line;
    return !password.empty();
}

void DeployedServers::Stop() {
    // Does nothing if Start never set prefix. The exit code and output of --stop are ignored, so
    // the destructor can run after a failed Start or after StopFtp or StopWeb.
    if (prefix.empty()) return;
    std::string out;
    RunCommand(std::string(BRELTO_SOURCE_DIR) + "/deploy/setup-master --prefix '" + prefix +
                   "' --stop",
               out);
}

void DeployedServers::StopFtp() { EndProcess(prefix + "/run/proftpd.pid"); }

void DeployedServers::StopWeb() { EndProcess(prefix + "/run/nginx.pid"); }

long ConfiguredUploadLimit() {
    // Reads the setup-master script itself. sscanf must match the literal text from the start of a
    // line; the first matching line wins, and 0 comes back when there is none.
    std::ifstream in(std::string(BRELTO_SOURCE_DIR) + "/deploy/setup-master");
    std::string line;
    while (std::getline(in, line)) {
        long value = 0;
        if (std::sscanf(line.c_str(), "max_upload_bytes=%ld", &value) == 1) return value;
    }
    return 0;
}

FtpControl::~FtpControl() {
    // Only the control connection is closed here; Store and Fetch close their own data
    // connections.
    if (fd >= 0) close(fd);
}

int FtpControl::Connect(int port) {
    fd = ConnectTo(port);
    // The server speaks first, so Connect reads its greeting and returns that code.
    return fd < 0 ? 0 : ReadReply();
}

// A reply is one line "nnn text", or lines from "nnn-" to "nnn ".
int FtpControl::ReadReply() {
    // pending keeps any bytes that arrived after the current reply's CRLF, so the next reply is
    // not lost between calls. Example: "150-a\r\n150 b\r\n" sets code "150", keeps reading past
    // the '-' line until "150 b", leaves both lines in reply and returns 150.
    reply.clear();
    std::string code;
    for (;;) {
        size_t eol;
        while ((eol = pending.find("\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            char buf[4096];
            if (fd < 0 || poll(&p, 1, kReplyMs) <= 0) return 0;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return 0;
            pending.append(buf, (size_t)n);
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        reply += line + "\n";
        if (code.empty()) {
            // A first line under four characters, a time-out or a closed connection returns 0,
            // leaving in reply the lines read so far.
            if (line.size() < 4) return 0;
            code = line.substr(0, 3);
            if (line[3] != '-') break;
        } else if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') {
            break;
        }
    }
    // A code that is not digits converts to 0.
    return std::atoi(code.c_str());
}

int FtpControl::Command(const std::string &line) {
    std::string text = line + "\r\n";
    if (fd < 0 || !SendAll(fd, text.data(), text.size())) return 0;
    return ReadReply();
}

// PASS is sent only when USER is answered with 331. TYPE I (binary) follows only a 230, and its
// own code is ignored, so the return is the login's result.
int FtpControl::Login(const std::string &user, const std::string &password) {
    int code = Command("USER " + user);
    if (code == 331) code = Command("PASS " + password);
    if (code == 230) Command("TYPE I");
    return code;
}

// Passive mode: the six numbers in the 227 reply are parsed, the host part is ignored, and the
// data connection goes to loopback. Example: (127,0,0,1,195,80) gives port 195*256+80 = 50000. A
// non-227 code comes back unchanged with dataFd -1; a parse or connect failure gives 0.
int FtpControl::OpenData(int &dataFd) {
    dataFd = -1;
    int code = Command("PASV");
    if (code != 227) return code;
    size_t open = reply.find('(');
    int h1, h2, h3, h4, p1, p2;
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return 0;
    dataFd = ConnectTo(p1 * 256 + p2);
    return dataFd < 0 ? 0 : code;
}

int FtpControl::Store(const std::string &name, const std::vector<unsigned char> &bytes) {
    int data;
    // The data connection is opened before STOR. Only a 1xx preliminary reply means the server
    // will take data; any other code closes the data socket and is returned.
    int code = OpenData(data);
    if (data < 0) return code;
    code = Command("STOR " + name);
    if (code / 100 != 1) {
        close(data);
        return code;
    }
    SendAll(data, (const char *)bytes.data(), bytes.size()); // a refusal may cut it short
    close(data);
    // Closing the data socket marks the end of the file, and only then does the final reply (226,
    // or for instance 552) arrive.
    return ReadReply();
}

int FtpControl::Fetch(const std::string &command, std::string &out) {
    out.clear();
    int data;
    int code = OpenData(data);
    if (data < 0) return code;
    code = Command(command);
    if (code / 100 != 1) {
        close(data);
        return code;
    }
    // A time-out here still goes on to read the final reply, and out holds whatever arrived.
    ReadToEnd(data, out);
    close(data);
    return ReadReply();
}

int HttpRequest(int port, const std::string &method, const std::string &path, std::string &body) {
    body.clear();
    int fd = ConnectTo(port);
    if (fd < 0) return 0;
    // HTTP/1.0 makes the server close after its response, which is what ReadToEnd waits for. PUT
    // and POST carry a fixed four-byte body.
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (method == "PUT" || method == "POST")
        request += "Content-Length: 4\r\n\r\nXXXX";
    else
        request += "\r\n";
    std::string response;
    int ok = SendAll(fd, request.data(), request.size()) && ReadToEnd(fd, response);
    close(fd);
    int status = 0;
    // For "HTTP/1.1 404 Not Found", %*s skips "1.1" and status becomes 404. A failed send or read,
    // or an unparseable status line, gives 0.
    if (!ok || std::sscanf(response.c_str(), "HTTP/%*s %d", &status) != 1) return 0;
    size_t end = response.find("\r\n\r\n");
    // The body is everything after the first blank line; with no blank line it stays empty.
    if (end != std::string::npos) body = response.substr(end + 4);
    return status;
}

int StoredTable::Load(const std::string &path) {
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    // Only a file of exactly kProbFileBytes is taken. The header sits at offset 0, baseline
    // follows it and current starts at kCurrentOffset; each block is kAccumBytes copied into
    // kRecords records.
    if (bytes.size() != kProbFileBytes) return 0;
    std::memcpy(&header, bytes.data(), sizeof header);
    baseline.resize(kRecords);
    current.resize(kRecords);
    std::memcpy(baseline.data(), bytes.data() + sizeof header, kAccumBytes);
    std::memcpy(current.data(), bytes.data() + kCurrentOffset, kAccumBytes);
    return 1;
}

void WriteTable(const std::string &path, const char *user, int epoch, int stepsSinceDelta) {
    // The file is the full table size, all zero apart from the header fields set below. snprintf
    // cuts user to fit UserName with its terminator.
    std::vector<unsigned char> bytes(kProbFileBytes, 0);
    TableHeader h{};
    std::memcpy(h.Tag, kProbTableTag, sizeof kProbTableTag);
    h.DisplayOptions = kDefaultDisplayOptions;
    h.EpochNumber = epoch;
    h.StepsSinceDelta = stepsSinceDelta;
    std::snprintf(h.UserName, sizeof h.UserName, "%s", user);
    std::memcpy(bytes.data(), &h, sizeof h);
    WriteWholeFile(path, bytes);
}

void ClearLastTransferTime(const std::string &path) {
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    // Files shorter than a header are left untouched. Otherwise only the LastTransferTime field is
    // set to 0.0 and the rest of the bytes are written back unchanged.
    if (bytes.size() < sizeof(TableHeader)) return;
    double never = 0;
    std::memcpy(bytes.data() + offsetof(TableHeader, LastTransferTime), &never, sizeof never);
    WriteWholeFile(path, bytes);
}

std::vector<std::string> CopyEnvironmentIn(const std::string &dataDir, const std::string &masterDir,
                                           const std::string &ftpHost, const std::string &webHost) {
    // The run directory is created with owner-only permissions (0700, replacing any others) before
    // the environment is built. dataDir is passed twice to CopyEnvironment.
    std::filesystem::create_directories(dataDir + "/run");
    std::filesystem::permissions(dataDir + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return CopyEnvironment(dataDir, masterDir, dataDir, ftpHost, webHost);
}
