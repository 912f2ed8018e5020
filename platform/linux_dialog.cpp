// The configuration dialog with GTK 3: the window of resources/config.ui laid
// out in dialog units, bound to the control model of exchange/configdialog
// (the view copies check marks and texts into the model before each command
// and shows the model's state afterwards); links open with xdg-open.
#include "exchange/configdialog.h"
#include "platform/dialog.h"
#include "platform/images.h"
#include "platform/linux_gtk.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char **environ;

GtkWidget *OpenConfigureWindow = nullptr;

namespace {
// Controls as compact as the dialog units ask: the theme's minimum heights
// and paddings are made for roomier layouts.
constexpr char kDialogStyle[] = ".brelto-dialog entry { min-height: 0; padding-top: 0; "
                                "padding-bottom: 0; }\n"
                                ".brelto-dialog button { min-height: 0; min-width: 0; "
                                "padding: 0 4px; }\n"
                                ".brelto-dialog checkbutton, .brelto-dialog radiobutton { "
                                "min-height: 0; padding: 0; }\n";

struct DialogView {
    ConfigDialogModel model;
    GtkWidget *window;
    GtkWidget *widgets[kDialogControlCount];
    int showing; // the view is being brought in line with the model
    int busy;    // a command runs (an exchange may pump events meanwhile)
};

int IsEntry(int id) {
    return id == IdUserName || id == IdDirectory || id == IdInterval || id == IdStartHour ||
           id == IdEndHour;
}
int IsLink(int id) { return id == IdInformationLink || id == IdHelpLink; }

void ShowModel(DialogView *v) {
    v->showing = 1;
    for (int i = 0; i < kDialogControlCount; i++) {
        const DialogControl &c = v->model.controls[i];
        GtkWidget *w = v->widgets[i];
        if (!w) continue;
        if (IsEntry(c.id)) {
            // A name or directory stored by another copy may not be UTF-8:
            // GTK shows only valid text.
            char *valid = g_utf8_make_valid(c.text, -1);
            if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(w)), valid) != 0)
                gtk_entry_set_text(GTK_ENTRY(w), valid);
            g_free(valid);
        } else if (IsLink(c.id)) {
            char *escaped = g_markup_escape_text(c.text, -1);
            std::string markup = std::string("<a href=\"") + escaped + "\">" + escaped + "</a>";
            g_free(escaped);
            gtk_label_set_markup(GTK_LABEL(w), markup.c_str());
        } else if (GTK_IS_TOGGLE_BUTTON(w)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked ? TRUE : FALSE);
        }
        gtk_widget_set_sensitive(w, c.enabled ? TRUE : FALSE);
    }
    v->showing = 0;
}

void ReadView(DialogView *v) {
    for (int i = 0; i < kDialogControlCount; i++) {
        DialogControl &c = v->model.controls[i];
        GtkWidget *w = v->widgets[i];
        if (!w) continue;
        if (IsEntry(c.id))
            std::snprintf(c.text, sizeof c.text, "%s", gtk_entry_get_text(GTK_ENTRY(w)));
        else if (GTK_IS_TOGGLE_BUTTON(w))
            c.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? 1 : 0;
    }
}

void Command(DialogView *v, int id) {
    if (v->showing || v->busy || v->model.ended) return;
    v->busy = 1;
    ReadView(v);
    ConfigDialogCommand(&v->model, id);
    if (!v->model.ended) ShowModel(v);
    v->busy = 0;
}

int IdOf(GtkWidget *w) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "control-id")); }

void OnToggled(GtkToggleButton *button, gpointer data) {
    // A radio button that loses its mark reports it too; only the one
    // clicked counts.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(button)) return;
    Command((DialogView *)data, IdOf(GTK_WIDGET(button)));
}

void OnClicked(GtkButton *button, gpointer data) {
    Command((DialogView *)data, IdOf(GTK_WIDGET(button)));
}

gboolean OnActivateLink(GtkLabel *label, gchar *, gpointer data) {
    Command((DialogView *)data, IdOf(GTK_WIDGET(label)));
    return TRUE;
}

gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer data) {
    Command((DialogView *)data, IdCancel);
    return TRUE;
}

gboolean OnKey(GtkWidget *, GdkEventKey *event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    Command((DialogView *)data, IdCancel);
    return TRUE;
}

// Places the dialog (10, 10) dialog units from the owner's top-left corner,
// or the screen's, and keeps it above an owner given by X11 id.
void PlaceOver(GtkWidget *window, void *owner) {
    int x = 10, y = 10;
    DialogUnitsToPixels(window, &x, &y);
    GdkDisplay *display = gtk_widget_get_display(window);
    if (owner && owner != (void *)-1 && GDK_IS_X11_DISPLAY(display)) {
        GdkWindow *foreign =
            gdk_x11_window_foreign_new_for_display(display, (Window)(uintptr_t)owner);
        if (foreign) {
            int ox = 0, oy = 0;
            gdk_window_get_origin(foreign, &ox, &oy);
            x += ox, y += oy;
            gtk_widget_realize(window);
            gdk_window_set_transient_for(gtk_widget_get_window(window), foreign);
            g_object_unref(foreign);
        }
    }
    gtk_window_move(GTK_WINDOW(window), x, y);
}
} // namespace

