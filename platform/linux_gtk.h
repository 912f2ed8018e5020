// What the GTK dialogs of the Linux platform layer share: opening GTK on
// first use, loading a window from resources/config.ui with its dialog units
// turned into pixels, and the configuration dialog while it is up (the
// owner of the progress notice it shows).
#pragma once
#include <gtk/gtk.h>

// Opens GTK and the display once per process. Result 1 when a display
// answers.
int EnsureGtk();

// A new builder holding the windows of config.ui, or null. The caller
// unrefs it.
GtkBuilder *LoadDialogResource();
// Turns the dialog-unit positions and sizes of a GtkFixed's children (and of
// the GtkFixed itself) into pixels for the font of `window`, the way a
// dialog template is laid out: x * average character width / 4, y *
// character height / 8.
void ScaleDialogUnits(GtkWidget *window, GtkWidget *fixed);
// Pixels of a horizontal and a vertical distance in dialog units.
void DialogUnitsToPixels(GtkWidget *window, int *x, int *y);

// The configuration dialog's window while it is up, else null.
extern GtkWidget *OpenConfigureWindow;
