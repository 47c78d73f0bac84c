// A start that opens no window says why in a message box of its own: started
// from a file manager or a desktop entry, it has nobody reading its stderr.
#include <gtk/gtk.h>

#include <string>

#include "base/config.hpp"
#include "shell/window.hpp"

namespace plexora::shell {

void show_start_failure(std::string_view title, std::string_view details) {
    g_set_prgname(config::app_identifier.data());
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string primary(title);
    const std::string secondary(details);
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(config::product_name).c_str());
    gtk_window_set_icon_name(GTK_WINDOW(box), config::app_identifier.data());
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace plexora::shell
