// Test fixtures shared by the table, engine and exchange tests.
#include "tests/test_support.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include <cstdio>
#include <sys/wait.h>

TableSandbox::TableSandbox() {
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
