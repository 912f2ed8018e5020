// The window on Windows: class "BreltoWin" in its three modes (the
// full-screen saver, the preview inside the Display Properties' window, the
// "Cribbage" background window), its messages queued for the portable
// window procedure, the frame drawn with SetDIBitsToDevice, the corner icon
// blended with AlphaBlend, the tray icon with Shell_NotifyIcon and popup
// menu 100, and the system's own screen saver held off while a background
// copy runs.
#include "platform/window.h"
#include "platform/window_actions.h"
#include "platform/window_system.h"
#include "resources/resource.h"
#include <windows.h>
#include <shellapi.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr char kWindowClass[] = "BreltoWin";
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }
// The desktop screen saver's enabled flag as read when HoldOffDesktopSaver first held it off;
// restored from here.
BOOL SaverWasActive = TRUE;
// Set while the desktop screen saver is held off, so the flag is saved only once and restored only
// once.
int SaverHeld = 0;
// The system's "a screen saver runs" state before the saver window said so.
BOOL SaverWasRunning = FALSE;
// Set once the saver window has reported a running screen saver, so CloseWindowSystem gives back
// the earlier state exactly once.
int SaverRunningSet = 0;
// The palette of 8-bit displays (null until made).
HPALETTE ScreenPaletteObject = nullptr;