int EnsureGtk() {
    static int state = -1;
    if (state < 0) {
        state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
        if (state) {
            GtkCssProvider *css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(css, kDialogStyle, -1, nullptr);
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                      GTK_STYLE_PROVIDER(css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            g_object_unref(css);
        }
    }
    return state;
}

GtkBuilder *LoadDialogResource() {
    size_t size = 0;
    const uint8_t *text = EmbeddedResource("config.ui", &size);
    if (!text) return nullptr;
    GtkBuilder *builder = gtk_builder_new();
    GError *error = nullptr;
    if (!gtk_builder_add_from_string(builder, (const char *)text, size, &error)) {
        std::fprintf(stderr, "brelto: config.ui: %s\n", error ? error->message : "unreadable");
        if (error) g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

void DialogUnitsToPixels(GtkWidget *window, int *x, int *y) {
    // The dialog base units of the window's font: the average width of the
    // 52 letters, rounded, and the height of a line.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    PangoLayout *layout = gtk_widget_create_pango_layout(window, letters);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    int cx = (width / 26 + 1) / 2, cy = height;
    if (cx < 1) cx = 1;
    if (cy < 1) cy = 1;
    *x = (*x * cx + 2) / 4;
    *y = (*y * cy + 4) / 8;
}

void ScaleDialogUnits(GtkWidget *window, GtkWidget *fixed) {
    int w = 0, h = 0;
    gtk_widget_get_size_request(fixed, &w, &h);
    DialogUnitsToPixels(window, &w, &h);
    gtk_widget_set_size_request(fixed, w, h);
    GList *children = gtk_container_get_children(GTK_CONTAINER(fixed));
    for (GList *l = children; l; l = l->next) {
        GtkWidget *child = GTK_WIDGET(l->data);
        int x = 0, y = 0;
        gtk_container_child_get(GTK_CONTAINER(fixed), child, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(child, &w, &h);
        DialogUnitsToPixels(window, &x, &y);
        DialogUnitsToPixels(window, &w, &h);
        gtk_fixed_move(GTK_FIXED(fixed), child, x, y);
        gtk_widget_set_size_request(child, w, h);
    }
    g_list_free(children);
}

int ShowConfigureDialog(void *owner) {
    if (!EnsureGtk()) {
        std::fputs("brelto: the configuration dialog needs a display\n", stderr);
        return 0;
    }
    if (OpenConfigureWindow) return 1; // one at a time
    GtkBuilder *builder = LoadDialogResource();
    if (!builder) return 0;

    DialogView view{};
    view.window = GTK_WIDGET(gtk_builder_get_object(builder, "ConfigDialog"));
    g_object_ref_sink(view.window);
    ScaleDialogUnits(view.window, GTK_WIDGET(gtk_builder_get_object(builder, "layout")));
    view.model.window = view.window;
    InitConfigDialog(&view.model);
    for (int i = 0; i < kDialogControlCount; i++) {
        int id = view.model.controls[i].id;
        char name[16];
        std::snprintf(name, sizeof name, "c%d", id);
        GtkWidget *w = GTK_WIDGET(gtk_builder_get_object(builder, name));
        view.widgets[i] = w;
        if (!w) continue;
        g_object_set_data(G_OBJECT(w), "control-id", GINT_TO_POINTER(id));
        if (IsLink(id))
            g_signal_connect(w, "activate-link", G_CALLBACK(OnActivateLink), &view);
        else if (GTK_IS_TOGGLE_BUTTON(w))
            g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), &view);
        else if (GTK_IS_BUTTON(w))
            g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), &view);
    }
    g_object_unref(builder);
    g_signal_connect(view.window, "delete-event", G_CALLBACK(OnDelete), &view);
    g_signal_connect(view.window, "key-press-event", G_CALLBACK(OnKey), &view);
    ShowModel(&view);

    OpenConfigureWindow = view.window;
    PlaceOver(view.window, owner);
    gtk_widget_show(view.window);
    gtk_window_present(GTK_WINDOW(view.window));
    gtk_widget_grab_focus(view.widgets[0]);
    while (!view.model.ended)
        gtk_main_iteration();
    OpenConfigureWindow = nullptr;
    gtk_widget_destroy(view.window);
    g_object_unref(view.window);
    while (gtk_events_pending())
        gtk_main_iteration();
    return 1;
}

int OpenUrlInBrowser(const char *url) {
    // xdg-open may run the browser itself and wait for it: a shell starts it
    // in the background and ends at once, so the dialog never waits.
    char *args[] = {const_cast<char *>("/bin/sh"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("command -v xdg-open >/dev/null || exit 1; "
                                       "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &"),
                    const_cast<char *>("sh"),
                    const_cast<char *>(url),
                    nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ) != 0) return 0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
