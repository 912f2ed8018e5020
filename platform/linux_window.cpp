// The program's window on SDL2 (X11): the three modes, SDL events turned
// into the window procedure's messages, the frame and the corner icon drawn
// through SDL textures, the cursor, and the right-click system menu of the
// background window. The tray icon and the popup menus are linux_tray.cpp's.
#include "platform/images.h"
#include "platform/linux_tray.h"
#include "platform/window.h"
#include "platform/window_actions.h"
#include "platform/window_system.h"
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
struct ProgramWindow {
    int alive = 0;
    int kind = WindowBackground;
    SDL_Window *sdl = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *frame = nullptr; // the last blitted frame, XRGB
    int frameWidth = 0, frameHeight = 0, frameX = 0, frameY = 0;
    int frameShown = 0;
    std::vector<uint8_t> lastRows; // the last 24-bit image's rows, to send only what changed
    SDL_Texture *icons[2] = {nullptr, nullptr}; // corner icons, by first use
    const uint8_t *iconSources[2] = {nullptr, nullptr};
    int iconShown = -1, iconX = 0, iconY = 0;
    int dirty = 0;
    // Preview and hosted: the other program's window, and whether it is gone.
    Window foreign = 0;
    int foreignGone = 0;
    uint32_t lastForeignCheck = 0;
    uint32_t lastPaintPost = 0;
};
ProgramWindow Program;
int VideoOpen = 0;
SDL_Cursor *TransparentCursor = nullptr;
SDL_Cursor *ArrowCursor = nullptr;
Display *XConnection = nullptr; // the X connection SDL works through
XErrorHandler PreviousErrorHandler = nullptr;
int ErrorsTrapped = 0;

void Say(char *why, int size, const char *text) {
    if (why && size > 0) std::snprintf(why, (size_t)size, "%s", text);
}

ProgramWindow *Live(void *window) {
    return (window == &Program && Program.alive) ? &Program : nullptr;
}

int Foreign(const ProgramWindow *w) { return w->kind == WindowPreview || w->kind == WindowHosted; }

// X errors about the other program's window (it may vanish at any moment)
// must not end the process, as Xlib's default handler would.
int AccessDenied = 0; // a selection of input the host keeps for itself

int TrapForeignErrors(Display *display, XErrorEvent *error) {
    if (error->error_code == BadAccess) {
        AccessDenied = 1;
        return 0;
    }
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        if (Program.foreign) Program.foreignGone = 1;
        return 0;
    }
    if (error->error_code == BadMatch) return 0;
    return PreviousErrorHandler ? PreviousErrorHandler(display, error) : 0;
}

// Asks the X server whether the other program's window still exists.
int ForeignWindowExists(ProgramWindow *w) {
    if (!XConnection || w->foreignGone) return !w->foreignGone;
    XWindowAttributes attributes;
    XSync(XConnection, False);
    Status ok = XGetWindowAttributes(XConnection, w->foreign, &attributes);
    XSync(XConnection, False);
    if (!ok) w->foreignGone = 1;
    return !w->foreignGone;
}

void Present(ProgramWindow *w) {
    if (!w->renderer || w->foreignGone) return;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(w->renderer, &width, &height);
    const int covered = w->frameShown && w->frame && w->frameX <= 0 && w->frameY <= 0 &&
                        w->frameX + w->frameWidth >= width && w->frameY + w->frameHeight >= height;
    if (!covered) {
        SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
        SDL_RenderClear(w->renderer);
    }
    if (w->frameShown && w->frame) {
        SDL_Rect to = {w->frameX, w->frameY, w->frameWidth, w->frameHeight};
        SDL_RenderCopy(w->renderer, w->frame, nullptr, &to);
    }
    if (w->iconShown >= 0 && w->icons[w->iconShown]) {
        SDL_Rect to = {w->iconX, w->iconY, 64, 64};
        SDL_RenderCopy(w->renderer, w->icons[w->iconShown], nullptr, &to);
    }
    SDL_RenderPresent(w->renderer);
    w->dirty = 0;
}

