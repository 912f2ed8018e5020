// The window phase: create the window, run the loop, give back the desktop's
// settings.
#include "shell/windowphase.h"
#include "display/options.h"
#include "display/palette.h"
#include "engine/probtable.h"
#include "platform/dialog.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/settings.h"
#include "platform/window.h"
#include "platform/window_actions.h"
#include "platform/window_system.h"
#include "shell/headless.h"
#include "shell/loop.h"
#include "shell/saverproc.h"
#include "shell/startup.h"
#include "shell/tick.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Messages still queued for a window that is gone are dropped.
intptr_t Dispatch(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Messages for any window other than MainWindow are dropped too.
    if (!WindowAlive || window != MainWindow) return 0;
    return ScreenSaverProc(window, message, wParam, lParam);
}

// The dialog is kept above the program's window, by its X11 id.
void Configure(void *owner) {
    const uintptr_t id = NativeWindowId(owner);
    // A zero native id gives the dialog no owner.
    ShowConfigureDialog(id ? (void *)id : nullptr);
}

// Reads the saver settings: the password grace period, the movement
// threshold and the reference point of the movement test.
void ReadSaverSettings() {
    // The grace period counts from now, with the delay setting in seconds: 5 read at 2000 ms ends
    // it at 7000 ms; without the setting the prompt is asked at once.
    PasswordGraceEnd = ProcessMilliseconds();
    GetCursorPosition(&StartCursorX, &StartCursorY);
    int delay = 0, threshold = MouseThreshold;
    if (ReadSettingInteger(kSaverKey, kPasswordDelayName, &delay))
        PasswordGraceEnd += (uint32_t)delay * 1000u;
    // A missing threshold setting keeps the current MouseThreshold.
    if (ReadSettingInteger(kSaverKey, kMouseThresholdName, &threshold)) MouseThreshold = threshold;
}

// 10 ticks per second when the setting is missing, checked by ValidTicksPerSecond.
void ReadTickRate() {
    int rate = 10;
    ReadSettingInteger(kProgramKey, kTicksPerSecondName, &rate);
    TicksPerSecond = ValidTicksPerSecond(rate);
}
} // namespace

long HostedWindow() {
    // The variable counts only when the whole text parses as a nonzero number; "12abc" and "0"
    // fall through to the command-line values.
    if (const char *id = std::getenv("XSCREENSAVER_WINDOW")) {
        char *end;
        unsigned long value = std::strtoul(id, &end, 0);
        if (end != id && *end == 0 && value != 0) return (long)value;
    }
    if (HostWindowId) return (long)HostWindowId;
    if (HostRootWindow) return 0;
    return -1;
}

int RunWindowPhase() {
    int kind = WindowBackground;
    uintptr_t parent = 0;
    if (RunMode == 1) {
        kind = WindowPreview;
        // Only the low 32 bits of PreviewHandle become the parent.
        parent = (uintptr_t)(uint32_t)PreviewHandle;
        if (PreviewHandle == -1) {
            std::fputs("brelto: the preview needs the number of the window to draw into\n", stderr);
            return 1;
        }
    } else if (RunMode == 0) {
        long hosted = HostedWindow();
        if (hosted >= 0) {
            kind = WindowHosted;
            parent = (uintptr_t)hosted;
        } else {
            kind = WindowSaver;
        }
    }

    char why[300] = "";
    if (HeadlessRequested || !OpenWindowSystem(why, sizeof why)) {
        // Saver and preview end with status 1; a background copy returns -2 and reports the reason
        // only when it did not ask for --headless.
        if (RunMode >= 0) {
            std::fprintf(stderr, "brelto: %s\n",
                         HeadlessRequested ? "--headless has no window" : why);
            return 1;
        }
        if (!HeadlessRequested)
            std::fprintf(stderr, "brelto: %s; computing without a window\n", why);
        return -2; // the headless copy takes over
    }

    if (RunMode == -1) {
        // TrayRequest overrides the saved System Tray bit before UpdateTrayIcon(0) first places
        // the window.
        if (TrayRequest == 1) Header.DisplayOptions |= kOptionSystemTray;
        if (TrayRequest == 2) Header.DisplayOptions &= ~kOptionSystemTray;
    }
    ReadSaverSettings();
    // These hooks are set before the window is made and cleared again at the end of the phase.
    MainWindowProcedure = ScreenSaverProc;
    WindowTick = RunTick;
    ConfigureDialog = Configure;
    MainWindow = CreateProgramWindow(kind, parent, why, sizeof why);
    if (!MainWindow) {
        std::fprintf(stderr, "brelto: cannot make the window: %s\n", why);
        CloseWindowSystem();
        // A background copy that cannot make its window goes on headless; saver and preview end
        // with status 1.
        return RunMode >= 0 ? 1 : -2;
    }
    if (RunMode == -1) UpdateTrayIcon(0);

    MessageTarget = MainWindow;
    // A preview does not listen as the running copy.
    if (RunMode != 1) ListenAsRunningCopy();
    if (RunMode == -1) HoldOffDesktopSaver(1);
    BuildPalette();
    if (WindowMode != 0) LowerProcessPriority();
    ReadTickRate();
    if (const char *max = std::getenv("BRELTO_MAX_STEPS")) StepLimit = std::atoi(max);

    RunMessageLoop(Dispatch, &WindowAlive);

    if (RunMode == -1) HoldOffDesktopSaver(0);
    // The loop can end with the window still alive; it is then taken down with the tray icon
    // deleted first.
    if (WindowAlive) {
        UpdateTrayIcon(1);
        DestroyPlatformWindow(MainWindow);
    }
    ClearWindowMessages();
    CloseWindowSystem();
    MessageTarget = nullptr;
    MainWindow = nullptr;
    MainWindowProcedure = nullptr;
    WindowTick = nullptr;
    ConfigureDialog = nullptr;
    return -1;
}
