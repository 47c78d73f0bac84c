#include "shell/gtk/link_opener.hpp"

#include <fstream>

#include "shell/link_policy.hpp"

namespace plexora::shell::gtk {

void LinkOpener::open(const std::string& url, Reply reply) {
    if (!is_external_link(url)) return reply(std::unexpected(Json("refused: not an external link")));
    if (record_file_) {
        std::ofstream(*record_file_, std::ios::app) << url << '\n';
        return reply(Json(nullptr));
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent_, url.c_str(), GDK_CURRENT_TIME, &error)) {
        std::string text = error ? error->message : "cannot open the address";
        if (error) g_error_free(error);
        return reply(std::unexpected(Json(text)));
    }
    reply(Json(nullptr));
}

}  // namespace plexora::shell::gtk
