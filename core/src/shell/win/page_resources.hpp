#pragma once
// The page files, the bridge script and the icon built into plexora.exe as
// resources (core/cmake/page_resources.cmake). The same files under the same
// names as the Linux build's bundle; the bytes are read in place from the
// executable's image and live as long as the process.
#include <optional>
#include <span>
#include <string_view>

namespace plexora::shell {

// A file by its name below the page folder ("index.html",
// "openseadragon/images/home_rest.png"), matched exactly, case included; names
// are plain paths (page_file_for_path makes them from request paths).
std::optional<std::string_view> page_file(std::string_view name);

// The script that gives the page its __SHELL__ object.
std::string_view bridge_script();

// The 128-px application icon as PNG.
std::optional<std::string_view> application_icon_png();

namespace page_resource_detail {

// One built-in file: its name and its RCDATA resource number.
struct PageResource {
    std::string_view name;
    int number;
};

// Every built-in file (generated at build time).
std::span<const PageResource> page_resources();

}  // namespace page_resource_detail

}  // namespace plexora::shell
