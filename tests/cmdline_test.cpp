// Command line: program path, data directory, option scan and usage text.
#include "shell/cmdline.h"
#include "platform/runstate.h"
#include "tests/test_support.h"
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
std::string Extracted(const char *raw) {
    char text[256];
    std::snprintf(text, sizeof text, "%s", raw);
    ExtractProgramPath(text);
    return text;
}
} // namespace

TEST(CommandLine, ExtractProgramPath) {
    struct Case {
        const char *raw, *path;
    } cases[] = {
        {"/opt/brelto/brelto -s", "/opt/brelto/brelto"},
        {"\"/opt/my progs/brelto\" -p 5", "/opt/my progs/brelto"},
        {"\"\"/opt/brelto\"\" /s", "/opt/brelto"}, // runs of quotes collapse
        {"/opt/my progs/brelto", "/opt/my"},       // unquoted blank ends the name
        {"\"/opt/x\"", "/opt/x"},
        {"\"", "\""},
        {"", ""},
        {"ab//c", "ab/c"}, // a doubled separator after the drive part
    };
    for (const Case &c : cases)
        EXPECT_EQ(Extracted(c.raw), c.path) << c.raw;
}

TEST(CommandLine, FindArgumentStart) {
    EXPECT_EQ(FindArgumentStart("/a/b -s"), 4);
    EXPECT_EQ(FindArgumentStart("\"/a b/c\" -s"), 8);
    EXPECT_EQ(FindArgumentStart("/a/b"), -1);
}

TEST(CommandLine, DataDirectoryRule) {
    ResetRunState();
    std::strcpy(DataDir, "/opt/brelto/brelto");
    DeriveDataDirectory();
    EXPECT_STREQ(DataDir, "/opt/brelto");

    // A program at the root gives the bare root: files become "/PROBTBL.DAT".
    std::strcpy(DataDir, "/brelto");
    DeriveDataDirectory();
    EXPECT_STREQ(DataDir, "");

    // No separator at all: the current directory.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::strcpy(DataDir, "brelto");
    DeriveDataDirectory();
    EXPECT_STREQ(DataDir, std::strcmp(cwd, "/") == 0 ? "" : cwd);
}

TEST(CommandLine, DataDirectoryOverrides) {
    TempDir home;
    ResetRunState();
    setenv("BRELTO_DATA_DIR", (home / "forced/").c_str(), 1);
    std::strcpy(DataDir, "/opt/brelto");
    ApplyDataDirectoryOverrides();
    EXPECT_EQ(std::string(DataDir), home / "forced");

    // An installed, unwritable program directory falls back to the user's data directory.
    unsetenv("BRELTO_DATA_DIR");
    setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    std::strcpy(DataDir, "/proc/self");
    ApplyDataDirectoryOverrides();
    EXPECT_EQ(std::string(DataDir), home / "brelto");
    EXPECT_TRUE(std::filesystem::is_directory(home / "brelto"));
    unsetenv("XDG_DATA_HOME");
}

