#pragma once
// The one wording, on every system, for a write that found a symbolic link
// (or another reparse point) where a data file or folder belongs.
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace plexora::platform {

// "{path} — …link… (os error {code})", in the form of every OS failure.
inline std::string link_refused_text(const std::filesystem::path& path, int os_code) {
    std::string text = "«" + utf8_from_path(path);
    text += "» — символическая ссылка, а не файл или папка: по ссылкам данные не пишутся (os error ";
    text += std::to_string(os_code);
    text += ')';
    return text;
}

}  // namespace plexora::platform
