#pragma once
// The main window's size, place and maximised state: put back at start and
// followed while it runs, so it can be remembered when the window closes.
#include <gtk/gtk.h>

#include <optional>

#include "base/window_placement.hpp"

namespace plexora::shell::gtk {

class WindowMemory {
public:
    // Applies `saved`, fitted to the monitors there are now, to the window
    // before it is shown, and starts following it.
    WindowMemory(GtkWindow* window, const std::optional<WindowPlacement>& saved, int default_width,
                 int default_height, int min_width, int min_height);
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;

    // The size and place the window had while it was last neither maximised
    // nor full screen, and whether it is maximised now.
    const WindowPlacement& placement() const { return placement_; }

private:
    static gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget* window, GdkEventWindowState* event, gpointer self);

    WindowPlacement placement_;
    // Sizes seen while maximised or full screen are not the window's own.
    bool resized_by_state_ = false;
};

}  // namespace plexora::shell::gtk