// Messages the portable procedure answers at once (creation, destruction,
// the cursor); everything else it sees from the program's queue.
LRESULT CALLBACK BreltoWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        // Default processing runs first, and the portable procedure's answer is then returned; a
        // FALSE answer to WM_NCCREATE stops the window from being created.
        DefWindowProcA(hwnd, message, wParam, lParam);
        return MainWindowProcedure ? MainWindowProcedure(hwnd, MsgNcCreate, wParam, 0) : TRUE;
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SETCURSOR:
        return MainWindowProcedure ? MainWindowProcedure(hwnd, message, wParam, 0) : 0;
    case WM_ERASEBKGND:
        // Reports the background as erased so the window is not filled black before each frame is
        // drawn.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Begin and end paint validate the region so the system stops resending WM_PAINT; the
        // actual drawing happens when the queued MsgPaint is handled.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        PostWindowMessage(hwnd, MsgPaint, 0, 0);
        return 0;
    }
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:
    case WM_KEYDOWN:
    case WM_KEYUP: // also the tray icon's callback
    case WM_SYSKEYDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_COMMAND:
    case WM_CLOSE:
        PostWindowMessage(hwnd, message, wParam, lParam);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system itself, so only the masked
        // value is compared.
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE ||
            (wParam & 0xFFF0) == CmdShowWindow) {
            PostWindowMessage(hwnd, message, wParam, lParam);
            return 0;
        }
        break;
    case WM_ENDSESSION:
        // A true wParam means the session really ends, and the program is told to close; a
        // cancelled shutdown is ignored.
        if (wParam) PostWindowMessage(hwnd, MsgClose, 0, 0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// ---- The driver -------------------------------------------------------------

int Visible(void *window) {
    // A minimised window counts as not visible, so nothing is drawn into it.
    return window && IsWindowVisible((HWND)window) && !IsIconic((HWND)window);
}
void ClientSize(void *window, int *width, int *height) {
    RECT r;
    // On failure the outputs are left as they were; WindowClientSize zeroes them first.
    if (!window || !GetClientRect((HWND)window, &r)) return;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}
void *GetContext(void *window) { return window ? GetDC((HWND)window) : nullptr; }
void ReleaseContext(void *window, void *dc) {
    if (window && dc) ReleaseDC((HWND)window, (HDC)dc);
}
int BitsPerPixel(void *dc) {
    // Without a context the display is taken to have 24 bits per pixel.
    return dc ? GetDeviceCaps((HDC)dc, BITSPIXEL) * GetDeviceCaps((HDC)dc, PLANES) : 24;
}
int Blit(void *dc, int x, int y, const void *image) {
    if (!dc || !image) return 0;
    // On displays of 8 bits or fewer the program's palette is realised first so that the frame's
    // colours map to it.
    if (ScreenPaletteObject && BitsPerPixel(dc) <= 8) {
        SelectPalette((HDC)dc, ScreenPaletteObject, FALSE);
        RealizePalette((HDC)dc);
    }
    const BITMAPINFOHEADER *h = (const BITMAPINFOHEADER *)image;
    // The pixel bits follow the header and its colour table: an 8-bit image with biClrUsed 0 has
    // 256 entries, so its bits start at 40 + 1024 = 1064 bytes; a 24-bit image has no table and
    // its bits start at 40.
    DWORD colours = h->biBitCount <= 8 ? (h->biClrUsed ? h->biClrUsed : 1u << h->biBitCount) : 0;
    const uint8_t *bits = (const uint8_t *)image + h->biSize + colours * 4;
    // A negative height marks a top-down image; SetDIBitsToDevice needs the positive row count
    // either way.
    const int rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    return SetDIBitsToDevice((HDC)dc, x, y, (DWORD)h->biWidth, (DWORD)rows, 0, 0, 0, (UINT)rows,
                             bits, (const BITMAPINFO *)image, DIB_RGB_COLORS);
}
void DrawIcon64(void *dc, int x, int y, const uint8_t *rgba) {
    if (!dc || !rgba) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 64;
    bi.bmiHeader.biHeight = -64;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC memory = CreateCompatibleDC((HDC)dc);
    HBITMAP bitmap = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!memory || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (memory) DeleteDC(memory);
        return;
    }
    uint8_t *p = (uint8_t *)bits;
    // AlphaBlend with AC_SRC_ALPHA expects premultiplied colour: RGBA (200,100,50,128) becomes B
    // 25, G 50, R 100, A 128.
    for (int i = 0; i < 64 * 64; i++) { // premultiplied BGRA
        const unsigned a = rgba[i * 4 + 3];
        p[i * 4 + 0] = (uint8_t)(rgba[i * 4 + 2] * a / 255);
        p[i * 4 + 1] = (uint8_t)(rgba[i * 4 + 1] * a / 255);
        p[i * 4 + 2] = (uint8_t)(rgba[i * 4 + 0] * a / 255);
        p[i * 4 + 3] = (uint8_t)a;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend((HDC)dc, x, y, 64, 64, memory, 0, 0, 64, 64, blend);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}
void Raise(void *window) {
    if (!window) return;
    if (IsIconic((HWND)window)) ShowWindow((HWND)window, SW_RESTORE);
    SetForegroundWindow((HWND)window);
}
// The timeout is ignored: everything already in the thread's queue is dispatched and the call
// returns without waiting.
void Pump(uint32_t) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The entries must follow the member order of WindowDriver.
const WindowDriver Win32Driver = {
    Visible, ClientSize, GetContext, ReleaseContext, BitsPerPixel, Blit, DrawIcon64, Raise, Pump};

// ---- The actions ------------------------------------------------------------

intptr_t Send(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Calls the portable procedure directly, bypassing the program's queue, so the answer is
    // available at once.
    return MainWindowProcedure ? MainWindowProcedure(window, message, wParam, lParam) : 0;
}
void Destroy(void *window) {
    if (window && IsWindow((HWND)window)) DestroyWindow((HWND)window);
}
void Show(void *window, int command) {
    if (window) ShowWindow((HWND)window, command);
}
void Foreground(void *window) {
    if (window) SetForegroundWindow((HWND)window);
}
void GetCursorAt(int *x, int *y) {
    POINT p = {0, 0};
    GetCursorPos(&p);
    *x = p.x;
    *y = p.y;
}
void SetCursorAt(int x, int y) { SetCursorPos(x, y); }
void CursorShape(void *, int shape) {
    // The transparent shape is the blank cursor from the program's resources; every other shape
    // becomes the standard arrow.
    SetCursor(shape == CursorTransparent ? LoadCursorA(Instance(), MAKEINTRESOURCEA(IDC_BLANK))
                                         : LoadCursorA(nullptr, (LPCSTR)IDC_ARROW));
}
NOTIFYICONDATAA TrayData(void *window) {
    NOTIFYICONDATAA n{};
    n.cbSize = sizeof n;
    n.hWnd = (HWND)window;
    // Adding and deleting use the same window and uID 1, which is how the shell identifies the
    // icon.
    n.uID = 1;
    return n;
}
int AddTray(void *window, const char *tip) {
    NOTIFYICONDATAA n = TrayData(window);
    n.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    // Clicks on the tray icon arrive as this message, which the window procedure queues like a
    // key-up.
    n.uCallbackMessage = MsgKeyUp;
    n.hIcon = LoadIconA(Instance(), MAKEINTRESOURCEA(IDI_BRELTO));
    std::snprintf(n.szTip, sizeof n.szTip, "%s", tip);
    return Shell_NotifyIconA(NIM_ADD, &n) ? 1 : 0;
}
void DeleteTray(void *window) {
    NOTIFYICONDATAA n = TrayData(window);
    Shell_NotifyIconA(NIM_DELETE, &n);
}
void Popup(void *window, int x, int y) {
    // The menu resource is loaded on first use and kept for the life of the process.
    static HMENU menu = LoadMenuA(Instance(), MAKEINTRESOURCEA(IDM_POPUP));
    HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!popup) return;
    // The window is brought to the foreground before the menu is tracked, and a WM_NULL is posted
    // afterwards; together these make the menu close when the user clicks elsewhere.
    SetForegroundWindow((HWND)window);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, x, y, 0, (HWND)window, nullptr);
    PostMessageA((HWND)window, WM_NULL, 0, 0);
}
intptr_t DefaultProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case MsgNcCreate:
    case MsgClose:
    case MsgSetCursor:
    case MsgNcHitTest:
    case MsgNcActivate:
        // Portable messages that have shared default handling go to the common handler;
        // MsgSysCommand goes there only for close.
        return CommonDefaultProc(window, message, wParam, lParam);
    case MsgSysCommand:
        if ((wParam & 0xFFF0) == ScClose) return CommonDefaultProc(window, message, wParam, lParam);
        break;
    case MsgPaint:
    case MsgCommand:
    case MsgKeyUp:
        // These have no default action and are simply taken as handled.
        return 0;
    }
    // Everything else gets the system's default processing, and only while the window still
    // exists.
    return window && IsWindow((HWND)window) ? DefWindowProcA((HWND)window, message, wParam, lParam)
                                            : 0;
}
int Kind() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    // Maps the platform id to PlatformNt or PlatformConsumer; any other platform, or a failed
    // query, yields 0.
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT        ? PlatformNt
           : version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? PlatformConsumer
                                                                : 0;
}
// The saver password of the old consumer line, asked by its control panel
// applet; without the applet or its entry point the saver may close.
int Verify(void *window) {
    HMODULE applet = LoadLibraryA("PASSWORD.CPL");
    if (!applet) return 1;
    using VerifyCall = BOOL(WINAPI *)(HWND);
    VerifyCall verify = (VerifyCall)(void (*)())GetProcAddress(applet, "VerifyScreenSavePwd");
    // A missing entry point, like a missing library, lets the saver close.
    const int answer = verify ? (verify((HWND)window) ? 1 : 0) : 1;
    FreeLibrary(applet);
    return answer;
}

