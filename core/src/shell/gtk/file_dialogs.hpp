#pragma once
// The system's open-file dialog for the page.
#include <gtk/gtk.h>

#include "commands/commands.hpp"
#include "shell/bridge_protocol.hpp"

namespace plexora::shell::gtk {

class FileDialogs {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    // Does not wait: replies with the chosen path (an array of paths when
    // several may be chosen), or null when the user cancels.
    void open(const FileDialogRequest& request, Reply reply);

private:
    GtkWindow* parent_ = nullptr;
};

}  // namespace plexora::shell::gtk
