#pragma once
// The built-in configuration. Nothing here is read at run time: the
// application has no settings file of its own.
#include <string_view>

namespace plexora::config {

inline constexpr std::string_view product_name = "Plexora";
inline constexpr std::string_view version = "0.1.3";
inline constexpr std::string_view description =
    "Plexora — быстрый просмотр карт градостроительного зонирования";
// Names the data folder; changing it orphans every user's library.
inline constexpr std::string_view app_identifier = "ru.plexora.viewer";

struct WindowSettings {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    // What the window and the web view show before the page paints: the
    // page's own background (--bg in styles.css), so start-up shows no flash.
    std::string_view background;
};

inline constexpr WindowSettings main_window{
    .label = "main",
    .title = "Plexora — карты зонирования",
    .width = 1100,
    .height = 760,
    .min_width = 800,
    .min_height = 560,
    .background = "#0f1115",
};

inline constexpr std::string_view start_page = "index.html";

struct UpdateSettings {
    std::string_view manifest_url;
    // minisign public key text, base64-encoded once more. Fixed at build time;
    // nothing at run time may replace it.
    std::string_view public_key;
    // Empty in a release. A test build may trust its own CA for the update
    // server and record the installer start instead of running it.
    std::string_view test_ca_file;
    std::string_view test_install_record;
};

// Filled in by the build (a test build may point both at its own server).
extern const UpdateSettings update;

}  // namespace plexora::config
