// The window system: opening the display, creating the program's one window
// in its mode, and the desktop's own screen saver. linux_window.cpp
// implements it over SDL2 (X11); the window then routes its events to
// MainWindowProcedure as messages.
#pragma once
#include <cstdint>

enum : int {
    WindowBackground = 0, // "Cribbage": ordinary, resizable, created hidden
    WindowSaver = 1,      // "Saver": borderless, the display's size, on top
    WindowPreview = 2,    // drawn into a window of another program, input ends it
    WindowHosted = 3,     // drawn into a screen-saver host's window, input is the host's
};

// Opens the display. Result 0 when there is none (the reason in `why`).
int OpenWindowSystem(char *why, int size);
// Creates the window; its procedure receives MsgNcCreate and MsgCreate
// before this returns. `parent` is the X window of the preview and hosted
// kinds. Result null when it cannot be made (the reason in `why`).
void *CreateProgramWindow(int kind, uintptr_t parent, char *why, int size);
// The X11 id of the program's window (0 for none), so that a dialog can be
// kept above it.
uintptr_t NativeWindowId(void *window);
// Holds the desktop's screen saver off (1) or gives it back (0).
void HoldOffDesktopSaver(int hold);
// Closes the display after the window is gone.
void CloseWindowSystem();
