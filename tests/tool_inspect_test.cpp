// brelto-tool inspect on table files, run as a user would run it.
#include "engine/probtable.h"
#include "tests/test_support.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {
// Runs a shell command; returns its exit status and standard output.
int RunCommand(const std::string &command, std::string &out) {
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(ToolInspect, FreshTableFromTheProgram) {
    TempDir dir;
    std::string env = "BRELTO_DATA_DIR=" + dir.path.string() + " BRELTO_MASTER_DIR=" +
                      (dir / "none") + " BRELTO_LOG_FILE=" + (dir / "log") + " ";
    std::string out;
    ASSERT_EQ(RunCommand(env + BRELTO_PROGRAM_PATH " -c 1", out), 0);
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "PROBTBL.DAT"), out), 0);
    EXPECT_NE(out.find("display options        0x93F\n"), std::string::npos) << out;
    EXPECT_NE(out.find("epoch                  1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("type 3 (spread points): 0 positions with samples, 0 samples"),
              std::string::npos) << out;
}

TEST(ToolInspect, UnreadableFiles) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "missing"), out), 1);
    EXPECT_NE(out.find("cannot open"), std::string::npos);
    WriteWholeFile(dir / "junk", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "junk"), out), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1); // one line of reason
}
