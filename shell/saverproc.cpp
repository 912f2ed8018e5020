// The window procedure, the screen saver's default procedure, the password
// check and the tray icon.
#include "shell/saverproc.h"
#include "display/options.h"
#include "engine/probtable.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include "platform/window_actions.h"
#include <cstdlib>

// A nonzero depth turns the close rules off: MsgClose is dropped, losing activation and mouse
// movement no longer close, the cursor shape is left alone, and DefaultHandling passes to the
// platform procedure instead of DefaultSaverProc.
int ModalDepth = 0;
// Stops a paint that arrives while one is being drawn from drawing again; the inner paint returns
// 1 at once.
int PaintBusy = 0;
// Dispatch drops every message while this is zero, and RunMessageLoop is given its address.
int WindowAlive = 0;
// The test is strictly greater: from the start point a move of 3 right and 3 down (sum 6) closes,
// while 3 and 2 (sum 5) does not.
int MouseThreshold = 5;
// At 0, any ProcessMilliseconds value has passed the end, so the prompt is asked at once.
uint32_t PasswordGraceEnd = 0;
// Set by ReadSaverSettings, again after each password check, and by the first mouse message when
// CursorKnownBeforeWindow is zero.
int StartCursorX = 0, StartCursorY = 0;
// Compared with the wanted state in UpdateTrayIcon, so the icon is added or deleted only when the
// two differ.
int TrayIconShown = 0;
int WindowShownOnce = 0;

const char TrayTip[] = "Distributed Brelto.  Right-click for options.";

// While null, Tick does nothing, and the tick's result is never read by this file.
int (*WindowTick)(void *window, void *dc, int advance) = nullptr;
void (*ConfigureDialog)(void *owner) = nullptr;

namespace {
// The default procedure's own reference point, taken at the first mouse
// message it sees and never moved.
int DefaultReferenceTaken = 0;
int DefaultReferenceX = 0, DefaultReferenceY = 0;
// Whether a mouse message has reached the movement test.
int MouseSeen = 0;

// Keeps the low 16 bits, e.g. 0x12345 gives 0x2345; used for command ids and for the mouse message
// a tray callback carries.
uint32_t LowWord(uintptr_t value) { return (uint32_t)(value & 0xFFFF); }

// Saver and preview modes (RunMode 0 or 1) go on to the saver's default rules only when no modal
// dialog is open; background mode and modal dialogs get the platform's plain handling.
intptr_t DefaultHandling(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (RunMode >= 0 && ModalDepth == 0) return DefaultSaverProc(window, message, wParam, lParam);
    return PlatformDefaultProc(window, message, wParam, lParam);
}

void Tick(void *window, void *dc, int advance) {
    if (WindowTick) WindowTick(window, dc, advance);
}

// Posts a close when the cursor has moved more than MouseThreshold from
// StartCursorPos (the cursor's position, not the message's coordinates).
// Where the position read before the window existed cannot be trusted, the
// first mouse message gives the reference.
void MovementTest(void *window) {
    int x, y;
    GetCursorPosition(&x, &y);
    // With a start point that cannot be trusted, the first mouse message's cursor position becomes
    // the reference, so that message itself never closes.
    if (!MouseSeen && !CursorKnownBeforeWindow) {
        StartCursorX = x;
        StartCursorY = y;
    }
    MouseSeen = 1;
    if (std::abs(x - StartCursorX) + std::abs(y - StartCursorY) > MouseThreshold)
        PostWindowMessage(window, MsgClose, 0, 0);
}

// Its reference is taken once and kept, and its limit is fixed at 4 and inclusive: from (100,100),
// (102,102) closes but (102,101) does not.
void DefaultMovementTest(void *window) {
    int x, y;
    GetCursorPosition(&x, &y);
    if (!DefaultReferenceTaken) {
        DefaultReferenceTaken = 1;
        DefaultReferenceX = x;
        DefaultReferenceY = y;
        return;
    }
    if (std::abs(x - DefaultReferenceX) + std::abs(y - DefaultReferenceY) >= 4)
        PostWindowMessage(window, MsgClose, 0, 0);
}

// Moves the cursor by one pixel and back up, to the left at the screen's
// right edge.
void NudgeCursor() {
    int x, y, nx, ny;
    GetCursorPosition(&x, &y);
    SetCursorPosition(x + 1, y + 1);
    GetCursorPosition(&nx, &ny);
    // The final x goes one to the left only when neither coordinate took the step; y always ends
    // one above the start, e.g. (10,20) steps to (11,21) and ends at (11,19).
    int finalX = (nx != x + 1 && ny != y + 1) ? x - 1 : x + 1;
    SetCursorPosition(finalX, y - 1);
}

void Configure() {
    // A depth of 2 keeps the close rules off for the dialog and, unlike the password prompt's 1,
    // stops MsgEnterIdle from ticking behind it.
    ModalDepth += 2;
    if (ConfigureDialog) ConfigureDialog(MainWindow);
    RedrawRequest = 1;
    FullWriteNeeded = 1;
    // Action 2 shows or hides the window again and adds or deletes the tray icon to match the
    // System Tray bit as the dialog left it.
    UpdateTrayIcon(2);
    ModalDepth -= 2;
}

void TrayMenu() {
    int x, y;
    GetCursorPosition(&x, &y);
    // The window is brought to the front before the menu opens at the cursor, and MsgNull is
    // posted once the menu returns.
    SetForegroundPlatformWindow(MainWindow);
    TrackTrayMenu(MainWindow, x, y);
    PostWindowMessage(MainWindow, MsgNull, 0, 0);
}

void CloseWindow(void *window) {
    // Action 1 deletes the tray icon without showing the window, before the window goes;
    // MsgDestroy then clears WindowAlive and posts the quit.
    UpdateTrayIcon(1);
    DestroyPlatformWindow(window);
}
} // namespace

