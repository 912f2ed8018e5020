// The tray icon (an XEmbed status icon through GTK) and the program's two
// popup menus: the tray menu and the background window's system menu.
// Chosen items arrive at the window as messages.
#pragma once

// Adds the icon with its tip text. Result 1 when a tray host embedded it, 0
// when no tray host answers (nothing is left behind then).
int AddStatusIcon(const char *tip);
void RemoveStatusIcon();
// Menu 100 ("Con&figure", "&Show Window", "E&xit Program") at a screen
// position; returns once it is closed. The item chosen is posted as
// MsgCommand 100, 101 or 102.
void ShowTrayMenu(void *window, int x, int y);
// The system menu of the background window: "Con&figure" and "System &Tray"
// (MsgSysCommand 100, 101) and "E&xit Program" (MsgSysCommand ScClose).
void ShowSystemMenu(void *window, int x, int y);
// Handles what GTK has waiting. Result 1 when anything was handled.
int PumpTrayEvents();
// Removes the icon and forgets the menus.
void CloseTray();
