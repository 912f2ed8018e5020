// The program's window on a real X server (Xvfb): background, screen saver,
// preview and a screen-saver host's window, the tray, and the commands of a
// second copy. Input comes from xdotool, pictures from ImageMagick's import.
#include "engine/probtable.h"
#include "platform/images.h"
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// One X server with its own display, the processes a test starts on it and
// the private directories they use. Everything still running at the end is
// stopped, the server last.
struct XSession : ::testing::Test {
    TempDir dir;
    std::string display;
    pid_t server = -1;
    std::vector<pid_t> started;
    Display *x = nullptr;

    std::string data() { return dir / "data"; }
    std::string table() { return dir / "data/PROBTBL.DAT"; }

    void SetUp() override {
        mkdir((dir / "data").c_str(), 0755);
        mkdir((dir / "run").c_str(), 0700);
        mkdir((dir / "config").c_str(), 0700);
        // The server picks a free display and writes its number to the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string fd = std::to_string(fds[1]);
        server = Spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                        "-noreset"},
                       "xvfb.log");
        close(fds[1]);
        char number[32] = {0};
        FILE *in = fdopen(fds[0], "r");
        ASSERT_TRUE(std::fgets(number, sizeof number, in)) << "Xvfb did not start";
        std::fclose(in);
        display = ":" + std::to_string(std::atoi(number));
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
    }

    void TearDown() override {
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            Stop(*it);
        if (x) XCloseDisplay(x);
        if (server > 0) Stop(server);
    }

    std::map<std::string, std::string> Environment() {
        return {{"DISPLAY", display},
                {"XDG_RUNTIME_DIR", dir / "run"},
                {"XDG_CONFIG_HOME", dir / "config"},
                {"BRELTO_DATA_DIR", data()},
                {"BRELTO_MASTER_DIR", dir / "none"},
                {"BRELTO_LOG_FILE", dir / "log"},
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                {"NO_AT_BRIDGE", "1"}};
    }

    // Starts a program with the session's environment (plus `extra`), its
    // output in `log` inside the test's directory.
    pid_t Spawn(const std::vector<std::string> &args, const std::string &log,
                const std::map<std::string, std::string> &extra = {}) {
        auto env = server > 0 ? Environment() : std::map<std::string, std::string>{};
        for (auto &[k, v] : extra)
            env[k] = v;
        std::vector<std::string> entries;
        for (char **e = environ; *e; e++) {
            std::string s = *e;
            if (!env.count(s.substr(0, s.find('=')))) entries.push_back(s);
        }
        for (auto &[k, v] : env)
            entries.push_back(k + "=" + v);
        std::vector<char *> envp, argv;
        for (auto &s : entries)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = args;
        for (auto &s : copy)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string out = dir / log;
        // The child ends with this test process, however that ends.
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0) << args[0];
        if (pid <= 0) return -1;
        if (server > 0) started.push_back(pid);
        return pid;
    }

    pid_t Brelto(const std::vector<std::string> &options,
                 const std::map<std::string, std::string> &extra = {}) {
        std::vector<std::string> args = {BRELTO_PROGRAM_PATH};
        args.insert(args.end(), options.begin(), options.end());
        return Spawn(args, "brelto.log", extra);
    }

    // The exit status, or -1 when it has not ended in time.
    int WaitExit(pid_t pid, std::chrono::milliseconds limit = 15s) {
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) return -1;
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    void Stop(pid_t pid) {
        if (pid <= 0 || !Running(pid)) return;
        kill(pid, SIGTERM);
        if (!WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5s)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Runs an X tool against the session's display; result: its exit status.
    int Tool(const std::string &command, std::string *out = nullptr) {
        std::string text;
        int rc = RunCommand("DISPLAY=" + display + " " + command, text);
        if (out) *out = text;
        return rc;
    }

    std::string Log() {
        auto bytes = ReadWholeFile(dir / "brelto.log");
        return std::string(bytes.begin(), bytes.end());
    }

    // The top-level window with this exact name (0 when there is none).
    Window FindWindow(const std::string &name) {
        std::string out;
        if (Tool("xdotool search --name '^" + name + "$'", &out) != 0) return 0;
        return std::strtoul(out.c_str(), nullptr, 10);
    }

    bool Viewable(Window w) {
        XWindowAttributes a;
        XSync(x, False);
        return w && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
    }

    // A picture of one window: RGBA rows, top to bottom.
    struct Picture {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        const uint8_t *At(int px, int py) const { return &rgba[((size_t)py * width + px) * 4]; }
    };
    Picture Shot(Window w) {
        Picture p;
        std::string file = dir / "shot.png";
        if (Tool("import -window " + std::to_string(w) + " " + file) != 0) return p;
        uint8_t *pixels = nullptr;
        if (ReadPngRgba(file.c_str(), &pixels, &p.width, &p.height)) {
            p.rgba.assign(pixels, pixels + (size_t)p.width * p.height * 4);
            std::free(pixels);
        }
        return p;
    }
    static int Lit(const Picture &p) {
        int n = 0;
        for (int i = 0; i < p.width * p.height; i++)
            n += (p.rgba[i * 4] | p.rgba[i * 4 + 1] | p.rgba[i * 4 + 2]) != 0;
        return n;
    }

    // The program's windows on the screen (its window, an open menu).
    int ProgramWindows() {
        std::string out;
        Tool("xdotool search --onlyvisible --class brelto", &out);
        return (int)std::count(out.begin(), out.end(), '\n');
    }

    // Where to click the tray icon: inside the visible window "Brelto" that
    // the panel embedded (a new one each time the icon is added); "" when
    // there is none.
    std::string IconPosition() {
        std::string ids, geometry;
        if (Tool("xdotool search --onlyvisible --name '^Brelto$'", &ids) != 0) return "";
        unsigned long id = std::strtoul(ids.c_str(), nullptr, 10);
        if (!id || Tool("xdotool getwindowgeometry --shell " + std::to_string(id), &geometry) != 0)
            return "";
        int ax = 0, ay = 0;
        size_t px = geometry.find("X="), py = geometry.find("Y=");
        if (px == std::string::npos || py == std::string::npos) return "";
        ax = std::atoi(geometry.c_str() + px + 2);
        ay = std::atoi(geometry.c_str() + py + 2);
        return std::to_string(ax + 8) + " " + std::to_string(ay + 8);
    }

    // A plain window of another program (a host) to draw into.
    Window HostWindow(int width, int height) {
        Window w =
            XCreateSimpleWindow(x, DefaultRootWindow(x), 100, 100, width, height, 0, 0, 0x404040);
        XSelectInput(x, w, ButtonPressMask | ExposureMask);
        XMapWindow(x, w);
        XSync(x, False);
        WaitUntil([&] { return Viewable(w); }, 5s);
        return w;
    }

    // A table with a few hundred samples of type 1 and the given display options.
    void MakeTable(uint32_t options) {
        std::string out;
        ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) +
                                 " steps --n 200 --type 1 --seed 7 --out " + table(),
                             out),
                  0)
            << out;
        auto bytes = ReadWholeFile(table());
        ASSERT_EQ(bytes.size(), kProbFileBytes);
        std::memcpy(bytes.data() + offsetof(TableHeader, DisplayOptions), &options, 4);
        WriteWholeFile(table(), bytes);
    }
};
} // namespace

