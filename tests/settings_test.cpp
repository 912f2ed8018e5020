// The settings file and the command line's long words.
#include "platform/settings.h"
#include "shell/loop.h"
#include "shell/startup.h"
#include "tests/test_support.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Each test gets its own XDG_CONFIG_HOME inside a fresh TempDir, so the settings file is
// dir/brelto/settings.ini. TearDown unsets the variable instead of restoring an earlier value.
struct SettingsTest : ::testing::Test {
    TempDir dir;
    std::string file() { return dir / "brelto/settings.ini"; }
    void SetUp() override { setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    // Creates the brelto directory before writing, so the file has somewhere to go.
    void Write(const std::string &text) {
        std::filesystem::create_directories(dir / "brelto");
        WriteWholeFile(file(), {text.begin(), text.end()});
    }
    std::string Read() {
        auto bytes = ReadWholeFile(file());
        return std::string(bytes.begin(), bytes.end());
    }
};
} // namespace

TEST_F(SettingsTest, ProgramPathWrittenAndRewrittenKeepingTheRest) {
    // With no file yet, WriteProgramPath creates it with only the program section and its "@"
    // line.
    WriteProgramPath("/opt/brelto/brelto");
    EXPECT_EQ(Read(), "[Software\\Kestrov\\Brelto]\n@=/opt/brelto/brelto\n");

    // An earlier section, a blank line and another key in the program section must all survive the
    // rewrite; only the "@" line changes.
    Write("[Software\\Microsoft\\Windows\\CurrentVersion\\Screen Savers]\n"
          "Mouse Threshold=9\n\n"
          "[Software\\Kestrov\\Brelto]\n"
          "Ticks Per Second=20\n"
          "@=/old/place/brelto\n");
    WriteProgramPath("/new place/brelto");
    EXPECT_EQ(Read(), "[Software\\Microsoft\\Windows\\CurrentVersion\\Screen Savers]\n"
                      "Mouse Threshold=9\n\n"
                      "[Software\\Kestrov\\Brelto]\n"
                      "Ticks Per Second=20\n"
                      "@=/new place/brelto\n");
    // The other section is still readable after the rewrite, with its own value 9.
    int v = 0;
    EXPECT_EQ(ReadSettingInteger(kSaverKey, kMouseThresholdName, &v), 1);
    EXPECT_EQ(v, 9);
}

TEST_F(SettingsTest, ValuesReadWithTheirDefaults) {
    struct Case {
        const char *text; // the value's line, or none
        int found, value; // value read, default 5 when absent or malformed
    } cases[] = {
        {nullptr, 0, 5},
        {"Mouse Threshold=12", 1, 12},
        {"  Mouse Threshold =  -3 ", 1, -3},
        {"Mouse Threshold=", 0, 5},
        {"Mouse Threshold=12px", 0, 5},
        {"Mouse Threshold=99999999999", 0, 5},
        {"Mouse Thresholds=7", 0, 5},
    };
    for (const Case &c : cases) {
        // Each case rewrites the whole file. Password Delay comes before the tested line, and an
        // [Other] section that also holds Mouse Threshold=44 comes after it, so a match taken from
        // the wrong section would show up as 44.
        std::string text = "[Software\\Microsoft\\Windows\\CurrentVersion\\Screen Savers]\n"
                           "Password Delay=15\n";
        if (c.text) text += std::string(c.text) + "\n";
        text += "[Other]\nMouse Threshold=44\n";
        Write(text);
        // v starts at 5 and must still be 5 whenever found is 0, so a failed read leaves the
        // output untouched.
        int v = 5;
        EXPECT_EQ(ReadSettingInteger(kSaverKey, kMouseThresholdName, &v), c.found)
            << (c.text ? c.text : "none");
        EXPECT_EQ(v, c.value) << (c.text ? c.text : "none");
    }
    int delay = 0;
    EXPECT_EQ(ReadSettingInteger(kSaverKey, kPasswordDelayName, &delay), 1);
    EXPECT_EQ(delay, 15);
    // From these cases, 1 and 60 are kept, while 0 and 61 fall back to 10.
    EXPECT_EQ(ValidTicksPerSecond(60), 60);
    EXPECT_EQ(ValidTicksPerSecond(1), 1);
    EXPECT_EQ(ValidTicksPerSecond(0), 10);
    EXPECT_EQ(ValidTicksPerSecond(61), 10);
}

// A plain file named brelto occupies the directory's place, so nothing can be stored there. The
// write stays silent, the read returns 0 with v unchanged, and the file keeps its single byte.
TEST_F(SettingsTest, UnwritableStoreIsSilent) {
    // The configuration directory's place is taken by a plain file.
    WriteWholeFile(dir / "brelto", {'x'});
    WriteProgramPath("/opt/brelto/brelto");
    int v = 5;
    EXPECT_EQ(ReadSettingInteger(kProgramKey, "@", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ReadWholeFile(dir / "brelto").size(), 1u);
}

// A result of -1 means parsing goes on with the remaining words kept in argv. A result of 0 means
// help or version text was printed to stdout. A result of 2 means a syntax error, reported on
// stderr with "Syntax:".
TEST(LongOptions, HelpVersionRefusalsAndHostArguments) {
    struct Case {
        std::vector<std::string> args;
        int result;
        std::vector<std::string> kept;
        int root;
        unsigned long windowId;
        int headless;
    } cases[] = {
        {{"-s", "/c:12"}, -1, {"-s", "/c:12"}, 0, 0, 0},
        {{"--help", "-b"}, 0, {}, 0, 0, 0},
        {{"-b", "--version"}, 0, {}, 0, 0, 0},
        {{"--verbose"}, 2, {}, 0, 0, 0},
        {{"--"}, 2, {}, 0, 0, 0},
        {{"-root", "-s"}, -1, {"-s"}, 1, 0, 0},
        {{"--root"}, -1, {}, 1, 0, 0},
        {{"-window-id", "0x2a", "-s"}, -1, {"-s"}, 0, 42, 0},
        {{"--headless", "-1"}, -1, {"-1"}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        // These globals are reset before every case, because each case checks that they stay 0
        // unless their option is given.
        HostRootWindow = 0;
        HostWindowId = 0;
        HeadlessRequested = 0;
        std::vector<std::string> words = {"brelto"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // argc includes the program name. TakeLongOptions takes its words out of argc and argv in
        // place: "-window-id 0x2a -s" leaves argc 2 and argv {brelto, -s, nullptr}.
        int argc = (int)words.size();
        // Both streams are captured so help and error text can be checked and kept out of the test
        // log.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = TakeLongOptions(&argc, argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string name = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(result, c.result) << name;
        if (result == 2) {
            EXPECT_NE(err.find("Syntax:"), std::string::npos) << name;
        }
        if (result == 0) {
            EXPECT_FALSE(out.empty()) << name;
        }
        // argv and the globals are checked only when parsing goes on.
        if (result != -1) continue;
        std::vector<std::string> kept(argv.begin() + 1, argv.begin() + argc);
        EXPECT_EQ(kept, c.kept) << name;
        EXPECT_EQ(argv[argc], nullptr);
        EXPECT_EQ(HostRootWindow, c.root) << name;
        EXPECT_EQ(HostWindowId, c.windowId) << name;
        EXPECT_EQ(HeadlessRequested, c.headless) << name;
    }
    // Cleared again so no later test inherits the last case's flags.
    HeadlessRequested = 0;
    HostRootWindow = 0;
    HostWindowId = 0;
}