const WindowActions Win32Actions = {Send,        Destroy,     Show,    Foreground, GetCursorAt,
                                    SetCursorAt, CursorShape, AddTray, DeleteTray, Popup,
                                    DefaultProc, Kind,        Verify};
} // namespace

int OpenWindowSystem(char *why, int size) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = BreltoWindowProc;
    wc.hInstance = Instance();
    wc.hIcon = LoadIconA(Instance(), MAKEINTRESOURCEA(IDI_BRELTO));
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = kWindowClass;
    // A class left registered by an earlier open is accepted, so the window system can be opened
    // again after CloseWindowSystem.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::snprintf(why, (size_t)size, "the window class cannot be registered");
        return 0;
    }
    SetWindowDriver(&Win32Driver);
    ActiveWindowActions = &Win32Actions;
    // Wine can report a stale cursor position until the window has had its
    // first pointer event: the saver measures movement from its first mouse
    // message.
    CursorKnownBeforeWindow = 0;
    return 1;
}

void *CreateProgramWindow(int kind, uintptr_t parent, char *why, int size) {
    HWND hwnd = nullptr;
    // The saver covers the primary screen as a topmost popup; preview and hosted windows are
    // children sized to the parent's client area; anything else is an ordinary overlapped window
    // at default placement.
    if (kind == WindowSaver) {
        hwnd = CreateWindowExA(WS_EX_TOPMOST, kWindowClass, "Saver", WS_POPUP | WS_VISIBLE, 0, 0,
                               GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                               nullptr, nullptr, Instance(), nullptr);
    } else if (kind == WindowPreview || kind == WindowHosted) {
        RECT r = {0, 0, 0, 0};
        GetClientRect((HWND)parent, &r);
        hwnd = CreateWindowExA(0, kWindowClass, "Preview", WS_CHILD | WS_VISIBLE, 0, 0,
                               r.right - r.left, r.bottom - r.top, (HWND)parent, nullptr,
                               Instance(), nullptr);
    } else {
        hwnd = CreateWindowExA(0, kWindowClass, "Cribbage", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               Instance(), nullptr);
    }
    // The reason is written only on failure; why is left untouched when a window is made.
    if (!hwnd) std::snprintf(why, (size_t)size, "CreateWindowEx failed (%lu)", GetLastError());
    // The system is told that a screen saver runs (its previous state kept
    // and given back when the window system closes).
    if (hwnd && kind == WindowSaver && !SaverRunningSet) {
        SaverWasRunning = FALSE;
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &SaverWasRunning, 0);
        SaverRunningSet = 1;
    }
    return hwnd;
}

