// Real servers on 127.0.0.1 for the exchange tests: the FTP server
// (pyftpdlib) and the HTTP server with its failure cases, both from
// tests/servers/, each on a free port, stopped by its process id; and a
// listener that accepts connections but never says a word.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct TestServer {
    pid_t pid = -1;
    int port = 0;
    int input = -1; // the server's standard input: it ends when this closes
    // Starts a script with /usr/bin/python3; 1 once it has told its port.
    int Start(const std::string &script, const std::vector<std::string> &args);
    void Stop();
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    TestServer() = default;
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;
    ~TestServer() { Stop(); }
};

// FTP accounts: "anonymous" and kUploadUser (default password) may list and
// read, and in incoming/ only upload and rename; "master"/"secret" may do
// everything; "reader"/"secret" may read but never delete. In
// incoming/norename/ uploads work but renames fail; in norename/ the master
// may store and delete but not rename. `hostile` adds names with
// path separators, "." and ".." to every name listing; `drip` moves every
// download and upload (not the listings) at about 2 bytes a second.
int StartFtpServer(TestServer &server, const std::string &root, bool hostile = false,
                   bool drip = false);
// Serves the files under root, and the cases under /fail/ (see
// tests/servers/http_server.py).
int StartHttpServer(TestServer &server, const std::string &root);

// Accepts TCP connections (the kernel does) and never answers.
struct SilentListener {
    int fd = -1;
    int port = 0;
    SilentListener();
    ~SilentListener();
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
};

// An address held bound but not listening: connections are refused.
struct RefusingAddress {
    int fd = -1;
    int port = 0;
    RefusingAddress();
    ~RefusingAddress();
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Short limits for the tests, restored afterwards.
struct FastNetworkLimits {
    long connect, speed, seconds;
    FastNetworkLimits();
    ~FastNetworkLimits();
};

// A short overall limit for every transfer (a base of `baseMs`, the size at
// the usual rate), with the slow-transfer limit left as it is, so that a
// drip, which that one lets through, meets this one. Restored afterwards.
struct ShortTransferLimit {
    long base;
    explicit ShortTransferLimit(long baseMs);
    ~ShortTransferLimit();
};
