// The configuration dialog and the progress notice on a real X display
// (Xvfb), driven with xdotool: what brelto -c shows, what Done and Cancel
// leave in PROBTBL.DAT, and what happens without a display.
#include "engine/probtable.h"
#include "platform/window.h"
#include "tests/test_support.h"
#include "tests/xvfb_fixture.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;
constexpr int kWaitMs = 30000;
const char kCaption[] = "Brelto - Version 2.04";

struct DialogTest : ::testing::Test {
    VirtualDisplay display;
    TempDir dir;
    std::string data;
    void SetUp() override {
        data = dir / "data";
        fs::create_directories(data);
        fs::create_directories(dir / "home");
        ASSERT_TRUE(display.Start());
    }
    // Where the program keeps and looks for its files: all inside the test's directory.
    std::string Files() const {
        return "BRELTO_DATA_DIR=" + data + " BRELTO_MASTER_DIR=" + (dir / "nomaster") +
               " BRELTO_LOG_FILE=" + (dir / "log") + " HOME=" + (dir / "home") +
               " XDG_CONFIG_HOME=" + (dir / "config") + " XDG_DATA_HOME=" + (dir / "share") + " ";
    }
    std::string Table() const { return data + "/PROBTBL.DAT"; }
    // A table with some work in it, computed without a display.
    void Prepare() {
        std::string out;
        ASSERT_EQ(RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + Files() +
                                 "BRELTO_MAX_STEPS=3 " BRELTO_PROGRAM_PATH " -b -2",
                             out),
                  0)
            << out;
        ASSERT_EQ(ReadWholeFile(Table()).size(), kProbFileBytes);
    }
    // Starts brelto -c on the display; the dialog's window id.
    std::string OpenDialog(BackgroundCommand &program) {
        EXPECT_TRUE(program.Start(display.Env() + Files() + BRELTO_PROGRAM_PATH " -c"));
        std::string window = display.WaitForWindow(kCaption, kWaitMs);
        EXPECT_NE(window, "") << program.Output();
        return window;
    }
    // Runs brelto with `options` (and more variables in `env`) on the
    // display and types `keys` into its dialog; the exit status.
    int Configure(const std::string &options, const std::string &keys,
                  const std::string &env = "") {
        std::string out;
        int status = display.RunDialog(Files() + env + BRELTO_PROGRAM_PATH " " + options, kCaption,
                                       keys, out);
        EXPECT_EQ(status, 0) << out;
        return status;
    }
    uint32_t Options(const Bytes &table) {
        uint32_t v;
        std::memcpy(&v, table.data() + offsetof(TableHeader, DisplayOptions), 4);
        return v;
    }
};

// Width, height and number of colours of a window's picture on the display.
struct Picture {
    int width = 0, height = 0, colours = 0;
};
Picture Photograph(const VirtualDisplay &display, const std::string &window,
                   const std::string &file) {
    std::string out;
    Picture p;
    if (display.Run("import -window " + window + " " + file, out) != 0) return p;
    if (RunCommand("identify -format '%w %h %k' " + file, out) != 0) return p;
    std::sscanf(out.c_str(), "%d %d %d", &p.width, &p.height, &p.colours);
    return p;
}
} // namespace

TEST_F(DialogTest, ShowsTheDialogAndDoneStoresAToggledBox) {
    Prepare();
    Bytes before = ReadWholeFile(Table());
    BackgroundCommand program;
    std::string window = OpenDialog(program);
    ASSERT_NE(window, "");

    // Laid out in dialog units (214 x 252): a tall dialog, fully drawn. The
    // picture stays in the build directory for a look.
    Picture shot = Photograph(display, window, "configure-dialog.png");
    EXPECT_GT(shot.width, 214);
    EXPECT_GT(shot.height, 252);
    double ratio = (double)shot.width / shot.height;
    EXPECT_GT(ratio, 0.65);
    EXPECT_LT(ratio, 0.95);
    EXPECT_GT(shot.colours, 8);

    // Alt+B is "&Black"; Return presses the default button, "Done".
    EXPECT_EQ(display.Keys(window, "alt+b Return"), 0);
    ASSERT_EQ(program.Wait(kWaitMs), 0) << program.Output();
    Bytes after = ReadWholeFile(Table());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Options(after), Options(before) ^ 0x40);
    // The empty local directory was shown as the home directory, and Done
    // stores what was shown.
    const char *stored = (const char *)after.data() + offsetof(TableHeader, LocalDirectory);
    EXPECT_EQ(std::string(stored), dir / "home");
    // Nothing else changed: the work stays, the rest of the header too.
    for (Bytes *b : {&after, &before}) {
        std::memset(b->data() + offsetof(TableHeader, DisplayOptions), 0, 4);
        std::memset(b->data() + offsetof(TableHeader, LocalDirectory), 0, 128);
    }
    EXPECT_TRUE(after == before);
}

