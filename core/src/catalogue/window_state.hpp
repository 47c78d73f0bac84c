#pragma once
// The main window's size, place and maximised state between runs:
// window.json in the data folder, beside settings.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/window_placement.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

inline constexpr std::string_view window_state_file_name = "window.json";

// {"width", "height", "x", "y", "maximised"}: a few numbers.
inline constexpr std::uint64_t max_window_state_bytes = 4 * 1024;

// The placement as stored: width and height are whole numbers, x and y come
// as a pair or not at all, maximised is true or false. nullopt for anything
// else, so a damaged file leaves the window at its default size.
std::optional<WindowPlacement> window_placement_from(const Json& stored);
Json to_json(const WindowPlacement& placement);

class WindowStateStore {
public:
    explicit WindowStateStore(const std::filesystem::path& data_folder);

    // Never fails: a missing or damaged file reads as nullopt.
    std::optional<WindowPlacement> read() const;

    // Replaces the file atomically, creating the data folder if needed.
    Status save(const WindowPlacement& placement);

private:
    std::filesystem::path data_folder_;
    StateFile file_;
};

}  // namespace plexora