void DestroyTextures(ProgramWindow *w) {
    if (w->frame) SDL_DestroyTexture(w->frame);
    for (SDL_Texture *&t : w->icons) {
        if (t) SDL_DestroyTexture(t);
        t = nullptr;
    }
    w->frame = nullptr;
    w->iconSources[0] = w->iconSources[1] = nullptr;
}

SDL_Surface *ImageSurface(const char *name, uint8_t **pixels) {
    size_t size = 0;
    const uint8_t *png = EmbeddedResource(name, &size);
    int width = 0, height = 0;
    *pixels = nullptr;
    if (!png || !DecodePngRgba(png, size, pixels, &width, &height)) return nullptr;
    return SDL_CreateRGBSurfaceWithFormatFrom(*pixels, width, height, 32, width * 4,
                                              SDL_PIXELFORMAT_RGBA32);
}

void SetWindowIconImage(SDL_Window *window) {
    uint8_t *pixels;
    SDL_Surface *icon = ImageSurface("icon100.png", &pixels);
    if (icon) SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
    std::free(pixels);
}

// ---- The window calls of the tick ------------------------------------------------

int Visible(void *window) {
    ProgramWindow *w = Live(window);
    if (!w || w->foreignGone) return 0;
    uint32_t flags = SDL_GetWindowFlags(w->sdl);
    if (Foreign(w)) return 1;
    return (flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

void ClientSize(void *window, int *width, int *height) {
    ProgramWindow *w = Live(window);
    if (!w || w->foreignGone) return;
    if (w->renderer)
        SDL_GetRendererOutputSize(w->renderer, width, height);
    else
        SDL_GetWindowSize(w->sdl, width, height);
}

void *GetContext(void *window) { return Live(window); }

void ReleaseContext(void *, void *dc) {
    ProgramWindow *w = Live(dc);
    if (w && w->dirty) Present(w);
}

int BitsPerPixel(void *dc) {
    ProgramWindow *w = Live(dc);
    SDL_DisplayMode mode;
    if (!w || SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w->sdl), &mode) != 0) return 24;
    int bits = (int)SDL_BITSPERPIXEL(mode.format);
    return bits < 24 ? 24 : bits;
}

// The image: a 40-byte header (width at 4, height at 8, bits per pixel at
// 14), the 256-entry colour table when it has 8 bits, then the rows, bottom
// row first when the height is positive.
int Blit(void *dc, int x, int y, const void *image) {
    ProgramWindow *w = Live(dc);
    if (!w || !w->renderer || !image || w->foreignGone) return 0;
    const uint8_t *header = (const uint8_t *)image;
    int32_t width, height;
    uint16_t bits;
    std::memcpy(&width, header + 4, 4);
    std::memcpy(&height, header + 8, 4);
    std::memcpy(&bits, header + 14, 2);
    int rows = height < 0 ? -height : height;
    if (width <= 0 || rows <= 0 || (bits != 24 && bits != 8)) return 0;
    const uint8_t *palette = header + 40;
    const uint8_t *pixels = header + 40 + (bits == 8 ? 1024 : 0);
    size_t stride = ((size_t)width * bits + 31) / 32 * 4;
    if (!w->frame || w->frameWidth != width || w->frameHeight != rows) {
        if (w->frame) SDL_DestroyTexture(w->frame);
        w->frame = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_XRGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, width, rows);
        w->frameWidth = width;
        w->frameHeight = rows;
        w->lastRows.clear();
        if (!w->frame) return 0;
    }
    // Rows of memory that differ from the last image: the current-work line
    // and the turning surface change on most ticks, the rest seldom.
    const size_t bytes = stride * (size_t)rows;
    int first = 0, last = rows - 1; // display rows to send
    if (bits == 24 && w->lastRows.size() == bytes) {
        first = rows;
        last = -1;
        for (int m = 0; m < rows; m++) {
            uint8_t *kept = w->lastRows.data() + stride * m;
            if (std::memcmp(pixels + stride * m, kept, stride) == 0) continue;
            std::memcpy(kept, pixels + stride * m, stride);
            const int r = height > 0 ? rows - 1 - m : m;
            first = std::min(first, r);
            last = std::max(last, r);
        }
    } else if (bits == 24) {
        w->lastRows.assign(pixels, pixels + bytes);
    } else {
        w->lastRows.clear();
    }
    if (first <= last) {
        void *target;
        int pitch;
        SDL_Rect band = {0, first, width, last - first + 1};
        if (SDL_LockTexture(w->frame, &band, &target, &pitch) != 0) return 0;
        for (int r = first; r <= last; r++) {
            const uint8_t *from = pixels + stride * (size_t)(height > 0 ? rows - 1 - r : r);
            uint32_t *to = (uint32_t *)((uint8_t *)target + (size_t)pitch * (r - first));
            if (bits == 24) {
                for (int c = 0; c < width; c++, from += 3)
                    to[c] = (uint32_t)from[0] | (uint32_t)from[1] << 8 | (uint32_t)from[2] << 16;
            } else {
                for (int c = 0; c < width; c++) {
                    const uint8_t *e = palette + 4 * from[c];
                    to[c] = (uint32_t)e[0] | (uint32_t)e[1] << 8 | (uint32_t)e[2] << 16;
                }
            }
        }
        SDL_UnlockTexture(w->frame);
    }
    // Unchanged, in the same place and alone on the window: nothing to show.
    if (first <= last || !w->frameShown || w->iconShown >= 0 || w->frameX != x || w->frameY != y)
        w->dirty = 1;
    w->frameX = x;
    w->frameY = y;
    w->frameShown = 1;
    w->iconShown = -1;
    return rows;
}

