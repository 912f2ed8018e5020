// Shared test fixtures: a private temporary directory that holds the master
// directory, the data directory and the log file of a test.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A fresh directory /tmp/brelto-test-<owner>-XXXXXX, where the owner is the
// test process that ctest started (death-test children share their
// parent's), so that the owner can remove what a child left behind.
std::string TestDirectoryPrefix();
// Removes every directory of this test run (tests/test_main.cpp).
void RemoveTestDirectories();

// Set in a death-test child: a process that replays the test up to its
// dying statement (tests/test_main.cpp).
extern bool InDeathTestChild;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = TestDirectoryPrefix() + "XXXXXX";
        path = mkdtemp(pattern.data());
    }
    // A directory named for the running test and the order of creation, so
    // that a death-test child, replaying the test, works in its parent's
    // directory and the parent sees what the dying statement left there.
    struct Shared {};
    explicit TempDir(Shared);
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

inline std::vector<unsigned char> ReadWholeFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path &path,
                           const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Runs a shell command; result: its exit status (-1 when it did not exit),
// with its standard output and standard error in `out`.
int RunCommand(const std::string &command, std::string &out);

// Points the master directory, the data directory and the log file of the
// process into a fresh temporary directory ("master/" and "data/" inside it)
// and resets the run state and the table for each test. The directory is a
// shared one (TempDir::Shared): death tests' children save and log into it.
struct TableSandbox {
    TempDir root;
    std::string master, data, log;
    TableSandbox();
    ~TableSandbox();
};

// n bytes of a fixed pattern that differs with the seed (test payloads).
std::vector<unsigned char> PatternBytes(size_t n, int seed);
// The characters of a C string as bytes (no terminator).
std::vector<unsigned char> TextBytes(const char *s);
// The total sample count of the current records of a stored PROBTBL.DAT;
// -1 when the file does not have a table's size.
long StoredSamples(const std::string &path);
// The last transfer time in a table file's header (0 when there is none).
double StoredLastTransferTime(const std::string &path);

// The environment of a copy computing in `data` against the given master
// directory and servers, with its log, runtime (home/run), settings
// (home/config) and home directory under `home`.
std::vector<std::string> CopyEnvironment(const std::string &data, const std::string &master,
                                         const std::string &home, const std::string &ftpHost,
                                         const std::string &webHost);

// The brelto program run as a child process with a clean environment (the
// given variables plus PATH, DBUS_SESSION_BUS_ADDRESS=disabled:,
// NO_AT_BRIDGE=1 and the sanitizers' options), its standard output and
// standard error on one pipe. Every wait is bounded; a child still running
// when the object goes is killed and reaped.
struct ProgramProcess {
    int pid = -1;
    int out = -1;       // read end of its output
    std::string output; // what it has written so far
    // Runs the program through this command (an absolute path and its
    // arguments), as in "/usr/bin/setpriv --reuid=... -- program args".
    std::vector<std::string> launcher;
    ~ProgramProcess();
    // Result 1 when the program started.
    int Start(const std::vector<std::string> &args, const std::vector<std::string> &env);
    // Reads until the output holds `text` at or after offset `from`; 0 at
    // end of output or after `seconds`.
    int WaitForOutput(const std::string &text, double seconds = 60, size_t from = 0);
    // Sends a signal; result 1 when it was delivered.
    int Signal(int sig);
    // 1 while the program runs (an ended one is reaped, its status kept for Wait).
    int Running();
    // Stops reading its output: the program writes on into a closed pipe.
    void CloseOutput();
    // Reads the output to its end and reaps the program. Result: its exit
    // status, 128 + the signal that ended it, or -1 when it was still running
    // after `seconds` (it is then killed) or had been reaped already.
    int Wait(double seconds = 60);
    // SIGTERM, then Wait.
    int Stop(double seconds = 60);

  private:
    int ended = -1; // the status Running found
};
