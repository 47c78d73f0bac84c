#pragma once
// Asks before the window is closed while work that closing would cut short
// (a running conversion) is under way.
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>

namespace plexora::shell::gtk {

class CloseGuard {
public:
    // `running_work` tells how many jobs would be cut short (null asks
    // never); `stop_work` ends them once the user agreed (null: nothing to do).
    CloseGuard(std::function<std::size_t()> running_work, std::function<void()> stop_work)
        : running_work_(std::move(running_work)), stop_work_(std::move(stop_work)) {}
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

    // Watches the window's close requests (the title bar's button, Alt+F4).
    void attach(GtkWindow* window);

private:
    static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
    static void on_answer(GtkDialog* dialog, gint response, gpointer self);

    std::function<std::size_t()> running_work_;
    std::function<void()> stop_work_;
    GtkWindow* window_ = nullptr;
    GtkWidget* question_ = nullptr;  // while one is shown
};

}  // namespace plexora::shell::gtk
