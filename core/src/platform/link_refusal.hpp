#pragma once
// The one wording, on every system, for a write that found a symbolic link
// (or another reparse point) where a data file or folder belongs.
#include <filesystem>
#include <string>

namespace plexora::platform {

// "{path} — …link… (os error {code})", in the form of every OS failure.
inline std::string link_refused_text(const std::filesystem::path& path, int os_code) {
    const auto name = path.u8string();
    std::string text = "«";
    text.append(reinterpret_cast<const char*>(name.data()), name.size());
    text += "» — символическая ссылка, а не файл или папка: по ссылкам данные не пишутся (os error ";
    text += std::to_string(os_code);
    text += ')';
    return text;
}

}  // namespace plexora::platform