intptr_t ScreenSaverProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    // A double-click shows the window, a right-button release opens the tray menu, and every such
    // message returns 0 without default handling.
    case MsgKeyUp: // the tray icon's callback, or a real key release
        if (LowWord((uintptr_t)lParam) == MsgLButtonDblClk)
            SendWindowMessage(MainWindow, MsgCommand, CmdShowWindow, 0);
        else if (LowWord((uintptr_t)lParam) == MsgRButtonUp)
            TrayMenu();
        return 0;
    case MsgActivate:
    case MsgActivateApp:
    case MsgNcActivate:
        // Only a saver (RunMode 0) closes when it loses activation (low word 0), and not while a
        // modal dialog is open.
        if (RunMode == 0 && LowWord(wParam) == 0 && ModalDepth == 0)
            PostWindowMessage(window, MsgClose, 0, 0);
        break;
    case MsgClose:
        if (ModalDepth != 0) return 0;
        // A failed password check keeps the saver running; a preview or background window closes
        // without asking.
        if (RunMode == 0 && !VerifyPassword(window)) return 0;
        CloseWindow(window);
        return 0;
    case MsgCommand:
        switch (LowWord(wParam)) {
        case CmdConfigure:
            // The configuration dialog runs only in background mode and never on top of another
            // modal dialog.
            if (RunMode == -1 && ModalDepth == 0) Configure();
            break;
        case CmdExit:
            PostWindowMessage(window, MsgSysCommand, ScClose, 0);
            break;
        case CmdShowWindow:
            Header.DisplayOptions &= ~kOptionSystemTray;
            RedrawRequest = 1;
            UpdateTrayIcon(2);
            break;
        }
        break;
    case MsgCreate:
        WindowAlive = 1;
        break;
    case MsgDestroy:
        WindowAlive = 0;
        // The posted quit ends the message loop.
        PostWindowMessage(window, MsgQuit, 0, 0);
        break;
    case MsgEnterIdle:
        // Only the password prompt (depth 1) ticks with advance 1, so computing goes on behind it.
        if (ModalDepth == 1) {
            void *dc = GetWindowContext(window);
            Tick(window, dc, 1);
            ReleaseWindowContext(window, dc);
            return 0;
        }
        break;
    case MsgKeyDown:
    case MsgLButtonDown:
    case MsgMButtonDown:
    case MsgRButtonDown:
        // In saver and preview modes any key or button press ends the run; a background window
        // ignores them here.
        if (RunMode >= 0) PostWindowMessage(window, MsgClose, 0, 0);
        break;
    case MsgMouseMove:
        // A preview closes on any movement; a saver with a modal dialog open posts a close that
        // the MsgClose case then drops.
        if (RunMode == 0 && ModalDepth == 0)
            MovementTest(window);
        else if (RunMode >= 0)
            PostWindowMessage(window, MsgClose, 0, 0);
        break;
    case MsgNcHitTest:
        if (RunMode == 0 && ModalDepth == 0) return HitClient;
        break;
    case MsgPaint:
        // A paint ticks with advance 0, which resets TickCounter and only redraws, and returns 1
        // either way.
        if (PaintBusy) return 1;
        {
            PaintBusy = 1;
            void *dc = GetWindowContext(window);
            Tick(window, dc, 0);
            ReleaseWindowContext(window, dc);
            PaintBusy = 0;
        }
        return 1;
    case MsgNcCreate:
        if (RunMode >= 0) return 1;
        break;
    case MsgSetCursor:
        if (ModalDepth == 0 && RunMode == 0) {
            // The saver hides the cursor and a preview shows the arrow; background mode and modal
            // dialogs leave the shape to the default handling.
            SetCursorShape(window, CursorTransparent);
            return 1;
        }
        if (ModalDepth == 0 && RunMode > 0) {
            SetCursorShape(window, CursorArrow);
            return 1;
        }
        break;
    case MsgSysCommand:
        // These two are compared as the whole wParam and swallowed in saver and preview modes; the
        // tray commands below match only the low word.
        if (RunMode >= 0 && (wParam == ScScreenSave || wParam == ScClose)) return 0;
        if (LowWord(wParam) == CmdConfigure) {
            SendWindowMessage(window, MsgCommand, CmdConfigure, 0);
            return 0;
        }
        if (LowWord(wParam) == CmdShowWindow) {
            Header.DisplayOptions |= kOptionSystemTray;
            RedrawRequest = 1;
            UpdateTrayIcon(2);
            return 0;
        }
        break;
    }
    return DefaultHandling(window, message, wParam, lParam);
}

