#include "shell/gtk/link_opener.hpp"

#include <fstream>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/link_policy.hpp"

namespace plexora::shell::gtk {

void LinkOpener::open(const std::string& url, Reply reply) {
    if (!is_external_link(url)) return reply(std::unexpected(Json("refused: not an external link")));
    if (record_file_) {
        std::ofstream(*record_file_, std::ios::app) << url << '\n';
        return reply(Json(nullptr));
    }
    GError* failure = nullptr;
    if (!gtk_show_uri_on_window(parent_, url.c_str(), GDK_CURRENT_TIME, &failure)) {
        GErrorPtr error(failure);
        return reply(std::unexpected(Json(error ? error->message : "cannot open the address")));
    }
    reply(Json(nullptr));
}

}  // namespace plexora::shell::gtk