TEST(CommandLine, OptionScan) {
    struct Case {
        const char *raw;
        int windowMode, preview, configure, password, dariType, randomType;
    } cases[] = {
        {"/opt/brelto", 2, 0, 0, 0, 0, 1}, // no options: background
        {"/opt/brelto /s", 1, 0, 0, 0, 0, 1},
        {"/opt/brelto -S", 1, 0, 0, 0, 0, 1},
        {"/opt/brelto s", 1, 0, 0, 0, 0, 1},
        {"/opt/brelto -s -b", 2, 0, 0, 0, 0, 1},      // later letters win
        {"/opt/brelto /c:1234", 0, 0, 1234, 0, 3, 0}, // digits also pick the type
        {"/opt/brelto -p 1234", 0, 1234, 0, 0, 3, 0},
        {"/opt/brelto -l 77", 0, 77, 0, 0, 0, 1},
        {"/opt/brelto -c 0", 2, 0, 0, 0, 0, 1},      // handle 0 counts as absent
        {"/opt/brelto -c", 0, 0, -1, 0, 0, 1},       // no room for a number
        {"/opt/brelto -c:abc", 2, 0, -1, -1, 0, 1},  // unreadable; "abc" are letters too
        {"/opt/brelto -a  -42", 0, 0, 0, -42, 1, 0}, // "%d" skips further blanks
        {"/opt/brelto -3", 2, 0, 0, 0, 2, 0},
        {"/opt/brelto -3 -0", 2, 0, 0, 0, 2, 1},
        {"\"/opt/my progs/brelto\" -p 5", 0, 5, 0, 0, 0, 1},
        {"/opt/brelto x", 2, 0, 0, 0, 0, 1}, // exit request alone
        {"/opt/brelto -", 2, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        ResetRunState();
        ScanOptions(c.raw);
        EXPECT_EQ(WindowMode, c.windowMode) << c.raw;
        EXPECT_EQ(PreviewHandle, c.preview) << c.raw;
        EXPECT_EQ(ConfigureHandle, c.configure) << c.raw;
        EXPECT_EQ(PasswordHandle, c.password) << c.raw;
        EXPECT_EQ(DariType, c.dariType) << c.raw;
        EXPECT_EQ(RandomDariType, c.randomType) << c.raw;
    }
}

TEST(CommandLine, FlagLetters) {
    ResetRunState();
    EXPECT_EQ(RedrawRequest, 1); // the first drawn tick builds the frame
    EXPECT_EQ(RandomDariType, 1);
    ScanOptions("/opt/brelto -d -e -o -r -t -x");
    EXPECT_EQ(DeltaDue, 1);
    EXPECT_EQ(MasterMode, 0);
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(AlmostCertainFirst, 1);
    EXPECT_EQ(CheckMonotonicity, 1);
    EXPECT_EQ(TrayRequest, 1);
    EXPECT_EQ(ExitRequest, 1);
    ScanOptions("/opt/brelto -w");
    EXPECT_EQ(TrayRequest, 2);
}

TEST(CommandLine, UnquotedPathWithBlankScansItsTail) {
    // "/opt/my progs/brelto": the option text is "progs/brelto".
    ResetRunState();
    std::strcpy(DataDir, "/opt/my progs/brelto");
    ExtractProgramPath(DataDir);
    DeriveDataDirectory();
    EXPECT_STREQ(DataDir, "/opt");
    ScanOptions("/opt/my progs/brelto");
    EXPECT_EQ(PreviewHandle, -1); // P, then L of "brelto"
    EXPECT_EQ(CheckMonotonicity, 1);
    EXPECT_EQ(AlmostCertainFirst, 1);
    EXPECT_EQ(EpochDue, 1);
    EXPECT_EQ(TrayRequest, 1);
    EXPECT_EQ(WindowMode, 2); // S then B
}

TEST(CommandLine, UsageTextWordForWord) {
    TempDir dir; // the settings file goes there, not into the user's
    std::string cmd =
        "XDG_CONFIG_HOME=" + dir.path.string() + " " BRELTO_PROGRAM_PATH " -? 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, std::string(UsageText) + "\n");
    EXPECT_EQ(out.rfind("Brelto Screen Saver\n", 0), 0u);
    EXPECT_NE(out.find("\n                [-o | -r] [-t | -w] [-0 | -1 | -2 | -3 | -4] \n"),
              std::string::npos);
    EXPECT_NE(out.find("\n  xxxx is a hexadecimal window handle.  It is always optional.\n"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("Specifying no parameters is equivalent to -b.\n"));
}

TEST(CommandLine, UsageTextLineByLine) {
    // Written out here on its own, not taken from the program's text: every
    // line but the version line's wording, blanks and line ends included.
    const char *const lines[] = {
        "Brelto Screen Saver",
        nullptr, // the version line: only "2.02" is fixed
        "",
        "Syntax:  BRELTO [-a xxxx | -b | -c xxxx | -l xxxx | -p xxxx | -s | -x] [-d] [-e]",
        "                [-o | -r] [-t | -w] [-0 | -1 | -2 | -3 | -4] ",
        "",
        "-a xxxx changes the screen saver password using xxxx as the parent window.",
        "-b runs in background (non-screen saver) mode.  Use Alt-F4 to terminate.",
        "-c xxxx displays the configuration dialog using xxxx as the parent window.",
        "-l xxxx is identical to -p xxxx.",
        "-p xxxx runs in preview mode in window xxxx.",
        "-s runs in screen saver mode.",
        "-x requests that a running copy of the program exit.",
        "  xxxx is a hexadecimal window handle.  It is always optional.",
        "",
        "-d immediately outputs a delta file.",
        "",
        "-e immediately reads an epoch file (or writes a file if in master mode).",
        "",
        "-o changes the calculation order, working on almost-certain cases first.",
        "-r checks the monoticity of the data.",
        "",
        "-t starts or changes the program to a minimized on the system tray.",
        "-w starts or changes the program to a maximized window.",
        "",
        "-0 uses a random calculation type.  This is the default.",
        "-1 only calculates win percentage.",
        "-2 only calculates game points.",
        "-3 only calculates 1 and 2 earnings.",
        "-4 only calculates spread points.",
        "",
        "Specifying no parameters is equivalent to -b.",
    };
    std::string text = UsageText;
    EXPECT_NE(text.back(), '\n'); // the last line has no line feed
    std::vector<std::string> got;
    for (size_t from = 0;;) {
        size_t end = text.find('\n', from);
        got.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    ASSERT_EQ(got.size(), std::size(lines));
    for (size_t i = 0; i < got.size(); i++) {
        if (lines[i])
            EXPECT_EQ(got[i], lines[i]) << "line " << i + 1;
        else
            EXPECT_NE(got[i].find("2.02"), std::string::npos) << got[i];
    }
    EXPECT_STREQ(UsageCaption, "Brelto Screen Saver");
}
