#include "shell/gtk/window_memory.hpp"

#include <vector>

namespace plexora::shell::gtk {

namespace {

std::vector<ScreenArea> monitor_areas(GtkWindow* window) {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, index), &area);
        areas.push_back(ScreenArea{area.x, area.y, area.width, area.height});
    }
    return areas;
}

}  // namespace

WindowMemory::WindowMemory(GtkWindow* window, const std::optional<WindowPlacement>& saved, int default_width,
                           int default_height, int min_width, int min_height) {
    placement_ = WindowPlacement{.width = default_width, .height = default_height};
    if (saved) {
        placement_ = fit_window_placement(*saved, monitor_areas(window), min_width, min_height);
        gtk_window_set_default_size(window, placement_.width, placement_.height);
        if (placement_.corner) gtk_window_move(window, placement_.corner->x, placement_.corner->y);
        if (placement_.maximised) gtk_window_maximize(window);
    }
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
}

gboolean WindowMemory::on_configure(GtkWidget* window, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WindowMemory*>(data);
    if (self->resized_by_state_) return FALSE;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    // The window's own figures, as gtk_window_set_default_size and
    // gtk_window_move take them back (the event's are the inner window's).
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    self->placement_.width = width;
    self->placement_.height = height;
    self->placement_.corner = WindowPlacement::Corner{x, y};
    return FALSE;
}

gboolean WindowMemory::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowMemory*>(data);
    const auto state = event->new_window_state;
    self->placement_.maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->resized_by_state_ = (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    return FALSE;
}

}  // namespace plexora::shell::gtk
