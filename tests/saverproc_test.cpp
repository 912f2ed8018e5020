// The window procedure's rules, message by message, over a recording table
// of platform actions: what each message returns, posts and changes.
#include "display/options.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include "platform/window_actions.h"
#include "shell/saverproc.h"
#include <gtest/gtest.h>
#include <string>

namespace {
std::string Log;
int CursorX, CursorY;
int TrayAnswers;
int Kind;
int PasswordAnswer;
void *const Win = (void *)0x1234;

void Note(const std::string &s) { Log += (Log.empty() ? "" : "; ") + s; }

std::string Name(uint32_t m) {
    switch (m) {
    case MsgNull:
        return "Null";
    case MsgCreate:
        return "Create";
    case MsgDestroy:
        return "Destroy";
    case MsgClose:
        return "Close";
    case MsgQuit:
        return "Quit";
    case MsgCommand:
        return "Command";
    case MsgSysCommand:
        return "SysCommand";
    default:
        return std::to_string(m);
    }
}

intptr_t Send(void *w, uint32_t m, uintptr_t wp, intptr_t lp) {
    Note("send " + Name(m) + " " + std::to_string(wp));
    return ScreenSaverProc(w, m, wp, lp);
}
void Destroy(void *w) {
    Note("destroy");
    ScreenSaverProc(w, MsgDestroy, 0, 0);
}
void Show(void *, int c) { Note("show " + std::to_string(c)); }
void Foreground(void *) { Note("foreground"); }
void GetCursor(int *x, int *y) { *x = CursorX, *y = CursorY; }
// The screen is 1920 x 1080; the cursor stops at its edges.
void SetCursor(int x, int y) {
    CursorX = std::clamp(x, 0, 1919);
    CursorY = std::clamp(y, 0, 1079);
    Note("cursor " + std::to_string(CursorX) + "," + std::to_string(CursorY));
}
void Shape(void *, int s) { Note("shape " + std::to_string(s)); }
int AddTray(void *, const char *tip) {
    EXPECT_STREQ(tip, "Distributed Brelto.  Right-click for options.");
    Note("tray add");
    return TrayAnswers;
}
void DeleteTray(void *) { Note("tray delete"); }
void Menu(void *, int x, int y) { Note("menu " + std::to_string(x) + "," + std::to_string(y)); }
intptr_t Default(void *w, uint32_t m, uintptr_t wp, intptr_t lp) {
    Note("default " + Name(m));
    return CommonDefaultProc(w, m, wp, lp);
}
int PlatformKindNow() { return Kind; }
int Password(void *) {
    Note("password depth " + std::to_string(ModalDepth));
    return PasswordAnswer;
}
const WindowActions Recorder = {Send,      Destroy,         Show,    Foreground, GetCursor,
                                SetCursor, Shape,           AddTray, DeleteTray, Menu,
                                Default,   PlatformKindNow, Password};

int Tick(void *, void *, int advance) {
    Note("tick " + std::to_string(advance) + (PaintBusy ? " painting" : ""));
    return 0;
}
void Dialog(void *owner) {
    EXPECT_EQ(owner, Win);
    Note("configure depth " + std::to_string(ModalDepth));
}

struct SaverProc : ::testing::Test {
    void SetUp() override {
        ResetRunState();
        ResetSaverState();
        ClearWindowMessages();
        ActiveWindowActions = &Recorder;
        WindowTick = Tick;
        ConfigureDialog = Dialog;
        MainWindow = Win;
        Header.DisplayOptions = kDefaultDisplayOptions;
        RedrawRequest = 0;
        FullWriteNeeded = 0;
        Log.clear();
        CursorX = CursorY = 500;
        StartCursorX = StartCursorY = 500;
        TrayAnswers = 1;
        Kind = PlatformNt;
        PasswordAnswer = 1;
    }
    void TearDown() override {
        ActiveWindowActions = &NullWindowActions;
        CursorKnownBeforeWindow = 1;
        WindowTick = nullptr;
        ConfigureDialog = nullptr;
        ClearWindowMessages();
        ResetSaverState();
        ResetRunState();
        FullWriteNeeded = 0;
    }
    // Sends one message; the log gets what was queued after what was done.
    intptr_t Deliver(uint32_t m, uintptr_t wp = 0, intptr_t lp = 0) {
        intptr_t r = ScreenSaverProc(Win, m, wp, lp);
        WindowMessage q;
        while (PeekWindowMessage(&q)) {
            EXPECT_EQ(q.window, Win);
            std::string posted = "post ";
            posted += Name(q.message);
            if (q.wParam) {
                posted += ' ';
                posted += std::to_string(q.wParam);
            }
            Note(posted);
        }
        return r;
    }
};

constexpr int Bg = -1, Saver = 0, Preview = 1;
} // namespace

