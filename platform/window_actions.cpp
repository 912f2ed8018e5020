// The null window actions (no window is ever shown, no tray answers) and the
// default procedure every window layer shares.
#include "platform/window_actions.h"
#include "platform/window.h"

// Stays null until a window layer sets it; NullSend then returns 0 and NullDestroy does nothing.
WindowProcedure MainWindowProcedure = nullptr;
int CursorKnownBeforeWindow = 1;

// Masks the low four bits of wParam before comparing, so 0xF061 & 0xFFF0 = 0xF060 still counts as
// ScClose. Returning 1 for MsgNcCreate lets creation go on.
intptr_t CommonDefaultProc(void *window, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
    case MsgNcCreate:
        return 1;
    case MsgSysCommand:
        // Alt-F4, the close box and "E&xit Program" ask the window to close.
        if ((wParam & 0xFFF0) == ScClose) SendWindowMessage(window, MsgClose, 0, 0);
        return 0;
    case MsgClose:
        DestroyPlatformWindow(window);
        return 0;
    case MsgSetCursor:
        SetCursorShape(window, CursorArrow);
        return 1;
    case MsgNcHitTest:
        return HitClient;
    case MsgNcActivate:
        return 1;
    default:
        return 0;
    }
}

namespace {
intptr_t NullSend(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return MainWindowProcedure ? MainWindowProcedure(window, message, wParam, lParam) : 0;
}
// No window exists to remove, so only the procedure's MsgDestroy is delivered.
void NullDestroy(void *window) {
    if (MainWindowProcedure) MainWindowProcedure(window, MsgDestroy, 0, 0);
}
void NullShow(void *, int) {}
void NullForeground(void *) {}
void NullGetCursor(int *x, int *y) { *x = *y = 0; }
void NullSetCursor(int, int) {}
void NullCursorShape(void *, int) {}
int NullAddTray(void *, const char *) { return 0; }
void NullDeleteTray(void *) {}
void NullPopup(void *, int, int) {}
// Reports the NT-like kind, so the saver does not rely on NullVerify's prompt, which always lets
// it close.
int NullKind() { return PlatformNt; }
int NullVerify(void *) { return 1; }
} // namespace

// Positional: the order must match the fields of WindowActions, from send through
// verifySaverPassword.
const WindowActions NullWindowActions = {
    NullSend,          NullDestroy,     NullShow,    NullForeground, NullGetCursor,
    NullSetCursor,     NullCursorShape, NullAddTray, NullDeleteTray, NullPopup,
    CommonDefaultProc, NullKind,        NullVerify,
};
const WindowActions *ActiveWindowActions = &NullWindowActions;
