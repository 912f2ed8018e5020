// The engine's signature: a fixed seed must give the same samples and the
// same totals on every build.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Runs the built tool through the shell and collects its stdout lines without their trailing
// newlines. A line longer than 511 bytes comes back as several entries. A nonzero exit status
// fails the test.
std::vector<std::string> RunTool(const std::string &args) {
    std::string command = std::string(BRELTO_TOOL_PATH) + " " + args;
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(pclose(p), 0);
    return lines;
}
} // namespace

TEST(SignatureTest, Seed12345Type0) {
    auto lines = RunTool("steps --seed 12345 --n 200 --type 0");
    // 200 sample lines followed by one hash line.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[0], "1 120 120 0.5 1");
    EXPECT_EQ(lines[1], "2 120 119 0.5 1");
    EXPECT_EQ(lines[2], "3 119 120 1 1");
    EXPECT_EQ(lines[3], "4 120 118 1 1");
    EXPECT_EQ(lines[4], "5 119 119 0.61546310131058346 1");
    EXPECT_EQ(lines[200], "fnv1a64 73ee5ccb16f7126a");
}