void DrawIcon(void *dc, int x, int y, const uint8_t *rgba) {
    ProgramWindow *w = Live(dc);
    if (!w || !w->renderer || !rgba) return;
    int slot = w->iconSources[0] == rgba ? 0 : w->iconSources[1] == rgba ? 1 : -1;
    if (slot < 0) {
        slot = w->iconSources[0] ? 1 : 0;
        if (w->icons[slot]) SDL_DestroyTexture(w->icons[slot]);
        w->icons[slot] = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGBA32,
                                           SDL_TEXTUREACCESS_STATIC, 64, 64);
        if (!w->icons[slot]) return;
        SDL_UpdateTexture(w->icons[slot], nullptr, rgba, 64 * 4);
        SDL_SetTextureBlendMode(w->icons[slot], SDL_BLENDMODE_BLEND);
        w->iconSources[slot] = rgba;
    }
    // The corner icon stands alone on black: no frame is kept in that mode.
    w->frameShown = 0;
    w->iconShown = slot;
    w->iconX = x;
    w->iconY = y;
    w->dirty = 1;
}

void Raise(void *window) {
    ProgramWindow *w = Live(window);
    if (!w || Foreign(w)) return;
    uint32_t flags = SDL_GetWindowFlags(w->sdl);
    if (flags & SDL_WINDOW_HIDDEN) return; // in the tray: only the commands move it
    if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w->sdl);
    SDL_RaiseWindow(w->sdl);
}

// ---- Events into messages ----------------------------------------------------------

intptr_t Point(int x, int y) { return (intptr_t)((uint32_t)(y & 0xFFFF) << 16 | (x & 0xFFFF)); }

void PostPaint(ProgramWindow *w) {
    // One paint for a burst of exposures.
    uint32_t now = SDL_GetTicks();
    if (now - w->lastPaintPost < 50 && w->lastPaintPost) return;
    w->lastPaintPost = now;
    PostWindowMessage(w, MsgPaint, 0, 0);
}