// The saver's own fallback rules: it acts on destroy, deactivation, keys, movement and buttons,
// and every message still goes on to the platform's default procedure afterwards.
intptr_t DefaultSaverProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case MsgDestroy:
        PostWindowMessage(window, MsgQuit, 0, 0);
        break;
    case MsgActivate:
    case MsgActivateApp:
        // Deactivation runs the movement test instead of closing, so the first one only takes the
        // reference point.
        if (wParam == 0) DefaultMovementTest(window);
        break;
    case MsgNcActivate:
        if (wParam == 0) return 0;
        break;
    case MsgKeyDown:
    case MsgSysKeyDown:
        PostWindowMessage(window, MsgClose, 0, 0);
        break;
    case MsgMouseMove:
        DefaultMovementTest(window);
        break;
    case MsgLButtonDown:
    case MsgRButtonDown:
    case MsgMButtonDown:
        // The cursor is moved a pixel before the close is posted.
        NudgeCursor();
        PostWindowMessage(window, MsgClose, 0, 0);
        break;
    }
    return PlatformDefaultProc(window, message, wParam, lParam);
}

int VerifyPassword(void *window) {
    // Depth 1 lets MsgEnterIdle tick while the prompt is open and keeps MsgClose from nesting a
    // second prompt.
    ModalDepth += 1;
    int mayClose = 1;
    // Where the desktop's locker owns passwords the saver closes at once.
    if (GetPlatformKind() != PlatformNt && ProcessMilliseconds() >= PasswordGraceEnd)
        mayClose = VerifySaverPasswordPrompt(window) != 0;
    // The cursor's place after the prompt becomes the new reference, so movement made while typing
    // does not count toward the threshold.
    GetCursorPosition(&StartCursorX, &StartCursorY);
    ModalDepth -= 1;
    return mayClose;
}

void UpdateTrayIcon(int action) {
    if (RunMode != -1) return;
    // The icon is wanted only while the System Tray bit is set and the window is not being
    // destroyed.
    int want = (action != 1 && (Header.DisplayOptions & kOptionSystemTray)) ? 1 : 0;
    int show = ShowMaximized;
    // Action 0 and the first action 2 show the window maximized; a later action 2 shows it at its
    // own size, and a wanted icon hides it.
    if (action == 2 && WindowShownOnce) show = ShowShow;
    if (want) show = ShowHide;
    if (want != TrayIconShown) {
        if (!TrayIconShown && action != 1) {
            // When the icon cannot be added, the window is shown maximized instead, so it never
            // stays hidden with no icon.
            if (!AddTrayIcon(MainWindow, TrayTip)) {
                want = 0;
                show = ShowMaximized;
            }
        } else if (TrayIconShown) {
            DeleteTrayIcon(MainWindow);
        }
        TrayIconShown = want;
    }
    // On action 1 the window is neither shown nor hidden; WindowShownOnce records only a real
    // showing.
    if (action != 1) {
        ShowPlatformWindow(MainWindow, show);
        if (show != ShowHide) WindowShownOnce = 1;
    }
}

void ResetSaverState() {
    // WindowTick and ConfigureDialog keep their values.
    ModalDepth = PaintBusy = WindowAlive = 0;
    MouseThreshold = 5;
    PasswordGraceEnd = 0;
    StartCursorX = StartCursorY = 0;
    TrayIconShown = WindowShownOnce = 0;
    DefaultReferenceTaken = DefaultReferenceX = DefaultReferenceY = 0;
    MouseSeen = 0;
}
