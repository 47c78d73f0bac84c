#include "shell/gtk/close_guard.hpp"

#include <string>
#include <utility>

#include "base/config.hpp"

namespace plexora::shell::gtk {

namespace {

constexpr const char* question_text = "Идёт конвертация. Закрыть и прервать её?";
constexpr const char* question_detail = "Незаконченная карта не будет сохранена.";

// How long the page has to say it asks: generous, since a busy machine may
// be slow to run its script, yet short enough that a page that hangs never
// keeps the user from closing.
constexpr guint page_answer_ms = 5000;

}  // namespace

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
    if (!self->running_work_ || self->running_work_() == 0) return FALSE;  // close as usual
    if (self->asker_ == Asker::system) {
        gtk_window_present(GTK_WINDOW(self->question_));
        return TRUE;
    }
    // A page still loading cannot ask; one loaded is asked again on every
    // request, since a page loaded anew has lost a question shown before.
    if (!self->ask_page_ || !self->view_ || webkit_web_view_is_loading(self->view_)) {
        self->ask_system();
        return TRUE;
    }
    self->asker_ = Asker::page_told;
    self->ask_page_(++self->request_);
    self->stop_waiting();
    self->page_deadline_ = g_timeout_add(page_answer_ms, on_page_silent, self);
    return TRUE;
}

gboolean CloseGuard::on_page_silent(gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->page_deadline_ = 0;
    if (self->asker_ == Asker::page_told) self->ask_system();
    return G_SOURCE_REMOVE;
}

bool CloseGuard::page_answer(std::uint64_t request, std::string_view answer) {
    if (request != request_ || (asker_ != Asker::page_told && asker_ != Asker::page)) return false;
    if (answer == "asking") {
        stop_waiting();
        asker_ = Asker::page;
        return true;
    }
    if (answer != "close" && answer != "stay") return false;
    stop_waiting();
    asker_ = Asker::nobody;
    // After the reply has gone: closing takes the page with it.
    if (answer == "close" && closing_ == 0) closing_ = g_idle_add(close_now, this);
    return true;
}

void CloseGuard::ask_system() {
    asker_ = Asker::system;
    // Asked without blocking the loop: the conversion and its progress go on
    // while the question is open.
    GtkWidget* question = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", question_text);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", question_detail);
    gtk_window_set_title(GTK_WINDOW(question), std::string(config::product_name).c_str());
    gtk_window_set_modal(GTK_WINDOW(question), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Продолжить конвертацию", GTK_RESPONSE_CANCEL, "Закрыть",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    g_signal_connect(question, "response", G_CALLBACK(on_answer), this);
    question_ = question;
    gtk_widget_show(question);
}

void CloseGuard::on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->question_ = nullptr;
    self->asker_ = Asker::nobody;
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
