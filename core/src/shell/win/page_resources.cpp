#include "shell/win/page_resources.hpp"

#include <windows.h>

#include <string>

namespace plexora::shell {

namespace {

// A resource of the executable by its name in the table. Resources are part
// of the loaded image: LoadResource needs no freeing and the bytes stay
// mapped until the process ends.
std::optional<std::string_view> built_in_file(std::string_view name) {
    for (const auto& resource : page_resource_detail::page_resources()) {
        if (resource.name != name) continue;
        HMODULE module = GetModuleHandleW(nullptr);
        // RT_RCDATA in its wide form: the build does not define UNICODE.
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource.number), MAKEINTRESOURCEW(10));
        if (!found) return std::nullopt;
        HGLOBAL loaded = LoadResource(module, found);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (!bytes) return std::nullopt;
        return std::string_view(static_cast<const char*>(bytes), SizeofResource(module, found));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> page_file(std::string_view name) {
    return built_in_file(std::string("page/") + std::string(name));
}

std::string_view bridge_script() { return built_in_file("shell/bridge.js").value_or(std::string_view()); }

std::optional<std::string_view> application_icon_png() { return built_in_file("icons/128x128.png"); }

}  // namespace plexora::shell
