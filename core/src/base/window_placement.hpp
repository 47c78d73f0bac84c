#pragma once
// Where the main window was and how large, as remembered between runs, and
// the rule that makes a remembered place fit the screens there are now.
#include <optional>
#include <span>

namespace plexora {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenArea&) const = default;
};

struct WindowPlacement {
    // The size of the window when it is neither maximised nor full screen.
    int width = 0;
    int height = 0;
    // Its top-left corner on the desktop; nullopt leaves the place to the
    // window manager.
    struct Corner {
        int x = 0;
        int y = 0;
        bool operator==(const Corner&) const = default;
    };
    std::optional<Corner> corner;
    bool maximised = false;
    bool operator==(const WindowPlacement&) const = default;
};

// `saved` made safe for the monitors there are now (a monitor unplugged, a
// smaller screen, a hand-edited file): the size clamped between the minimum
// and the largest monitor, and the corner kept only while enough of the
// window's top edge (where it is grabbed to move it) lies on some monitor.
// No monitors known: the size is clamped to the minimum only and the corner
// dropped.
WindowPlacement fit_window_placement(WindowPlacement saved, std::span<const ScreenArea> monitors, int min_width,
                                     int min_height);

}  // namespace plexora
