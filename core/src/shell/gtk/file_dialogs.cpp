#include "shell/gtk/file_dialogs.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace plexora::shell::gtk {

namespace {

struct OpenDialog {
    GtkFileChooserNative* dialog;
    bool multiple;
    Reply reply;
};

Json chosen_files(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        GCharPtr file(gtk_file_chooser_get_filename(chooser));
        return file ? Json(file.get()) : Json(nullptr);
    }
    Json paths = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) paths.push_back(static_cast<const char*>(item->data));
    g_slist_free_full(files, g_free);
    return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    Json outcome = response == GTK_RESPONSE_ACCEPT ? chosen_files(GTK_FILE_CHOOSER(dialog), open->multiple)
                                                   : Json(nullptr);
    open->reply(std::move(outcome));
    g_object_unref(open->dialog);
    delete open;
}

}  // namespace

void FileDialogs::open(const FileDialogRequest& request, Reply reply) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Открыть", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Открыть", "_Отмена");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& entry : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const auto& pattern : filter_patterns(entry)) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* open = new OpenDialog{dialog, request.multiple, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace plexora::shell::gtk
