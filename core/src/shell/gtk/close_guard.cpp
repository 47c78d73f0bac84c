#include "shell/gtk/close_guard.hpp"

#include <string>

#include "base/config.hpp"

namespace plexora::shell::gtk {

namespace {

constexpr const char* question_text = "Идёт конвертация. Закрыть и прервать её?";
constexpr const char* question_detail = "Незаконченная карта не будет сохранена.";

}  // namespace

void CloseGuard::attach(GtkWindow* window) {
    window_ = window;
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
}

gboolean CloseGuard::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    if (!self->running_work_ || self->running_work_() == 0) return FALSE;  // close as usual
    if (self->question_) {
        gtk_window_present(GTK_WINDOW(self->question_));
        return TRUE;
    }
    // Asked without blocking the loop: the conversion and its progress go on
    // while the question is open.
    GtkWidget* question = gtk_message_dialog_new(self->window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", question_text);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", question_detail);
    gtk_window_set_title(GTK_WINDOW(question), std::string(config::product_name).c_str());
    gtk_window_set_modal(GTK_WINDOW(question), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Продолжить конвертацию", GTK_RESPONSE_CANCEL, "Закрыть",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    g_signal_connect(question, "response", G_CALLBACK(on_answer), self);
    self->question_ = question;
    gtk_widget_show(question);
    return TRUE;
}

void CloseGuard::on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<CloseGuard*>(data);
    self->question_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_ACCEPT) return;
    // The window goes out of sight at once; the jobs then stop and remove
    // their folders while the process still runs (a job that does not stop in
    // time leaves its folder to the next start's sweep).
    gtk_widget_hide(GTK_WIDGET(self->window_));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(self->window_)));
    if (self->stop_work_) self->stop_work_();
    gtk_widget_destroy(GTK_WIDGET(self->window_));
}

}  // namespace plexora::shell::gtk
