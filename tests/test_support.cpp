// Test fixtures shared by the table, engine and exchange tests.
#include "tests/test_support.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

bool InDeathTestChild = false;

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

TableSandbox::~TableSandbox() {
    FreeProbTable();
    ResetRunState();
}

std::string TestDirectoryPrefix() {
    const char *owner = std::getenv("BRELTO_TEST_OWNER");
    return "/tmp/brelto-test-" + (owner && *owner ? std::string(owner) : std::to_string(getpid())) +
           "-";
}

void RemoveTestDirectories() {
    std::string prefix = TestDirectoryPrefix().substr(5); // after "/tmp/"
    std::error_code ec;
    std::vector<std::filesystem::path> mine;
    for (auto &e : std::filesystem::directory_iterator("/tmp", ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) mine.push_back(e.path());
    for (auto &p : mine) {
        // A test that ended early may have left a directory unwritable.
        namespace fs = std::filesystem;
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto &e : fs::recursive_directory_iterator(p, ec))
            if (e.is_directory(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(p, ec);
    }
}

int RunCommand(const std::string &command, std::string &out) {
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