TEST_F(SaverProc, MessageTable) {
    struct Case {
        int mode, depth;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        intptr_t result;
        const char *log;
    } cases[] = {
        // Input: two closes in the saver modes (the procedure's and the default
        // procedure's), nothing but default handling in the background.
        {Saver, 0, MsgKeyDown, 0, 0, 0, "default 256; post Close; post Close"},
        {Preview, 0, MsgKeyDown, 0, 0, 0, "default 256; post Close; post Close"},
        {Bg, 0, MsgKeyDown, 0, 0, 0, "default 256"},
        {Saver, 0, MsgSysKeyDown, 0, 0, 0, "default 260; post Close"},
        {Saver, 0, MsgLButtonDown, 0, 0, 0,
         "cursor 501,501; cursor 501,499; default 513; post Close; post Close"},
        {Preview, 0, MsgRButtonDown, 0, 0, 0,
         "cursor 501,501; cursor 501,499; default 516; post Close; post Close"},
        {Bg, 0, MsgMButtonDown, 0, 0, 0, "default 519"},
        // Behind the password prompt a key still posts a close; the default
        // procedure is not asked.
        {Saver, 1, MsgKeyDown, 0, 0, 0, "default 256; post Close"},
        // Any movement closes a preview; the background ignores it.
        {Preview, 0, MsgMouseMove, 0, 0, 0, "default 512; post Close"},
        {Bg, 0, MsgMouseMove, 0, 0, 0, "default 512"},
        // Losing activation closes a saver only with no prompt up.
        {Saver, 0, MsgActivate, 0, 0, 0, "default 6; post Close"},
        {Saver, 0, MsgActivateApp, 0, 0, 0, "default 28; post Close"},
        {Saver, 0, MsgNcActivate, 0, 0, 0, "post Close"}, // refuses to look inactive
        {Saver, 1, MsgActivate, 0, 0, 0, "default 6"},
        {Saver, 0, MsgActivate, 1, 0, 0, "default 6"},
        {Preview, 0, MsgActivate, 0, 0, 0, "default 6"},
        {Bg, 0, MsgActivate, 0, 0, 0, "default 6"},
        // Closing: ignored behind a prompt or dialog; a background window
        // closes without a password, a saver on an NT-like platform too.
        {Saver, 1, MsgClose, 0, 0, 0, ""},
        {Bg, 2, MsgClose, 0, 0, 0, ""},
        {Bg, 0, MsgClose, 0, 0, 0, "destroy; default Destroy; post Quit"},
        {Preview, 0, MsgClose, 0, 0, 0, "destroy; default Destroy; post Quit; post Quit"},
        {Saver, 0, MsgClose, 0, 0, 0, "destroy; default Destroy; post Quit; post Quit"},
        // Commands.
        {Bg, 0, MsgCommand, CmdConfigure, 0, 0, "configure depth 2; show 3; default Command"},
        {Bg, 2, MsgCommand, CmdConfigure, 0, 0, "default Command"},
        {Saver, 0, MsgCommand, CmdConfigure, 0, 0, "default Command"},
        {Saver, 0, MsgCommand, CmdExit, 0, 0, "default Command; post SysCommand 61536"},
        {Bg, 0, MsgSysCommand, CmdConfigure, 0, 0,
         "send Command 100; configure depth 2; show 3; default Command"},
        {Saver, 0, MsgSysCommand, CmdConfigure, 0, 0, "send Command 100; default Command"},
        {Saver, 0, MsgSysCommand, ScClose, 0, 0, ""},
        {Preview, 0, MsgSysCommand, ScScreenSave, 0, 0, ""},
        // In the background a system close reaches the platform, which closes.
        {Bg, 0, MsgSysCommand, ScClose, 0, 0,
         "default SysCommand; send Close 0; destroy; default Destroy; post Quit"},
        {Bg, 0, MsgSysCommand, 0xF020, 0, 0, "default SysCommand"},
        // The tray callback shares its number with a key release.
        {Bg, 0, MsgKeyUp, 1, MsgLButtonDblClk, 0, "send Command 101; show 3; default Command"},
        {Bg, 0, MsgKeyUp, 1, MsgRButtonUp, 0, "foreground; menu 500,500; post Null"},
        {Bg, 0, MsgKeyUp, 65, 0x001E0001, 0, ""},
        {Saver, 0, MsgKeyUp, 65, 0x001E0001, 0, ""},
        // Hit test, creation and the cursor.
        {Saver, 0, MsgNcHitTest, 0, 0, HitClient, ""},
        {Saver, 1, MsgNcHitTest, 0, 0, HitClient, "default 132"},
        {Saver, 0, MsgNcCreate, 0, 0, 1, ""},
        {Preview, 0, MsgNcCreate, 0, 0, 1, ""},
        {Bg, 0, MsgNcCreate, 0, 0, 1, "default 129"},
        {Saver, 0, MsgSetCursor, 0, 0, 1, "shape 2"},
        {Preview, 0, MsgSetCursor, 0, 0, 1, "shape 32512"},
        {Saver, 1, MsgSetCursor, 0, 0, 1, "default 32; shape 32512"},
        {Bg, 0, MsgSetCursor, 0, 0, 1, "default 32; shape 32512"},
        // Painting and idling behind the prompt run ticks.
        {Bg, 0, MsgPaint, 0, 0, 1, "tick 0 painting"},
        {Saver, 1, MsgEnterIdle, 0, 0, 0, "tick 1"},
        {Saver, 0, MsgEnterIdle, 0, 0, 0, "default 289"},
        {Bg, 2, MsgEnterIdle, 0, 0, 0, "default 289"},
        {Bg, 0, 0x0005 /* a resize */, 0, 0, 0, "default 5"},
    };
    for (const Case &c : cases) {
        SetUp();
        RunMode = c.mode;
        ModalDepth = c.depth;
        WindowAlive = 1;
        EXPECT_EQ(Deliver(c.message, c.wParam, c.lParam), c.result)
            << "mode " << c.mode << " depth " << c.depth << " message " << c.message;
        EXPECT_EQ(Log, c.log) << "mode " << c.mode << " depth " << c.depth << " message "
                              << c.message << " wParam " << c.wParam;
        EXPECT_EQ(ModalDepth, c.depth);
        EXPECT_EQ(PaintBusy, 0);
    }
}

