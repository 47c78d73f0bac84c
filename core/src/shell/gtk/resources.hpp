#pragma once
// The files built into the executable (GResource, stored compressed).
#include <glib.h>

#include <string>
#include <string_view>

namespace plexora::shell::gtk {

// A page file by its name below the page folder ("index.html",
// "openseadragon/images/home_rest.png"), or null when there is none.
GBytes* lookup_page_file(std::string_view name);

// The bridge script injected into the page.
std::string bridge_script();

// The application icon as PNG bytes, or null.
GBytes* application_icon();

}  // namespace plexora::shell::gtk
