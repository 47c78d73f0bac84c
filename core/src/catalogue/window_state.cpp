/*
 * Converts a window placement to and from JSON and stores it through a StateFile. Reading is all
 * or nothing: one field of the wrong type rejects the whole placement, while keys it does not know
 * are ignored.
 */
#include "catalogue/window_state.hpp"

#include <limits>
#include <string>
#include <system_error>

namespace plexora {

namespace {

// Far beyond any screen, yet far from overflowing the sums made with it.
constexpr std::int64_t coordinate_limit = 1 << 20;

// nullopt covers both an absent key and an unusable value, so a caller that must tell them apart
// also asks contains. The limits are inclusive: 1048576 passes and 1048577 does not. 800.0 is
// refused because it is stored as a float.
std::optional<int> whole_number(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<std::int64_t>();
    if (value < -coordinate_limit || value > coordinate_limit) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<WindowPlacement> window_placement_from(const Json& stored) {
    if (!stored.is_object()) return std::nullopt;
    WindowPlacement placement;
    auto width = whole_number(stored, "width");
    auto height = whole_number(stored, "height");
    if (!width || !height) return std::nullopt;
    placement.width = *width;
    placement.height = *height;
    auto x = whole_number(stored, "x");
    auto y = whole_number(stored, "y");
    // Rejects half a pair as well as a full pair with a bad value. With x alone the first test is
    // true != false; with x 10 and y "a" both keys exist, but `y` is empty and the second test
    // catches it.
    if (stored.contains("x") != stored.contains("y") || (stored.contains("x") && (!x || !y))) return std::nullopt;
    if (x && y) placement.corner = WindowPlacement::Corner{*x, *y};
    // When the key is absent, the struct's own default stands.
    if (auto maximised = stored.find("maximised"); maximised != stored.end()) {
        if (!maximised->is_boolean()) return std::nullopt;
        placement.maximised = maximised->get<bool>();
    }
    return placement;
}

Json to_json(const WindowPlacement& placement) {
    Json object = Json::object();
    object["width"] = placement.width;
    object["height"] = placement.height;
    // Without a corner neither key is written, which window_placement_from reads back as no
    // corner.
    if (placement.corner) {
        object["x"] = placement.corner->x;
        object["y"] = placement.corner->y;
    }
    object["maximised"] = placement.maximised;
    return object;
}

WindowStateStore::WindowStateStore(const std::filesystem::path& data_folder)
    : data_folder_(data_folder), file_(data_folder / std::string(window_state_file_name), max_window_state_bytes) {}

std::optional<WindowPlacement> WindowStateStore::read() const { return window_placement_from(file_.read()); }

Status WindowStateStore::save(const WindowPlacement& placement) {
    std::error_code error;
    // The update below creates its lock file in this folder, so this has to come first.
    std::filesystem::create_directories(data_folder_, error);
    if (error) return fail("Не удалось создать папку данных: " + os_error_text(error));
    // The whole object is ours: what was there before is replaced, not merged.
    return file_.update([&](Json& object) { object = to_json(placement); });
}

}  // namespace plexora
