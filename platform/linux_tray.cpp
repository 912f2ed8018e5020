// The tray icon as an XEmbed status icon (GtkStatusIcon, on the X11 tray
// protocol that trayer, stalonetray and most panels host) and the popup
// menus as GTK menus. GTK is started on first use; its events are handled
// from the window layer's pump.
#include "platform/linux_tray.h"
#include "platform/images.h"
#include "platform/runstate.h"
#include "platform/window.h"
// GtkStatusIcon and positioned menus are deprecated in GTK 3 but are what
// the XEmbed tray needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>

namespace {
int GtkState = 0; // 0 not tried, 1 running, -1 cannot start
GtkStatusIcon *StatusIcon = nullptr;
int IconEmbedded = 0;
void *IconWindow = nullptr;
int MenuOpen = 0;
int HandledSomething = 0;

int StartGtk() {
    if (GtkState == 0) {
        gdk_set_allowed_backends("x11");
        GtkState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
    }
    return GtkState == 1;
}

void Iterate() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
        HandledSomething = 1;
    }
}

// Whether a tray host owns the system-tray selection of the screen.
int TrayHostPresent() {
    GdkDisplay *display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    Display *x = gdk_x11_display_get_xdisplay(display);
    char name[64];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(x));
    Atom selection = XInternAtom(x, name, False);
    return XGetSelectionOwner(x, selection) != None;
}

gboolean Pressed(GtkStatusIcon *, GdkEventButton *event, gpointer) {
    // A double click leaves the tray, as the tray's callback says it.
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
        PostWindowMessage(IconWindow, MsgKeyUp, 1, MsgLButtonDblClk);
    return FALSE;
}

gboolean Released(GtkStatusIcon *, GdkEventButton *event, gpointer) {
    if (event->button == 3) PostWindowMessage(IconWindow, MsgKeyUp, 1, MsgRButtonUp);
    return FALSE;
}

void EmbeddedChanged(GObject *, GParamSpec *, gpointer) {
    IconEmbedded = StatusIcon && gtk_status_icon_is_embedded(StatusIcon);
}

GdkPixbuf *IconPixbuf() {
    size_t size = 0;
    const uint8_t *png = EmbeddedResource("icon100.png", &size);
    uint8_t *rgba = nullptr;
    int width = 0, height = 0;
    if (!png || !DecodePngRgba(png, size, &rgba, &width, &height)) return nullptr;
    return gdk_pixbuf_new_from_data(
        rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
        [](guchar *pixels, gpointer) { std::free(pixels); }, nullptr);
}

struct MenuItem {
    const char *label;
    uint32_t message;
    uint32_t command;
};
struct MenuPlace {
    int x, y;
};
void *MenuWindow = nullptr;

void Chosen(GtkMenuItem *, gpointer data) {
    const MenuItem *item = (const MenuItem *)data;
    PostWindowMessage(MenuWindow, item->message, item->command, 0);
}

void Place(GtkMenu *, gint *x, gint *y, gboolean *pushIn, gpointer data) {
    *x = ((MenuPlace *)data)->x;
    *y = ((MenuPlace *)data)->y;
    *pushIn = TRUE;
}

void Closed(GtkMenuShell *, gpointer) { MenuOpen = 0; }

// Shows a menu at x, y and waits until it is closed; null labels are
// separators.
void RunMenu(void *window, int x, int y, const MenuItem *items, int count) {
    if (!StartGtk()) return;
    GtkWidget *menu = gtk_menu_new();
    for (int i = 0; i < count; i++) {
        GtkWidget *entry = items[i].label ? gtk_menu_item_new_with_mnemonic(items[i].label)
                                          : gtk_separator_menu_item_new();
        if (items[i].label)
            g_signal_connect(entry, "activate", G_CALLBACK(Chosen), (gpointer)&items[i]);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    MenuWindow = window;
    MenuPlace place = {x, y};
    g_signal_connect(menu, "deactivate", G_CALLBACK(Closed), nullptr);
    MenuOpen = 1;
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, Place, &place, 0, GDK_CURRENT_TIME);
    while (MenuOpen)
        gtk_main_iteration_do(TRUE);
    Iterate();
    gtk_widget_destroy(menu);
    Iterate();
}
} // namespace

int AddStatusIcon(const char *tip) {
    if (!StartGtk() || !TrayHostPresent()) return 0;
    if (!StatusIcon) {
        GdkPixbuf *pixbuf = IconPixbuf();
        StatusIcon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        if (pixbuf) g_object_unref(pixbuf);
        gtk_status_icon_set_title(StatusIcon, "Brelto");
        g_signal_connect(StatusIcon, "button-press-event", G_CALLBACK(Pressed), nullptr);
        g_signal_connect(StatusIcon, "button-release-event", G_CALLBACK(Released), nullptr);
        g_signal_connect(StatusIcon, "notify::embedded", G_CALLBACK(EmbeddedChanged), nullptr);
    }
    IconWindow = MainWindow;
    gtk_status_icon_set_tooltip_text(StatusIcon, tip);
    gtk_status_icon_set_visible(StatusIcon, TRUE);
    // The tray host answers within a few round trips; give it two seconds.
    gint64 until = g_get_monotonic_time() + 2000000;
    while (!gtk_status_icon_is_embedded(StatusIcon) && g_get_monotonic_time() < until) {
        Iterate();
        g_usleep(10000);
    }
    if (gtk_status_icon_is_embedded(StatusIcon)) return 1;
    gtk_status_icon_set_visible(StatusIcon, FALSE);
    Iterate();
    return 0;
}

void RemoveStatusIcon() {
    if (!StatusIcon) return;
    gtk_status_icon_set_visible(StatusIcon, FALSE);
    Iterate();
}

void ShowTrayMenu(void *window, int x, int y) {
    static const MenuItem items[] = {
        {"Con_figure", MsgCommand, CmdConfigure},
        {"_Show Window", MsgCommand, CmdShowWindow},
        {"E_xit Program", MsgCommand, CmdExit},
    };
    RunMenu(window, x, y, items, 3);
}

void ShowSystemMenu(void *window, int x, int y) {
    static const MenuItem items[] = {
        {"Con_figure", MsgSysCommand, CmdConfigure},
        {"System _Tray", MsgSysCommand, CmdShowWindow},
        {nullptr, 0, 0},
        {"E_xit Program", MsgSysCommand, ScClose},
    };
    RunMenu(window, x, y, items, 4);
}

int PumpTrayEvents() {
    if (GtkState != 1) return 0;
    HandledSomething = 0;
    Iterate();
    return HandledSomething;
}

void CloseTray() {
    if (StatusIcon) {
        gtk_status_icon_set_visible(StatusIcon, FALSE);
        g_object_unref(StatusIcon);
        StatusIcon = nullptr;
        Iterate();
    }
}
#pragma GCC diagnostic pop
