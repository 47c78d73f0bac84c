#pragma once
// Writing the files of a map folder, with failures worded for the user.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace plexora {

// A system message alone ("No space left on device (os error 28)") would not
// tell the user what failed.
inline constexpr std::string_view map_files_failure_prefix = "Не удалось записать файлы карты: ";

// Neither writes nor creates through a symbolic link: a link planted in a map
// folder would otherwise send tiles, or overwrite a file, wherever it points.
inline Status write_map_file(const std::filesystem::path& file, std::string_view bytes) {
    auto written = platform::write_file(file, bytes);
    if (!written) return fail(std::string(map_files_failure_prefix) + written.error());
    return {};
}

// A folder below the map folder (`tiles`, a level's folder); its parent is there.
inline Status create_map_subfolder(const std::filesystem::path& folder) {
    auto created = platform::create_folder(folder);
    if (!created) return fail(std::string(map_files_failure_prefix) + created.error());
    return {};
}

}  // namespace plexora
