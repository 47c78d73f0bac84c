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

inline Status write_map_file(const std::filesystem::path& file, std::string_view bytes) {
    auto written = platform::write_file(file, bytes);
    if (!written) return fail(std::string(map_files_failure_prefix) + written.error());
    return {};
}

}  // namespace plexora
