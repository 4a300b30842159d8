/*
 * Builds the GTK window for one configured window and returns it without showing it. Optional size
 * limits are gathered into one geometry with a mask of the limits in force; the other options go
 * to GTK as they are.
 */
#include "src/window/top_level_window.hpp"

namespace quenza::window {

GtkWidget* newTopLevelWindow(const config::WindowConfig& config, const std::array<std::uint8_t, 4096>* icon) {
    GtkWidget* gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(gtkWindow), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(gtkWindow), config.width, config.height);
    GdkGeometry geometry{};
    int hints = 0;
    // One given bound switches the hint on for both axes, so the other axis gets a neutral value:
    // minWidth 400 alone gives 400 by 0, and maxWidth 900 alone leaves the height at G_MAXINT.
    if (config.minWidth || config.minHeight) {
        geometry.min_width = config.minWidth.value_or(0);
        geometry.min_height = config.minHeight.value_or(0);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.maxWidth || config.maxHeight) {
        geometry.max_width = config.maxWidth.value_or(G_MAXINT);
        geometry.max_height = config.maxHeight.value_or(G_MAXINT);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(GTK_WINDOW(gtkWindow), nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(GTK_WINDOW(gtkWindow), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(gtkWindow), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(gtkWindow), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(gtkWindow), config.alwaysOnTop);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtkWindow), config.skipTaskbar);
    if (config.center) gtk_window_set_position(GTK_WINDOW(gtkWindow), GTK_WIN_POS_CENTER);
    if (icon != nullptr) {
        // The pixbuf uses the caller's bytes without copying them (32 * 32 * 4 = 4096), so the
        // array must outlive the icon's use. The window takes its own reference, hence the unref
        // below.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(gtkWindow), pixbuf);
        g_object_unref(pixbuf);
    }
    return gtkWindow;
}

}  // namespace quenza::window