// A background copy asked for the tray with no tray host shows its frame in
// a maximised window; a second copy's -t and the window's own "System Tray"
// leave it there, -w shows it, -x ends it.
TEST_F(XSession, BackgroundWindowAndSecondCopy) {
    pid_t wm = Spawn({"openbox", "--sm-disable"}, "openbox.log");
    ASSERT_GT(wm, 0);
    MakeTable(0x801); // the overview and the title
    long before = StoredSamples(table());
    pid_t copy = Brelto({"-t", "-2"});
    Window w = 0;
    ASSERT_TRUE(WaitUntil([&] { return Viewable(w = FindWindow("Cribbage")); }, 15s)) << Log();
    // Maximised: about the size of the screen, not 640 x 480.
    XWindowAttributes a;
    ASSERT_TRUE(WaitUntil(
        [&] { return XGetWindowAttributes(x, w, &a) && a.width == 1280 && a.height > 700; }, 10s));
    // The title and the overview are drawn, the overview in its red and blue.
    int red = 0, blue = 0;
    WaitUntil(
        [&] {
            Picture p = Shot(w);
            red = blue = 0;
            for (int i = 0; i < p.width * p.height; i++) {
                const uint8_t *c = &p.rgba[i * 4];
                red += c[0] > 150 && c[1] < 60 && c[2] < 60;
                blue += c[2] > 150 && c[0] < 60 && c[1] < 60;
            }
            return red > 50 && blue > 50;
        },
        15s);
    EXPECT_GT(red, 50) << Log();
    EXPECT_GT(blue, 50);

    // With no tray host, -t leaves the window where it is.
    EXPECT_EQ(WaitExit(Brelto({"-t"})), 0);
    EXPECT_TRUE(Viewable(w));
    // The right-click menu's "System _Tray" likewise.
    Tool("xdotool mousemove 600 400 click 3");
    EXPECT_TRUE(WaitUntil([&] { return ProgramWindows() == 2; }, 10s)); // the menu is up
    Tool("xdotool key t");
    EXPECT_TRUE(WaitUntil([&] { return ProgramWindows() == 1; }, 10s));
    EXPECT_TRUE(Viewable(w));
    EXPECT_TRUE(Running(copy));
    EXPECT_EQ(WaitExit(Brelto({"-w"})), 0);
    EXPECT_TRUE(Viewable(w));

    EXPECT_EQ(WaitExit(Brelto({"-x"})), 0);
    EXPECT_EQ(WaitExit(copy), 0) << Log();
    EXPECT_GT(StoredSamples(table()), before);
}