void Translate(const SDL_Event &e) {
    ProgramWindow *w = Live(&Program);
    if (!w) return;
    // A screen-saver host owns the input of its window.
    int input = w->kind != WindowHosted;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            if (w->frameShown || w->iconShown >= 0) Present(w);
            PostPaint(w);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            PostPaint(w);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (input && !Foreign(w)) PostWindowMessage(w, MsgActivate, 1, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (input && !Foreign(w)) PostWindowMessage(w, MsgActivate, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE: // the close box, or the window manager's Alt-F4
            PostWindowMessage(w, MsgSysCommand, ScClose, 0);
            break;
        }
        break;
    case SDL_KEYDOWN:
        if (!input) break;
        if ((e.key.keysym.mod & KMOD_ALT) && e.key.keysym.sym == SDLK_F4)
            PostWindowMessage(w, MsgSysKeyDown, 0x73, 0x20000000);
        else
            PostWindowMessage(w, (e.key.keysym.mod & KMOD_ALT) ? MsgSysKeyDown : MsgKeyDown,
                              (uintptr_t)e.key.keysym.sym,
                              (intptr_t)(1 | (uint32_t)e.key.keysym.scancode << 16));
        break;
    case SDL_KEYUP:
        // lParam as a key release carries it: a repeat count of 1 in its low
        // word, so it never reads as the tray icon's mouse messages.
        if (input)
            PostWindowMessage(w, MsgKeyUp, (uintptr_t)e.key.keysym.sym,
                              (intptr_t)(1 | (uint32_t)e.key.keysym.scancode << 16 | 3u << 30));
        break;
    case SDL_MOUSEMOTION:
        if (!input) break;
        SendWindowMessage(w, MsgSetCursor, (uintptr_t)w, HitClient);
        PostWindowMessage(w, MsgMouseMove, 0, Point(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (!input) break;
        int down = e.type == SDL_MOUSEBUTTONDOWN;
        uint32_t message = 0;
        if (e.button.button == SDL_BUTTON_LEFT)
            message =
                down ? (e.button.clicks == 2 ? MsgLButtonDblClk : MsgLButtonDown) : MsgLButtonUp;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            message = down ? MsgRButtonDown : MsgRButtonUp;
        else if (e.button.button == SDL_BUTTON_MIDDLE && down)
            message = MsgMButtonDown;
        if (message) PostWindowMessage(w, message, 0, Point(e.button.x, e.button.y));
        break;
    }
    }
}

void Pump(uint32_t milliseconds) {
    if (!VideoOpen) {
        if (milliseconds) SDL_Delay(milliseconds);
        return;
    }
    uint32_t start = SDL_GetTicks();
    for (;;) {
        SDL_Event e;
        int any = 0;
        while (SDL_PollEvent(&e)) {
            Translate(e);
            any = 1;
        }
        any |= PumpTrayEvents();
        ProgramWindow *w = Live(&Program);
        if (w && Foreign(w) && SDL_GetTicks() - w->lastForeignCheck >= 200) {
            w->lastForeignCheck = SDL_GetTicks();
            if (!ForeignWindowExists(w)) {
                // The host destroyed the window we draw into: close in order.
                w->lastForeignCheck = 0xFFFFFFFF - 1000000;
                PostWindowMessage(w, MsgClose, 0, 0);
                any = 1;
            }
        }
        if (any || SDL_GetTicks() - start >= milliseconds) return;
        SDL_WaitEventTimeout(nullptr, 5);
    }
}

// ---- What the window procedure asks ---------------------------------------------------

intptr_t Send(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!Live(window) || !MainWindowProcedure) return 0;
    return MainWindowProcedure(window, message, wParam, lParam);
}

void Destroy(void *window) {
    ProgramWindow *w = Live(window);
    if (!w) return;
    if (MainWindowProcedure) MainWindowProcedure(w, MsgDestroy, 0, 0);
    DestroyTextures(w);
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    // A window of another program stays; SDL only lets go of it.
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    if (XConnection) XSync(XConnection, False);
    *w = ProgramWindow();
}

void Show(void *window, int command) {
    ProgramWindow *w = Live(window);
    if (!w || Foreign(w)) return;
    switch (command) {
    case ShowHide:
        SDL_HideWindow(w->sdl);
        break;
    case ShowMaximized:
        SDL_ShowWindow(w->sdl);
        SDL_MaximizeWindow(w->sdl);
        break;
    case ShowNormal:
    case ShowRestore:
        SDL_ShowWindow(w->sdl);
        SDL_RestoreWindow(w->sdl);
        break;
    default:
        SDL_ShowWindow(w->sdl);
        break;
    }
    PostPaint(w);
}

