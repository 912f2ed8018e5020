// The window as the portable shell sees it: what the tick, the message loop
// and the window procedure ask of the platform. linux_window.cpp implements
// it over SDL2; null_window.cpp stands in where there is no window (headless
// runs, tests): there a window is never visible and nothing is drawn.
// window.cpp routes every call to the active WindowDriver and keeps the
// program's own message queue, which also receives the stop signals and the
// requests of a second copy.
//
// Windows and device contexts are opaque handles. A null window is valid
// everywhere and means "no window".
#pragma once
#include <cstddef>
#include <cstdint>

// Message numbers, the Windows values. Named apart from <windows.h>'s
// macros so the Windows build can include both.
enum : uint32_t {
    MsgNull = 0x0000,
    MsgCreate = 0x0001,
    MsgDestroy = 0x0002,
    MsgActivate = 0x0006,
    MsgPaint = 0x000F,
    MsgClose = 0x0010,
    MsgQuit = 0x0012,
    MsgActivateApp = 0x001C,
    MsgSetCursor = 0x0020,
    MsgNcCreate = 0x0081,
    MsgNcHitTest = 0x0084,
    MsgNcActivate = 0x0086,
    MsgKeyDown = 0x0100,
    MsgKeyUp = 0x0101, // also the tray icon's callback
    MsgSysKeyDown = 0x0104,
    MsgCommand = 0x0111,
    MsgSysCommand = 0x0112,
    MsgEnterIdle = 0x0121,
    MsgMouseMove = 0x0200,
    MsgLButtonDown = 0x0201,
    MsgLButtonUp = 0x0202,
    MsgLButtonDblClk = 0x0203,
    MsgRButtonDown = 0x0204,
    MsgRButtonUp = 0x0205,
    MsgMButtonDown = 0x0207,
};
// WM_SYSCOMMAND values and the program's own commands.
enum : uint32_t {
    ScClose = 0xF060,
    ScScreenSave = 0xF140,
    CmdConfigure = 100,  // "Con&figure"
    CmdShowWindow = 101, // "&Show Window" (WM_COMMAND), "System &Tray" (WM_SYSCOMMAND)
    CmdExit = 102,       // "E&xit Program"
};

// One message of the program's own queue, with the Windows message numbers
// and parameters (the window procedure decides what they mean).
struct WindowMessage {
    void *window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// ---- The tick's view of the window ------------------------------------------

// Shown and not minimised.
int WindowVisible(void *window);
// Size of the client area in pixels (0 x 0 without a window).
void WindowClientSize(void *window, int *width, int *height);
// Device context for drawing into the window; released after the tick.
void *GetWindowContext(void *window);
void ReleaseWindowContext(void *window, void *dc);
// Colour depth of the display behind a device context (24 or 32 on today's
// displays).
int DisplayBitsPerPixel(void *dc);
// Copies a bottom-up image (40-byte header, the colour table when it has 8
// bits per pixel, then the rows) to the window with its top-left corner at
// x, y. Result: the number of scan lines copied, 0 on failure.
int BlitFrame(void *dc, int x, int y, const void *image);
// Makes the display's palette from 256 (red, green, blue) entries, replacing
// an earlier one; BlitFrame selects and realises it on displays of 8 bits
// per pixel or fewer. Result 1 when the palette exists (always on displays
// that need none).
int MakeScreenPalette(const uint8_t entries[256][3]);
// Draws a 64 x 64 RGBA icon (rows top to bottom) at x, y of the client area,
// blended over what is there.
void DrawWindowIcon(void *dc, int x, int y, const uint8_t *rgba);

// The notice shown while an epoch is exchanged with the window visible
// ("Transferring Data"). Result null when it cannot be shown; the notice is
// drawn before the call returns.
void *ShowProgressNotice(void *owner);
void CloseProgressNotice(void *notice);

// ---- Window drivers ------------------------------------------------------------

// One implementation of the window calls above. SetWindowDriver makes one
// active (the null driver until then); the calls route to it.
struct WindowDriver {
    int (*Visible)(void *window);
    void (*ClientSize)(void *window, int *width, int *height);
    void *(*GetContext)(void *window);
    void (*ReleaseContext)(void *window, void *dc);
    int (*BitsPerPixel)(void *dc);
    int (*Blit)(void *dc, int x, int y, const void *image);
    void (*DrawIcon)(void *dc, int x, int y, const uint8_t *rgba);
    // Restores the window when minimised and brings it to the front (a
    // second copy asked for it).
    void (*Raise)(void *window);
    // Turns the window system's pending events into queued messages
    // (PostWindowMessage), waiting at most `milliseconds` for one.
    void (*Pump)(uint32_t milliseconds);
};
extern const WindowDriver NullWindowDriver;
void SetWindowDriver(const WindowDriver *driver);
const WindowDriver *ActiveWindowDriver();
// Restores and raises a window through the active driver.
void RaiseWindow(void *window);

// ---- The message queue --------------------------------------------------------

// Takes the next waiting message off the queue, first turning whatever the
// system has delivered (window events, requests of a second copy, signals)
// into messages. Result 0 when none waits.
int PeekWindowMessage(WindowMessage *message);
// Waits at most `milliseconds` for a message (a loop with nothing to compute,
// such as a preview). Result 0 when none arrived.
int WaitWindowMessage(WindowMessage *message, uint32_t milliseconds);
// Adds a message at the end of the queue.
void PostWindowMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Number of messages waiting.
int QueuedMessageCount();
// Empties the queue (tests, and a loop that ends).
void ClearWindowMessages();
// The window the stop signals and a second copy's commands are addressed to
// (MainWindow once there is one; null for a copy without a window).
extern void *MessageTarget;
