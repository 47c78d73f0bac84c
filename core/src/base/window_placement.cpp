#include "base/window_placement.hpp"

#include <algorithm>

namespace plexora {

namespace {

// The strip along the window's top edge that must stay on a monitor so the
// user can still take hold of it, and how much of it must show.
constexpr int top_edge_height = 32;
constexpr int grip_width = 96;

bool top_edge_on(const WindowPlacement::Corner& corner, int width, const ScreenArea& monitor) {
    const long left = std::max<long>(corner.x, monitor.x);
    const long right = std::min<long>(long{corner.x} + width, long{monitor.x} + monitor.width);
    const long top = std::max<long>(corner.y, monitor.y);
    const long bottom = std::min<long>(long{corner.y} + top_edge_height, long{monitor.y} + monitor.height);
    return right - left >= std::min(grip_width, width) && bottom - top >= top_edge_height;
}

}  // namespace

WindowPlacement fit_window_placement(WindowPlacement saved, std::span<const ScreenArea> monitors, int min_width,
                                     int min_height) {
    int max_width = min_width;
    int max_height = min_height;
    for (const ScreenArea& monitor : monitors) {
        max_width = std::max(max_width, monitor.width);
        max_height = std::max(max_height, monitor.height);
    }
    saved.width = std::clamp(saved.width, min_width, max_width);
    saved.height = std::clamp(saved.height, min_height, max_height);
    if (saved.corner && std::ranges::none_of(monitors, [&](const ScreenArea& monitor) {
            return top_edge_on(*saved.corner, saved.width, monitor);
        })) {
        saved.corner.reset();
    }
    return saved;
}

}  // namespace plexora
