#pragma once
// Asks before the window is closed while work that closing would cut short
// (a running conversion) is under way. The page asks, in its own look; the
// system's message box only stands in when the page cannot (not loaded yet,
// or no word from it in time).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/close_question.hpp"

namespace plexora::shell::gtk {

class CloseGuard {
public:
    // `running_work` tells how many jobs would be cut short (null asks
    // never); `stop_work` ends them once the user agreed (null: nothing to do);
    // `ask_page` sends the page the question's number ("close-requested").
    CloseGuard(std::function<std::size_t()> running_work, std::function<void()> stop_work,
               std::function<void(std::uint64_t request)> ask_page)
        : running_work_(std::move(running_work)), stop_work_(std::move(stop_work)), ask_page_(std::move(ask_page)) {}
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;
    ~CloseGuard();

    // Watches the window's close requests (the title bar's button, Alt+F4);
    // `view` shows the page that is asked.
    void attach(GtkWindow* window, WebKitWebView* view);

    // The page's word on question `request`: "asking" (it shows the question:
    // true while the question is still the page's to ask, false once it is too
    // late and the page must show nothing), then "close" or "stay". A word on
    // any other question than the latest is answered false and changes nothing.
    bool page_answer(std::uint64_t request, std::string_view answer);

private:
    static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
    static gboolean on_page_silent(gpointer self);
    static gboolean close_now(gpointer self);
    static void on_answer(GtkDialog* dialog, gint response, gpointer self);
    void ask_system();
    void stop_waiting();

    std::function<std::size_t()> running_work_;
    std::function<void()> stop_work_;
    std::function<void(std::uint64_t)> ask_page_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    CloseQuestion question_;
    guint page_deadline_ = 0;  // while the page has not said it asks
    guint closing_ = 0;        // the close agreed to, about to run
    GtkWidget* box_ = nullptr;  // the system's box, while shown
};

}  // namespace plexora::shell::gtk