// With a tray host the icon appears and the window hides; a double click on
// the icon brings the window back, -t sends it to the tray again, and the
// icon's menu ends the program.
TEST_F(XSession, TrayIcon) {
    pid_t tray = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                        "--width", "64", "--height", "32", "--SetDockType", "false"},
                       "trayer.log");
    ASSERT_GT(tray, 0);
    ASSERT_TRUE(WaitUntil([&] { return FindWindow("panel") != 0; }, 10s));
    pid_t copy = Brelto({"-t", "-2"});
    // The icon is a window embedded in the panel, named after the program.
    ASSERT_TRUE(WaitUntil([&] { return !IconPosition().empty(); }, 15s)) << Log();
    Window w = 0;
    ASSERT_TRUE(WaitUntil([&] { return (w = FindWindow("Cribbage")) != 0; }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(Viewable(w));

    // The panel may still be arranging its icons: each try looks the icon up
    // again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; attempt++) {
        Tool("xdotool mousemove " + IconPosition() + " click --repeat 2 --delay 80 1");
        shown = WaitUntil([&] { return Viewable(w); }, 5s);
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(WaitExit(Brelto({"-t"})), 0);
    EXPECT_TRUE(WaitUntil([&] { return !Viewable(w); }, 10s));

    // The icon's menu: "E_xit Program".
    int status = -1;
    for (int attempt = 0; attempt < 3 && status < 0; attempt++) {
        const int before = ProgramWindows();
        Tool("xdotool mousemove " + IconPosition() + " click 3");
        if (!WaitUntil([&] { return ProgramWindows() > before; }, 5s)) continue;
        Tool("xdotool key x");
        status = WaitExit(copy, 5s);
    }
    EXPECT_EQ(status, 0) << Log();
}

// The screen saver ends on a key and on movement past the threshold, not on
// a small movement, and saves its table.
TEST_F(XSession, ScreenSaverEndsOnInput) {
    struct Case {
        const char *name, *input;
        bool ends;
    } cases[] = {
        {"key", "key space", true},
        {"six pixels", "mousemove_relative 6 0", true},
        {"three pixels", "mousemove_relative 3 0", false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(table());
        Tool("xdotool mousemove 400 300");
        pid_t copy = Brelto({"-s", "-2"});
        Window w = 0;
        ASSERT_TRUE(WaitUntil([&] { return Viewable(w = FindWindow("Saver")); }, 15s)) << Log();
        XWindowAttributes a;
        XGetWindowAttributes(x, w, &a);
        EXPECT_EQ(a.width, 1280) << c.name;
        EXPECT_EQ(a.height, 800) << c.name;
        std::this_thread::sleep_for(1s); // computing
        Tool(std::string("xdotool ") + c.input);
        if (c.ends) {
            EXPECT_EQ(WaitExit(copy), 0) << c.name << "\n" << Log();
        } else {
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(Running(copy)) << c.name;
            Stop(copy);
        }
        EXPECT_GE(StoredSamples(table()), 0) << c.name; // saved
    }
}

// Under a window manager the exchange's notice appears over the saver
// without taking the focus: a saver that loses it ends. The table asks for
// an epoch, so the exchange is tried at once.
TEST_F(XSession, ScreenSaverOutlivesTheTransferNotice) {
    pid_t wm = Spawn({"openbox", "--sm-disable"}, "openbox.log");
    ASSERT_GT(wm, 0);
    MakeTable(0x801);
    const double before = StoredLastTransferTime(table());
    SilentListener silent;
    Tool("xdotool mousemove 400 300");
    pid_t copy = Brelto({"-s", "-2"},
                        {{"BRELTO_WEB_HOST", silent.Host()}, {"BRELTO_FTP_HOST", silent.Host()}});
    ASSERT_TRUE(WaitUntil([&] { return Viewable(FindWindow("Saver")); }, 15s)) << Log();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(Running(copy)) << "ended by itself\n" << Log();
    Tool("xdotool key space");
    EXPECT_EQ(WaitExit(copy, 60s), 0) << Log();
    EXPECT_GT(StoredLastTransferTime(table()), before); // the exchange was tried
}

// A preview draws the frame the render tool draws for the same table and
// size, computes nothing, ends on input, and ends in order when its host
// destroys the window.
TEST_F(XSession, PreviewIntoAnotherProgramsWindow) {
    MakeTable(0x801);
    auto stored = ReadWholeFile(table());
    std::string reference = dir / "reference.png";
    std::string out;
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " render --table " + table() +
                             " --size 400x300 --type 1 --out " + reference,
                         out),
              0)
        << out;
    uint8_t *expected = nullptr;
    int ew = 0, eh = 0;
    ASSERT_TRUE(ReadPngRgba(reference.c_str(), &expected, &ew, &eh));

    Window host = HostWindow(400, 300);
    // The window number in decimal, then the type (the number's digits count
    // as options too).
    pid_t copy = Brelto({"-p", std::to_string(host), "-2"});
    Picture p;
    int same = 0;
    WaitUntil(
        [&] {
            p = Shot(host);
            if (p.width != ew || p.height != eh) return false;
            same = 0;
            for (int i = 0; i < ew * eh; i++)
                same += std::memcmp(&p.rgba[i * 4], expected + i * 4, 3) == 0;
            return same == ew * eh;
        },
        10s);
    std::free(expected);
    EXPECT_EQ(same, ew * eh) << Log();

    XDestroyWindow(x, host);
    XSync(x, False);
    EXPECT_EQ(WaitExit(copy), 0) << Log();
    EXPECT_EQ(Log().find("X Error"), std::string::npos) << Log();
    EXPECT_EQ(ReadWholeFile(table()), stored); // nothing computed, nothing saved

    // Any movement over the preview ends it.
    host = HostWindow(200, 150);
    Tool("xdotool mousemove 10 10");
    copy = Brelto({"-p", std::to_string(host)});
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(Running(copy)) << Log();
    Tool("xdotool mousemove 150 150");
    EXPECT_EQ(WaitExit(copy), 0) << Log();
    XDestroyWindow(x, host);
}