TEST_F(SaverProc, StateChanges) {
    RunMode = Bg;
    Deliver(MsgCreate);
    EXPECT_EQ(WindowAlive, 1);
    Deliver(MsgCommand, CmdConfigure);
    EXPECT_EQ(RedrawRequest, 1);
    EXPECT_EQ(FullWriteNeeded, 1);

    // "System &Tray" sets the bit and hides the window behind a tray icon;
    // "&Show Window" clears it and shows the window again at its old size.
    RedrawRequest = 0;
    WindowShownOnce = 1;
    Log.clear();
    EXPECT_EQ(Deliver(MsgSysCommand, CmdShowWindow), 0);
    EXPECT_EQ(Log, "tray add; show 0");
    EXPECT_TRUE(Header.DisplayOptions & kOptionSystemTray);
    EXPECT_EQ(TrayIconShown, 1);
    EXPECT_EQ(RedrawRequest, 1);
    Log.clear();
    Deliver(MsgCommand, CmdShowWindow);
    EXPECT_EQ(Log, "tray delete; show 5; default Command");
    EXPECT_FALSE(Header.DisplayOptions & kOptionSystemTray);
    EXPECT_EQ(TrayIconShown, 0);

    // Closing from the tray removes the icon before the window goes.
    Header.DisplayOptions |= kOptionSystemTray;
    UpdateTrayIcon(2);
    Log.clear();
    Deliver(MsgClose);
    EXPECT_EQ(Log, "tray delete; destroy; default Destroy; post Quit");
    EXPECT_EQ(WindowAlive, 0);
    EXPECT_EQ(TrayIconShown, 0);
}

TEST_F(SaverProc, PaintWhilePaintingDrawsNothing) {
    PaintBusy = 1;
    EXPECT_EQ(Deliver(MsgPaint), 1);
    EXPECT_EQ(Log, "");
    EXPECT_EQ(PaintBusy, 1);
}

TEST_F(SaverProc, MovementEndsTheSaverOnTheSmallerThreshold) {
    struct Case {
        int threshold;
        int firstDx;  // where the first motion finds the cursor, from StartCursorPos
        int secondDx; // and the second one
        int closes;   // after both
    } cases[] = {
        {5, 0, 3, 0},  // 3 pixels after the first motion stays
        {5, 0, 4, 1},  // 4 closes through the default procedure's test
        {5, 5, 5, 0},  // at the threshold itself stays
        {5, 6, 6, 2},  // past it closes on each motion
        {2, 0, 3, 1},  // a smaller threshold wins
        {5, -2, 2, 1}, // the default reference is the first motion, not the start
    };
    for (const Case &c : cases) {
        SetUp();
        RunMode = Saver;
        MouseThreshold = c.threshold;
        CursorX = 500 + c.firstDx;
        Deliver(MsgMouseMove);
        CursorX = 500 + c.secondDx;
        Deliver(MsgMouseMove);
        int closes = 0;
        for (size_t at = Log.find("post Close"); at != std::string::npos;
             at = Log.find("post Close", at + 1))
            closes++;
        EXPECT_EQ(closes, c.closes) << c.threshold << " " << c.firstDx << " " << c.secondDx;
    }
}

