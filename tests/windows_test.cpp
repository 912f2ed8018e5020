// The Windows build run under Wine: the same table bit for bit as the Linux
// build, and the registry value a start leaves. Runs when build/windows
// holds the cross-compiled programs (scripts/build-windows);
// BRELTO_WINDOWS_TESTS=1 makes their absence a failure, =0 skips them.
#include "tests/test_support.h"
#include "tests/wine_support.h"
#include "tests/xvfb_fixture.h"
#include <gtest/gtest.h>
#include "engine/probtable.h"
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {
// Starts a Windows program on a virtual display, in the background, with
// its data, log and master directory in `dir` and the project's servers
// out of reach at once (a refused port), so that its exchanges fail fast.
// The Wine command goes through a script: its lock and retry need a shell.
int StartOnDisplay(BackgroundCommand &program, const VirtualDisplay &display, const TempDir &dir,
                   const std::string &command) {
    const std::string script = dir / "run.sh";
    const std::string text = Wine(command, Server::Own);
    WriteWholeFile(script, std::vector<unsigned char>(text.begin(), text.end()));
    return program.Start(display.Env() + "BRELTO_DATA_DIR='Z:" + dir.path.string() +
                         "' BRELTO_LOG_FILE='Z:" + (dir / "TEST.TXT") +
                         "' BRELTO_MASTER_DIR='Z:" + (dir / "none") +
                         "' BRELTO_WEB_HOST=127.0.0.1:1 BRELTO_FTP_HOST=127.0.0.1:1 sh " + script);
}

// A Wine command run on a virtual display.
std::string OnDisplay(const VirtualDisplay &display, const std::string &command) {
    return "export " + display.Env() + "; " + command;
}

// The number of colours in a picture of a window; 0 when none was taken.
int Colours(const VirtualDisplay &display, const std::string &window, const std::string &file) {
    std::string out;
    if (display.Run("import -window " + window + " " + file, out) != 0) return 0;
    if (RunCommand("identify -format '%k' " + file, out) != 0) return 0;
    return std::atoi(out.c_str());
}

// Waits until a window shows the status display (its panels draw text,
// grids and the surface in many colours; the first ticks are black).
bool ShowsTheFrame(const VirtualDisplay &display, const std::string &window,
                   const std::string &file) {
    for (int i = 0; i < 60; i++) {
        if (Colours(display, window, file) >= 16) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// A table of the Linux build with 200 samples, as a copy under test starts
// from; its header asks for an epoch (a fresh table), so the copy tries an
// exchange at once.
void MakeTable(const std::string &path) {
    std::string out;
    ASSERT_EQ(
        RunCommand(std::string(BRELTO_TOOL_PATH) + " steps --n 200 --type 1 --seed 7 --out " + path,
                   out),
        0)
        << out;
    ASSERT_EQ(StoredSamples(path), 200);
}

#define REQUIRE_WINDOWS()                                                                          \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!WindowsReady(why)) GTEST_SKIP() << why;                                               \
    } while (0)

// A virtual display and a directory holding a table a copy starts from.
class WindowsOnDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_WINDOWS();
        ASSERT_TRUE(display.Start());
        MakeTable(table);
    }
    VirtualDisplay display;
    TempDir dir;
    const std::string table = dir / "PROBTBL.DAT";
};
} // namespace

// The engine's samples and totals must not depend on the system: the same
// seed gives the same lines and the same hash under Windows, for every
// calculation type and from the almost-certain records too.
TEST(WindowsBuild, StepsMatchTheLinuxBuildBitForBit) {
    REQUIRE_WINDOWS();
    const char *runs[] = {"--seed 1 --n 40 --type 0", "--seed 99 --n 40 --type 1",
                          "--seed 7 --n 40 --type 2", "--seed 12345 --n 40 --type 3",
                          "--seed 5 --n 40 --type 0 --almost-certain"};
    for (const char *args : runs) {
        SCOPED_TRACE(args);
        std::string linux, windows;
        ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " steps " + args, linux), 0) << linux;
        ASSERT_EQ(RunCommand(Wine(std::string("brelto-tool.exe steps ") + args), windows), 0)
            << windows;
        ASSERT_NE(linux.find("fnv1a64 "), std::string::npos) << linux;
        EXPECT_EQ(windows, linux);
    }
}

