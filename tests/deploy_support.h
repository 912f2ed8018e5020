// A master's servers as deploy/setup-master sets them up under a prefix
// (proftpd and nginx on free ports of 127.0.0.1), and two small clients that
// speak FTP and HTTP command by command, so that tests can see every reply
// the servers give.
#pragma once
#include "engine/probtable.h"
#include "tests/test_support.h"
#include <string>
#include <sys/types.h>
#include <vector>

struct DeployedServers {
    TempDir root;
    std::string prefix;   // root/deploy: everything setup-master writes
    std::string master;   // the master directory (ftpbrel.txt, PROBTBL.DAT)
    std::string incoming; // the anonymous drop on disk
    std::string epochDir; // the directory the web server publishes
    int ftpPort = 0, httpPort = 0;
    std::string password; // the master's FTP login, from ftpbrel.txt
    std::string output;   // what the last setup-master run printed
    // Runs setup-master --prefix; 1 when both servers answer.
    int Start();
    // Stops what Start started (setup-master --stop).
    void Stop();
    // Ends one server by its process id, leaving the other running.
    void StopFtp();
    void StopWeb();
    std::string FtpHost() const { return "127.0.0.1:" + std::to_string(ftpPort); }
    std::string WebHost() const { return "127.0.0.1:" + std::to_string(httpPort); }
    ~DeployedServers() { Stop(); }
};

// The maximum per-file upload size the FTP configuration sets for the
// anonymous drop (0 when it cannot be read from deploy/setup-master).
long ConfiguredUploadLimit();

// One FTP control connection. Every call returns the server's final reply
// code (0 when the connection failed or timed out).
struct FtpControl {
    int fd = -1;
    std::string reply; // text of the last reply
    int Connect(int port);
    int Command(const std::string &line);
    int Login(const std::string &user, const std::string &password);
    // STOR of `bytes`: the code that refused the command, or the code that
    // ended the transfer.
    int Store(const std::string &name, const std::vector<unsigned char> &bytes);
    // RETR, LIST, NLST, MLSD and the like: the data in `data`.
    int Fetch(const std::string &command, std::string &data);
    ~FtpControl();

  private:
    std::string pending;
    int ReadReply();
    int OpenData(int &dataFd);
};

// One HTTP/1.0 request to 127.0.0.1:port; the status code (0 on failure)
// and the body.
int HttpRequest(int port, const std::string &method, const std::string &path, std::string &body);

// A PROBTBL.DAT as the program saved it.
struct StoredTable {
    TableHeader header{};
    std::vector<AccumRecord> baseline, current;
    int Load(const std::string &path); // 1 when the file has a table's size
};
// An empty table for a copy with the given name and counters.
void WriteTable(const std::string &path, const char *user, int epoch, int stepsSinceDelta);
// Lets the next start transfer at once (the gate holds transfers an hour).
void ClearLastTransferTime(const std::string &path);

// The environment of a copy computing in dataDir, with its own log, runtime
// (made here) and settings directories under dataDir, against the given
// servers.
std::vector<std::string> CopyEnvironmentIn(const std::string &dataDir, const std::string &masterDir,
                                           const std::string &ftpHost, const std::string &webHost);