// Where the cursor is known only once the window has seen the mouse, a
// stale start (the corner) does not end the saver at its first mouse
// message: that message gives the reference, and movement counts from it.
TEST_F(SaverProc, CursorKnownOnlyAfterTheWindowCountsFromTheFirstMouseMessage) {
    CursorKnownBeforeWindow = 0;
    RunMode = Saver;
    StartCursorX = StartCursorY = 0;
    Deliver(MsgMouseMove);
    CursorX = 503; // a small movement stays
    Deliver(MsgMouseMove);
    EXPECT_EQ(Log.find("post Close"), std::string::npos) << Log;
    MouseThreshold = 2; // past the threshold from the first message closes
    Deliver(MsgMouseMove);
    EXPECT_NE(Log.find("post Close"), std::string::npos) << Log;
}

TEST_F(SaverProc, CursorNudgeAtTheScreenCorner) {
    RunMode = Saver;
    CursorX = 1919;
    CursorY = 1079;
    Deliver(MsgLButtonDown);
    EXPECT_EQ(Log, "cursor 1919,1079; cursor 1918,1078; default 513; post Close; post Close");
}

TEST_F(SaverProc, PasswordCheck) {
    struct Case {
        int kind;
        uint32_t graceEnd;
        int answer;
        int closes;
        const char *log;
    } cases[] = {
        {PlatformNt, 0xFFFFFFFF, 0, 1, "destroy; default Destroy; post Quit; post Quit"},
        {PlatformConsumer, 0xFFFFFFFF, 0, 1,
         "destroy; default Destroy; post Quit; post Quit"}, // grace period
        {PlatformConsumer, 0, 1, 1,
         "password depth 1; destroy; default Destroy; post Quit; post Quit"},
        {PlatformConsumer, 0, 0, 0, "password depth 1"},
    };
    for (const Case &c : cases) {
        SetUp();
        RunMode = Saver;
        WindowAlive = 1;
        Kind = c.kind;
        PasswordGraceEnd = c.graceEnd;
        PasswordAnswer = c.answer;
        CursorX = 700; // the prompt's answer takes a new movement reference
        EXPECT_EQ(Deliver(MsgClose), 0);
        EXPECT_EQ(Log, c.log);
        EXPECT_EQ(WindowAlive, c.closes ? 0 : 1);
        EXPECT_EQ(StartCursorX, 700);
        EXPECT_EQ(ModalDepth, 0);
    }
}

TEST_F(SaverProc, TrayIconTransitions) {
    struct Case {
        int mode, action, trayBit, shown, shownOnce, answers;
        const char *log;
        int shownAfter, shownOnceAfter;
    } cases[] = {
        {Bg, 0, 0, 0, 0, 1, "show 3", 0, 1},
        {Bg, 0, 1, 0, 0, 1, "tray add; show 0", 1, 0},
        {Bg, 0, 1, 0, 0, 0, "tray add; show 3", 0, 1}, // no tray answers: the window shows
        {Bg, 2, 0, 1, 1, 1, "tray delete; show 5", 0, 1},
        {Bg, 2, 0, 1, 0, 1, "tray delete; show 3", 0, 1},
        {Bg, 2, 0, 0, 1, 1, "show 5", 0, 1},
        {Bg, 2, 1, 0, 1, 1, "tray add; show 0", 1, 1},
        {Bg, 2, 1, 0, 1, 0, "tray add; show 3", 0, 1},
        {Bg, 2, 1, 1, 1, 1, "show 0", 1, 1},
        {Bg, 1, 1, 1, 1, 1, "tray delete", 0, 1},
        {Bg, 1, 0, 0, 1, 1, "", 0, 1},
        {Saver, 0, 1, 0, 0, 1, "", 0, 0},
        {Preview, 2, 1, 0, 0, 1, "", 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        RunMode = c.mode;
        if (c.trayBit)
            Header.DisplayOptions |= kOptionSystemTray;
        else
            Header.DisplayOptions &= ~kOptionSystemTray;
        TrayIconShown = c.shown;
        WindowShownOnce = c.shownOnce;
        TrayAnswers = c.answers;
        UpdateTrayIcon(c.action);
        EXPECT_EQ(Log, c.log) << "action " << c.action << " bit " << c.trayBit;
        EXPECT_EQ(TrayIconShown, c.shownAfter);
        EXPECT_EQ(WindowShownOnce, c.shownOnceAfter);
    }
}
