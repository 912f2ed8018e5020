// The configuration dialog on screen and the desktop's browser.
// linux_dialog.cpp implements them with GTK 3 over exchange/configdialog's
// rules.
#pragma once

// Runs the configuration dialog modally. `owner` is the X11 id of the owning
// window as a pointer-sized number; null or (void *)-1 for none. Result 1
// when the dialog ran ("Done" and "Cancel" alike); 0 when no display could
// be opened, after saying so on standard error (nothing was changed).
int ShowConfigureDialog(void *owner);

// Opens an address with the desktop's browser (xdg-open), without waiting.
// Result 1 when the opener was started, else 0.
int OpenUrlInBrowser(const char *url);
