#include "shell/gtk/close_guard.hpp"

#include <string>
#include <utility>

#include "base/config.hpp"

namespace plexora::shell::gtk {

CloseGuard::~CloseGuard() {
    stop_waiting();
    if (closing_ != 0) g_source_remove(std::exchange(closing_, 0));
}

void CloseGuard::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
}

void CloseGuard::stop_waiting() {
    if (page_deadline_ != 0) g_source_remove(std::exchange(page_deadline_, 0));
}

gboolean CloseGuard::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    if (self->closing_ != 0) return TRUE;
    const std::size_t running = self->running_work_ ? self->running_work_() : 0;
    const bool page_can_ask = self->ask_page_ && self->view_ && !webkit_web_view_is_loading(self->view_);
    switch (self->question_.on_close_request(running, page_can_ask)) {
        case CloseQuestion::Step::close: return FALSE;  // close as usual
        case CloseQuestion::Step::nothing: break;
        case CloseQuestion::Step::show_system_box: gtk_window_present(GTK_WINDOW(self->box_)); break;
        case CloseQuestion::Step::ask_system: self->ask_system(); break;
        case CloseQuestion::Step::ask_page:
            self->ask_page_(self->question_.request());
            self->stop_waiting();
            self->page_deadline_ = g_timeout_add(close_page_answer_ms, on_page_silent, self);
            break;
    }
    return TRUE;
}

gboolean CloseGuard::on_page_silent(gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->page_deadline_ = 0;
    if (self->question_.on_page_silent() == CloseQuestion::Step::ask_system) self->ask_system();
    return G_SOURCE_REMOVE;
}

bool CloseGuard::page_answer(std::uint64_t request, std::string_view answer) {
    bool close = false;
    if (!question_.page_answer(request, answer, close)) return false;
    if (!question_.waiting_for_page()) stop_waiting();
    // After the reply has gone: closing takes the page with it.
    if (close && closing_ == 0) closing_ = g_idle_add(close_now, this);
    return true;
}

void CloseGuard::ask_system() {
    // Asked without blocking the loop: the conversion and its progress go on
    // while the question is open.
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", std::string(close_question_text).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", std::string(close_question_detail).c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(config::product_name).c_str());
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(box), std::string(close_question_stay).c_str(), GTK_RESPONSE_CANCEL,
                           std::string(close_question_close).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    g_signal_connect(box, "response", G_CALLBACK(on_answer), this);
    box_ = box;
    gtk_widget_show(box);
}

void CloseGuard::on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->box_ = nullptr;
    self->question_.system_answer();
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_ACCEPT) close_now(self);
}

gboolean CloseGuard::close_now(gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->closing_ = 0;
    // The window goes out of sight at once; the jobs then stop and remove
    // their folders while the process still runs (a job that does not stop in
    // time leaves its folder to the next start's sweep).
    gtk_widget_hide(GTK_WIDGET(self->window_));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(self->window_)));
    if (self->stop_work_) self->stop_work_();
    gtk_widget_destroy(GTK_WIDGET(self->window_));
    return G_SOURCE_REMOVE;
}

}  // namespace plexora::shell::gtk
