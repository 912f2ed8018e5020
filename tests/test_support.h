// Shared test fixtures: a private temporary directory that holds the master
// directory, the data directory and the log file of a test.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/brelto-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

inline std::vector<unsigned char> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Runs a shell command; result: its exit status (-1 when it did not exit),
// with its standard output and standard error in `out`.
int RunCommand(const std::string &command, std::string &out);

// Points the master directory, the data directory and the log file of the
// process into a fresh temporary directory ("master/" and "data/" inside it)
// and resets the run state and the table for each test.
struct TableSandbox {
    TempDir root;
    std::string master, data, log;
    TableSandbox();
    ~TableSandbox();
};