void Foreground(void *window) {
    ProgramWindow *w = Live(window);
    if (w && !Foreign(w) && !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_HIDDEN))
        SDL_RaiseWindow(w->sdl);
}

// The pointer is asked of the X server each time: SDL's own global state
// lags behind the events still queued.
void GetCursor(int *x, int *y) {
    *x = *y = 0;
    if (!XConnection) return;
    Window root, child;
    int wx, wy;
    unsigned int mask;
    XQueryPointer(XConnection, DefaultRootWindow(XConnection), &root, &child, x, y, &wx, &wy,
                  &mask);
}

void SetCursor(int x, int y) {
    if (!XConnection) return;
    XWarpPointer(XConnection, None, DefaultRootWindow(XConnection), 0, 0, 0, 0, x, y);
    XSync(XConnection, False);
}

void ChangeCursor(void *window, int shape) {
    if (!Live(window)) return;
    if (shape == CursorTransparent) {
        if (!TransparentCursor) {
            uint8_t *pixels;
            SDL_Surface *image = ImageSurface("cursor2.png", &pixels);
            if (image) TransparentCursor = SDL_CreateColorCursor(image, 15, 15);
            SDL_FreeSurface(image);
            std::free(pixels);
        }
        if (TransparentCursor)
            SDL_SetCursor(TransparentCursor);
        else
            SDL_ShowCursor(SDL_DISABLE);
    } else {
        if (!ArrowCursor) ArrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (ArrowCursor) SDL_SetCursor(ArrowCursor);
    }
}

int AddTray(void *window, const char *tip) { return Live(window) ? AddStatusIcon(tip) : 0; }
void DeleteTray(void *) { RemoveStatusIcon(); }

void Popup(void *window, int x, int y) {
    if (Live(window)) ShowTrayMenu(window, x, y);
}

// The platform's default handling, plus what X11 leaves to the program: the
// right-click system menu of the background window and Alt-F4 without a
// window manager.
intptr_t Default(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    ProgramWindow *w = Live(window);
    if (w && w->kind == WindowBackground && message == MsgRButtonUp) {
        int x, y;
        GetCursor(&x, &y);
        ShowSystemMenu(window, x, y);
        return 0;
    }
    if (message == MsgSysKeyDown && wParam == 0x73 /* F4 */) {
        Send(window, MsgSysCommand, ScClose, 0);
        return 0;
    }
    return CommonDefaultProc(window, message, wParam, lParam);
}

int Kind() { return PlatformNt; }
int Password(void *) { return 1; }

const WindowActions SdlActions = {Send,      Destroy,      Show,    Foreground, GetCursor,
                                  SetCursor, ChangeCursor, AddTray, DeleteTray, Popup,
                                  Default,   Kind,         Password};
const WindowDriver SdlDriver = {
    Visible, ClientSize, GetContext, ReleaseContext, BitsPerPixel, Blit, DrawIcon, Raise, Pump};
} // namespace

int OpenWindowSystem(char *why, int size) {
    if (VideoOpen) { // opened before, and kept
        SetWindowDriver(&SdlDriver);
        ActiveWindowActions = &SdlActions;
        return 1;
    }
    // The program's own signal handling stays; the desktop's saver is held
    // off only where the program asks for it; drawing is plain copies.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The software renderer's pictures go to the X server as shared-memory
    // images, not through a GL context of their own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        char text[300];
        std::snprintf(text, sizeof text, "cannot open the display %s%s%s",
                      std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY is not set)",
                      std::getenv("DISPLAY") ? ": " : "",
                      std::getenv("DISPLAY") ? SDL_GetError() : "");
        Say(why, size, text);
        return 0;
    }
    VideoOpen = 1;
    // SDL's X connection, for what SDL leaves out: the pointer as it is now,
    // and the windows of other programs.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window *probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (probe && SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11)
        XConnection = info.info.x11.display;
    if (probe) SDL_DestroyWindow(probe);
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SetWindowDriver(&SdlDriver);
    ActiveWindowActions = &SdlActions;
    return 1;
}

uintptr_t NativeWindowId(void *window) {
    ProgramWindow *w = Live(window);
    if (!w || !w->sdl) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return (uintptr_t)info.info.x11.window;
}