// The step's helper threads sleep and wake thousands of times a step; with
// more of them than there are cores every wake-up counts, and one slept
// through hangs the run (given up after a minute: status 124).
TEST(WindowsBuild, ManyHelperThreadsNeverHang) {
    REQUIRE_WINDOWS();
    for (int seed = 1; seed <= 6; seed++) {
        std::string out;
        EXPECT_EQ(RunCommand(Wine("brelto-tool.exe steps --n 300 --type 1 --threads 8 --seed " +
                                      std::to_string(seed),
                                  Server::Once),
                             out),
                  0)
            << "seed " << seed << "\n"
            << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    }
}

// A table written by the Windows build loads in the Linux build and goes on
// to the same totals: the file format is the same on both systems.
TEST(WindowsBuild, TablesMoveBetweenTheSystems) {
    REQUIRE_WINDOWS();
    TempDir dir;
    std::string out, linux, windows;
    // Windows writes the table; Linux continues it; Linux also runs both halves.
    const std::string table = (dir / "PROBTBL.DAT");
    ASSERT_EQ(
        RunCommand(Wine("brelto-tool.exe steps --seed 3 --n 15 --type 2 --out 'Z:" + table + "'"),
                   out),
        0)
        << out;
    ASSERT_EQ(
        RunCommand(std::string(BRELTO_TOOL_PATH) + " steps --seed 4 --n 15 --type 2 --in " + table,
                   windows),
        0)
        << windows;
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " steps --seed 3 --n 15 --type 2 --out " +
                             (dir / "linux.dat"),
                         out),
              0)
        << out;
    EXPECT_EQ(ReadWholeFile(table), ReadWholeFile(dir / "linux.dat"));
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " steps --seed 4 --n 15 --type 2 --in " +
                             (dir / "linux.dat"),
                         linux),
              0)
        << linux;
    EXPECT_EQ(windows, linux);
}

// Every start records where the program lives, under the program's key,
// even one that only hands a request on (-x with no copy running ends at
// once).
TEST(WindowsBuild, AStartRecordsTheProgramPathInTheRegistry) {
    REQUIRE_WINDOWS();
    std::string out;
    RunCommand(Wine("reg delete 'HKCU\\Software\\Kestrov\\Brelto' /f"), out);
    ASSERT_EQ(RunCommand(Wine("brelto.scr -x"), out), 0) << out;
    ASSERT_EQ(RunCommand(Wine("reg query 'HKCU\\Software\\Kestrov\\Brelto' /ve"), out), 0) << out;
    EXPECT_NE(out.find("REG_SZ"), std::string::npos) << out;
    EXPECT_NE(out.find("brelto.scr"), std::string::npos) << out;
    EXPECT_EQ(out.find("-x"), std::string::npos) << out; // the path alone, no options
}

// brelto.scr /c under a virtual display: dialog 2003 opens with its
// caption, Escape cancels it, and the run ends normally with the table's
// header written.
TEST(WindowsBuild, ConfigureShowsTheDialogUnderWine) {
    REQUIRE_WINDOWS();
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    TempDir dir;
    const std::string script = dir / "configure.sh";
    const std::string text = Wine("brelto.scr /c", Server::Own);
    WriteWholeFile(script, std::vector<unsigned char>(text.begin(), text.end()));
    // Wine commands of other tests go first (and a hung one is retried):
    // the window may take a few minutes.
    BackgroundCommand program;
    ASSERT_TRUE(program.Start(display.Env() + "BRELTO_DATA_DIR='Z:" + dir.path.string() + "' sh " +
                              script));
    const std::string window = display.WaitForWindow("Brelto - Version 2.04", 200000);
    ASSERT_FALSE(window.empty()) << program.Output();
    ASSERT_EQ(display.Keys(window, "Escape"), 0);
    EXPECT_EQ(program.Wait(30000), 0) << program.Output();
    EXPECT_TRUE(std::filesystem::exists(dir / "PROBTBL.DAT"));
}

