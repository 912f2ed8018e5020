// What the window procedure asks of the platform beyond drawing: sending,
// destroying and showing the window, the cursor, the tray icon and its popup
// menu, and the platform's own default procedure. Each call goes through the
// active table of actions, so the procedure can run against the real window
// layer, the null platform (nothing shown, nothing added) or a test's
// recording table.
#pragma once
#include <cstdint>

// A window procedure: (window, message, wParam, lParam) -> result.
using WindowProcedure = intptr_t (*)(void *window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);

// Show commands (the ShowWindow values).
enum : int {
    ShowHide = 0,
    ShowNormal = 1,
    ShowMaximized = 3,
    ShowShow = 5,
    ShowRestore = 9,
};
// Cursor shapes: the program's transparent cursor 2 and the standard arrow.
enum : int {
    CursorTransparent = 2,
    CursorArrow = 32512,
};
// WM_NCHITTEST's "in the client area".
constexpr intptr_t HitClient = 1;
// Kinds of platform (what GetVersionExA would say): 1 the old consumer
// line with saver passwords of its own, 2 NT-like, where the desktop's
// locker owns passwords.
enum : int {
    PlatformConsumer = 1,
    PlatformNt = 2,
};

struct WindowActions {
    // Calls the window's procedure at once and returns its result.
    intptr_t (*send)(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Destroys the window; its procedure receives MsgDestroy before this
    // returns. Messages still queued for it are dropped.
    void (*destroy)(void *window);
    void (*show)(void *window, int command);
    void (*setForeground)(void *window);
    // Cursor position in screen coordinates.
    void (*getCursor)(int *x, int *y);
    void (*setCursor)(int x, int y);
    void (*setCursorShape)(void *window, int shape);
    // Adds the tray icon (icon, tip, callback MsgKeyUp with the mouse message
    // in lParam). Result 1 when a tray took it, 0 when none answered.
    int (*addTrayIcon)(void *window, const char *tip);
    void (*deleteTrayIcon)(void *window);
    // Tracks popup menu 100 at x, y; the chosen item arrives as MsgCommand.
    void (*popupMenu)(void *window, int x, int y);
    // The platform's default handling of a message.
    intptr_t (*defaultProc)(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    int (*platformKind)();
    // The platform's own saver password prompt; nonzero when the saver may
    // close. Only asked on a consumer platform.
    int (*verifySaverPassword)(void *window);
};

// The actions in use; NullWindowActions until a window layer installs its own.
extern const WindowActions *ActiveWindowActions;
extern const WindowActions NullWindowActions;

inline intptr_t SendWindowMessage(void *window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
    return ActiveWindowActions->send(window, message, wParam, lParam);
}
inline void DestroyPlatformWindow(void *window) { ActiveWindowActions->destroy(window); }
inline void ShowPlatformWindow(void *window, int command) {
    ActiveWindowActions->show(window, command);
}
inline void SetForegroundPlatformWindow(void *window) {
    ActiveWindowActions->setForeground(window);
}
inline void GetCursorPosition(int *x, int *y) { ActiveWindowActions->getCursor(x, y); }
inline void SetCursorPosition(int x, int y) { ActiveWindowActions->setCursor(x, y); }
inline void SetCursorShape(void *window, int shape) {
    ActiveWindowActions->setCursorShape(window, shape);
}
inline int AddTrayIcon(void *window, const char *tip) {
    return ActiveWindowActions->addTrayIcon(window, tip);
}
inline void DeleteTrayIcon(void *window) { ActiveWindowActions->deleteTrayIcon(window); }
inline void TrackTrayMenu(void *window, int x, int y) {
    ActiveWindowActions->popupMenu(window, x, y);
}
inline intptr_t PlatformDefaultProc(void *window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    return ActiveWindowActions->defaultProc(window, message, wParam, lParam);
}
inline int GetPlatformKind() { return ActiveWindowActions->platformKind(); }
inline int VerifySaverPasswordPrompt(void *window) {
    return ActiveWindowActions->verifySaverPassword(window);
}

// Whether the cursor's position can be trusted before the program's window
// has seen the mouse (1, the default). Where it cannot (under Wine the
// position can be stale until the window has had its first pointer event),
// the window layer sets 0 and the saver's movement test takes its reference
// from the first mouse message instead of from the start.
extern int CursorKnownBeforeWindow;

// The procedure of the program's window (the class procedure): what
// sending and destroying call, and what the message loop dispatches to.
extern WindowProcedure MainWindowProcedure;
// The default procedure shared by the window layers: a system close asks
// the window to close (MsgClose), a close destroys it, creation goes on,
// the cursor is the arrow; everything else 0.
intptr_t CommonDefaultProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