TEST_F(DialogTest, CancelLeavesTheTableAsItWas) {
    Prepare();
    Bytes before = ReadWholeFile(Table());
    BackgroundCommand program;
    std::string window = OpenDialog(program);
    ASSERT_NE(window, "");
    // Edits of every kind, then Escape, which is "Cancel".
    EXPECT_EQ(display.Keys(window, "a b c alt+b alt+v alt+o Escape"), 0);
    ASSERT_EQ(program.Wait(kWaitMs), 0) << program.Output();
    EXPECT_TRUE(ReadWholeFile(Table()) == before);
}

TEST_F(DialogTest, ConfigureWithBackgroundKeepsComputedWork) {
    // A table that exists already, so the exit save is not a full write by
    // itself. The owner 7 is no window on this display: the dialog opens
    // without one.
    ASSERT_EQ(Configure("-c 7", "Escape"), 0);
    ASSERT_EQ(StoredSamples(Table()), 0);
    std::string out;
    ASSERT_EQ(
        RunCommand("env -u DISPLAY " + Files() + "BRELTO_MAX_STEPS=1 " BRELTO_PROGRAM_PATH " -b -2",
                   out),
        0)
        << out;
    ASSERT_EQ(StoredSamples(Table()), 1);
    // The dialog first, then the computing; the exit save keeps the work.
    ASSERT_EQ(Configure("-c 7 -b -2", "Escape", "BRELTO_MAX_STEPS=3 "), 0);
    EXPECT_EQ(StoredSamples(Table()), 4);
}

TEST_F(DialogTest, WithoutADisplayNothingChanges) {
    for (bool withTable : {false, true}) {
        if (withTable) Prepare();
        std::map<std::string, Bytes> before;
        for (auto &e : fs::recursive_directory_iterator(dir.path))
            if (e.is_regular_file()) before[e.path()] = ReadWholeFile(e.path());
        std::string out;
        int status = RunCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY " + Files() + BRELTO_PROGRAM_PATH " -c", out);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("needs a display"), std::string::npos) << out;
        // Every start records the program's path in the settings file; the
        // table and everything else stay as they were.
        std::map<std::string, Bytes> after;
        for (auto &e : fs::recursive_directory_iterator(dir.path))
            if (e.is_regular_file()) after[e.path()] = ReadWholeFile(e.path());
        for (auto *files : {&before, &after})
            std::erase_if(*files,
                          [&](const auto &f) { return f.first.starts_with(dir / "config"); });
        EXPECT_TRUE(after == before) << "with table: " << withTable;
    }
}

TEST_F(DialogTest, ProgressNoticeIsOnScreenBeforeTheExchange) {
    // In a child of its own: GTK opens the display once per process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        char name[16];
        std::snprintf(name, sizeof name, ":%d", display.number);
        setenv("DISPLAY", name, 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("XDG_RUNTIME_DIR", display.runtime.path.c_str(), 1);
        void *notice = ShowProgressNotice(nullptr);
        EXPECT_NE(notice, nullptr);
        // The process pumps no more events from here on, as during an
        // exchange: what is on the screen now is all anybody sees.
        std::string window = display.WaitForWindow("Transferring Data", 2000);
        EXPECT_NE(window, "");
        Picture shot = Photograph(display, window, dir / "notice.png");
        EXPECT_GT(shot.width, 124);
        EXPECT_GT(shot.colours, 2); // the text is drawn
        CloseProgressNotice(notice);
        EXPECT_EQ(display.WaitForWindow("Transferring Data", 0), "");
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0); // GTK's lifelong memory is not ours
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
