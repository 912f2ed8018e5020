// The window procedure and its rules: when the saver ends (input, losing
// activation, movement past a threshold, the password check), painting and
// ticking from messages, the commands of the system and tray menus, and the
// background window's moves between the screen and the tray. Portable: what
// it asks of the system goes through platform/window_actions.h.
#pragma once
#include <cstdint>

extern int ModalDepth;  // 1 while the password prompt runs, 2 while the configuration dialog runs
extern int PaintBusy;   // nonzero while a paint is handled
extern int WindowAlive; // set by MsgCreate, cleared by MsgDestroy
extern int MouseThreshold;             // pixels (|dx| + |dy|) of movement that end the saver
extern uint32_t PasswordGraceEnd;      // process milliseconds before which no password is asked
extern int StartCursorX, StartCursorY; // reference point of the movement test
extern int TrayIconShown;              // the tray icon is added
extern int WindowShownOnce;            // the background window has been shown at least once

// Tip text of the tray icon.
extern const char TrayTip[];

// The tick the procedure runs on a paint (advance 0) and behind the password
// prompt (advance 1). Start-up points it at the real tick.
extern int (*WindowTick)(void *window, void *dc, int advance);
// The configuration dialog, shown modally over the owner; null shows nothing.
extern void (*ConfigureDialog)(void *owner);

intptr_t ScreenSaverProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t DefaultSaverProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Nonzero when the saver may close. Takes a new movement reference.
int VerifyPassword(void *window);
// 0 when a background window starts, 1 when it is about to be destroyed, 2
// after the System Tray bit or the settings changed. Background mode only.
void UpdateTrayIcon(int action);

// Puts every variable of this file (and the default procedure's reference
// point) back to its initial value.
void ResetSaverState();