// brelto.scr /s under a virtual display: the full-screen "Saver" window
// shows the status display, goes on through a failed exchange (its notice
// must not take the activation: losing it ends a saver), ends on a key and
// saves the table with the work it did.
TEST_F(WindowsOnDisplay, ScreenSaverShowsTheFrameAndEndsOnAKey) {
    const double before = StoredLastTransferTime(table);
    BackgroundCommand program;
    ASSERT_TRUE(StartOnDisplay(program, display, dir, "brelto.scr /s"));
    const std::string window = display.WaitForWindow("Saver", 200000);
    ASSERT_FALSE(window.empty()) << program.Output();
    EXPECT_TRUE(ShowsTheFrame(display, window, dir / "saver.png"));
    // The exchange runs at once under its notice; the saver outlives it.
    display.WaitForWindow("Transferring Data", 10000);
    for (int i = 0; i < 300 && !display.WaitForWindow("Transferring Data", 0).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_FALSE(display.WaitForWindow("Saver", 0).empty()) << "ended by itself";
    ASSERT_EQ(display.Keys(window, "space"), 0);
    EXPECT_EQ(program.Wait(30000), 0) << program.Output();
    EXPECT_GT(StoredSamples(table), 200);
    EXPECT_GT(StoredLastTransferTime(table), before); // the exchange was tried
}

// brelto.scr with no option under a virtual display: the "Cribbage" window
// shows the status display and holds the system's own screen saver off; a
// second copy with -x ends it in order, the table saved and the screen-saver
// setting given back.
TEST_F(WindowsOnDisplay, BackgroundWindowShowsTheFrameAndEndsOnExit) {
    const std::string desktop = "'HKCU\\Control Panel\\Desktop' /v ScreenSaveActive";
    std::string out;
    ASSERT_EQ(RunCommand(Wine("reg add " + desktop + " /d 1 /f"), out), 0) << out;
    BackgroundCommand program;
    ASSERT_TRUE(StartOnDisplay(program, display, dir, "brelto.scr"));
    const std::string window = display.WaitForWindow("Cribbage", 200000);
    ASSERT_FALSE(window.empty()) << program.Output();
    EXPECT_TRUE(ShowsTheFrame(display, window, dir / "background.png"));
    ASSERT_EQ(RunCommand(OnDisplay(display, Wine("reg query " + desktop, Server::Joined)), out), 0)
        << out;
    EXPECT_NE(out.find("REG_SZ    0"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(OnDisplay(display, Wine("brelto.scr -x", Server::Joined)), out), 0) << out;
    EXPECT_EQ(program.Wait(30000), 0) << program.Output();
    EXPECT_GT(StoredSamples(table), 200);
    ASSERT_EQ(RunCommand(Wine("reg query " + desktop), out), 0) << out;
    EXPECT_NE(out.find("REG_SZ    1"), std::string::npos) << out;
}

// brelto.scr /a changes the saver password through the system's provider
// where there is one (none asks here) and ends with the table saved.
TEST(WindowsBuild, PasswordChangeEndsWithTheTableSaved) {
    REQUIRE_WINDOWS();
    TempDir dir;
    std::string out;
    ASSERT_EQ(
        RunCommand("export BRELTO_DATA_DIR='Z:" + dir.path.string() + "'; " + Wine("brelto.scr /a"),
                   out),
        0)
        << out;
    EXPECT_EQ(StoredSamples(dir / "PROBTBL.DAT"), 0);
}