// Run by a screen-saver host: draws into the host's window, leaves input to
// the host, ends on SIGTERM with its table saved.
TEST_F(XSession, ScreenSaverHostWindow) {
    Window host = HostWindow(320, 240);
    Tool("xdotool mousemove 10 10");
    pid_t copy = Brelto({"-s", "-root", "-2"}, {{"XSCREENSAVER_WINDOW", std::to_string(host)}});
    EXPECT_TRUE(WaitUntil([&] { return Lit(Shot(host)) > 500; }, 15s)) << Log();
    EXPECT_EQ(FindWindow("Saver"), 0u);
    Tool("xdotool mousemove 200 200 key space");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Running(copy));
    kill(copy, SIGTERM);
    EXPECT_EQ(WaitExit(copy), 0) << Log();
    EXPECT_GE(StoredSamples(table()), 0); // saved
}

// A display that cannot be opened: the saver and the preview say so and end
// with status 1, the table untouched; a background copy computes headless.
TEST_F(XSession, NoDisplay) {
    std::map<std::string, std::string> none = {{"DISPLAY", ":4095"}};
    for (const char *mode : {"-s", "-p"}) {
        std::vector<std::string> options = {mode};
        if (std::string(mode) == "-p") options.push_back("12345");
        EXPECT_EQ(WaitExit(Brelto(options, none)), 1) << mode;
        EXPECT_NE(Log().find("cannot open the display"), std::string::npos) << Log();
        EXPECT_FALSE(std::filesystem::exists(table())) << mode;
    }
    none["BRELTO_MAX_STEPS"] = "3";
    EXPECT_EQ(WaitExit(Brelto({"-2"}, none)), 0);
    EXPECT_NE(Log().find("computing without a window"), std::string::npos) << Log();
    EXPECT_EQ(StoredSamples(table()), 3);
}
