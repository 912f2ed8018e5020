// The window phase of start-up: the window in its mode (background, screen
// saver, preview, or a screen-saver host's window), the settings it reads,
// the desktop's screen saver held off, the message loop, and what is given
// back at the end.
#pragma once

// Runs the window phase for the RunMode already set. Result: -1 when the
// run went on to its end (the table is saved as usual); otherwise the exit
// status of a run that could not show its window (the table untouched).
int RunWindowPhase();

// The window the screen saver draws into when a screen-saver host runs it:
// XSCREENSAVER_WINDOW (decimal or 0x hexadecimal), else the host's
// -window-id, else the root window for -root (0); -1 when there is none.
long HostedWindow();
