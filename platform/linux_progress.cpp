// The "Transferring Data" notice with GTK 3: a small window from
// resources/config.ui, shown and drawn before the exchange it announces
// blocks the thread, and destroyed afterwards.
#include "platform/linux_gtk.h"
#include "platform/window.h"
#include <chrono>
#include <thread>

namespace {
gboolean OnNoticeDrawn(GtkWidget *, cairo_t *, gpointer drawn) {
    *(int *)drawn = 1;
    return FALSE;
}
} // namespace

void *ShowProgressNotice(void *owner) {
    if (!EnsureGtk()) return nullptr;
    GtkBuilder *builder = LoadDialogResource();
    if (!builder) return nullptr;
    GtkWidget *notice = GTK_WIDGET(gtk_builder_get_object(builder, "ProgressNotice"));
    g_object_ref_sink(notice);
    ScaleDialogUnits(notice, GTK_WIDGET(gtk_builder_get_object(builder, "noticeLayout")));
    g_object_unref(builder);

    // Over the configuration dialog when that asked for it; otherwise over
    // the program's own window, which is no GTK window: centred and kept
    // above it. Modal, so that nothing is clicked while the exchange runs.
    if (owner && owner == OpenConfigureWindow) {
        gtk_window_set_transient_for(GTK_WINDOW(notice), GTK_WINDOW(owner));
        gtk_window_set_position(GTK_WINDOW(notice), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(notice), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(notice), TRUE);
        // Shown without taking the focus: a saver that loses it ends.
        gtk_window_set_accept_focus(GTK_WINDOW(notice), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(notice), FALSE);
    }
    gtk_window_set_modal(GTK_WINDOW(notice), TRUE);

    // The exchange that follows blocks the thread: the notice must be on the
    // screen before this returns, or nobody ever sees it.
    int drawn = 0;
    gulong handler = g_signal_connect_after(notice, "draw", G_CALLBACK(OnNoticeDrawn), &drawn);
    gtk_widget_show_all(notice);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!drawn && std::chrono::steady_clock::now() < until) {
        if (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_signal_handler_disconnect(notice, handler);
    gdk_display_flush(gtk_widget_get_display(notice));
    return notice;
}

void CloseProgressNotice(void *notice) {
    if (!notice) return;
    GtkWidget *window = GTK_WIDGET(notice);
    GdkDisplay *display = gtk_widget_get_display(window);
    gtk_widget_destroy(window);
    g_object_unref(window);
    gdk_display_flush(display);
}
