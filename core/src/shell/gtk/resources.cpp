#include "shell/gtk/resources.hpp"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace plexora::shell::gtk {

namespace {

constexpr std::string_view page_prefix = "/ru/plexora/viewer/page/";

GBytes* lookup(const std::string& path) {
    return g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

GBytes* lookup_page_file(std::string_view name) { return lookup(std::string(page_prefix) + std::string(name)); }

std::string bridge_script() {
    GBytesPtr bytes(lookup("/ru/plexora/viewer/shell/bridge.js"));
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

GBytes* application_icon() { return lookup("/ru/plexora/viewer/icons/128x128.png"); }

}  // namespace plexora::shell::gtk