uintptr_t NativeWindowId(void *window) { return (uintptr_t)window; }

void HoldOffDesktopSaver(int hold) {
    if (hold && !SaverHeld) {
        SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &SaverWasActive, 0);
        // The change is written to the user's profile, so it lasts until HoldOffDesktopSaver(0)
        // writes back the saved flag.
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_UPDATEINIFILE);
        SaverHeld = 1;
    } else if (!hold && SaverHeld) {
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, SaverWasActive, nullptr, SPIF_UPDATEINIFILE);
        SaverHeld = 0;
    }
}

void CloseWindowSystem() {
    if (SaverRunningSet) {
        BOOL ignored = FALSE;
        // Restores the running state recorded when the saver window was made.
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, SaverWasRunning, &ignored, 0);
        SaverRunningSet = 0;
    }
    SetWindowDriver(nullptr);
    // Afterwards window calls go to the null driver and null actions.
    ActiveWindowActions = &NullWindowActions;
    CursorKnownBeforeWindow = 1;
}

int MakeScreenPalette(const uint8_t entries[256][3]) {
    // A LOGPALETTE with 256 entries built in a byte buffer sized for the header plus all entries;
    // 0x300 is the version value LOGPALETTE requires.
    std::vector<BYTE> bytes(offsetof(LOGPALETTE, palPalEntry) + 256 * sizeof(PALETTEENTRY));
    LOGPALETTE *palette = (LOGPALETTE *)bytes.data();
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    PALETTEENTRY *e = (PALETTEENTRY *)(bytes.data() + offsetof(LOGPALETTE, palPalEntry));
    for (int i = 0; i < 256; i++)
        e[i] = {entries[i][0], entries[i][1], entries[i][2], 0};
    // Any earlier palette is deleted before it is replaced, so only one exists at a time.
    if (ScreenPaletteObject) DeleteObject(ScreenPaletteObject);
    ScreenPaletteObject = CreatePalette(palette);
    return ScreenPaletteObject ? 1 : 0;
}