void *CreateProgramWindow(int kind, uintptr_t parent, char *why, int size) {
    if (!VideoOpen || Program.alive) return nullptr;
    ProgramWindow &w = Program;
    w = ProgramWindow();
    w.kind = kind;
    if (kind == WindowPreview || kind == WindowHosted) {
        w.foreign = (Window)parent;
        if (XConnection && !ErrorsTrapped) {
            PreviousErrorHandler = XSetErrorHandler(TrapForeignErrors);
            ErrorsTrapped = 1;
        }
        if (XConnection && parent == 0) parent = (uintptr_t)DefaultRootWindow(XConnection);
        w.foreign = (Window)parent;
        if (!XConnection || !ForeignWindowExists(&w)) {
            Say(why, size, "the window to draw into does not exist");
            w = ProgramWindow();
            return nullptr;
        }
        w.sdl = SDL_CreateWindowFrom((const void *)parent);
        // What reaches a preview from its host: movement, presses, keys.
        if (w.sdl && kind == WindowPreview) {
            AccessDenied = 0;
            XSelectInput(XConnection, w.foreign,
                         ExposureMask | StructureNotifyMask | PointerMotionMask | KeyPressMask |
                             ButtonPressMask);
            XSync(XConnection, False);
            if (AccessDenied) { // the host takes the presses itself
                XSelectInput(XConnection, w.foreign,
                             ExposureMask | StructureNotifyMask | PointerMotionMask | KeyPressMask);
                XSync(XConnection, False);
            }
        }
    } else if (kind == WindowSaver) {
        SDL_Rect bounds = {0, 0, 640, 480};
        SDL_GetDisplayBounds(0, &bounds);
        w.sdl = SDL_CreateWindow("Saver", bounds.x, bounds.y, bounds.w, bounds.h,
                                 SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                                     SDL_WINDOW_SKIP_TASKBAR);
    } else {
        w.sdl =
            SDL_CreateWindow("Cribbage", 0, 0, 640, 480, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        if (w.sdl) SetWindowIconImage(w.sdl);
    }
    if (!w.sdl) {
        Say(why, size, SDL_GetError());
        w = ProgramWindow();
        return nullptr;
    }
    // Plain copies in memory unless the user names a renderer: the frame
    // changes a few times a second and a GL context is not worth its cost.
    w.renderer =
        SDL_CreateRenderer(w.sdl, -1, std::getenv("SDL_RENDER_DRIVER") ? 0 : SDL_RENDERER_SOFTWARE);
    w.alive = 1;
    if (MainWindowProcedure) {
        MainWindowProcedure(&w, MsgNcCreate, 0, 0);
        MainWindowProcedure(&w, MsgCreate, 0, 0);
    }
    if (kind == WindowSaver) {
        SDL_ShowWindow(w.sdl);
        SDL_RaiseWindow(w.sdl);
        SDL_SetWindowInputFocus(w.sdl);
        Send(&w, MsgSetCursor, (uintptr_t)&w, HitClient);
    }
    if (w.renderer) {
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
        SDL_RenderClear(w.renderer);
        SDL_RenderPresent(w.renderer);
    }
    return &w;
}

void HoldOffDesktopSaver(int hold) {
    if (!VideoOpen) return;
    if (hold)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

void CloseWindowSystem() {
    if (!VideoOpen) return;
    if (Program.alive) Destroy(&Program);
    CloseTray();
    if (TransparentCursor) SDL_FreeCursor(TransparentCursor);
    if (ArrowCursor) SDL_FreeCursor(ArrowCursor);
    TransparentCursor = ArrowCursor = nullptr;
    if (ErrorsTrapped) XSetErrorHandler(PreviousErrorHandler);
    ErrorsTrapped = 0;
    SetWindowDriver(&NullWindowDriver);
    ActiveWindowActions = &NullWindowActions;
    // SDL's video stays open until the process ends: closing it unloads the
    // X libraries SDL loaded, and what they still held would read as lost.
}

// The frame goes to a true-colour texture: no palette object is needed.
int MakeScreenPalette(const uint8_t (*)[3]) { return 1; }
