#pragma once
// Hands external addresses to the user's default browser or mail program.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/commands.hpp"

namespace plexora::shell::gtk {

class LinkOpener {
public:
    // With a record file (automation only), addresses are appended to it, one
    // a line, instead of being opened: tests must not start a browser.
    explicit LinkOpener(std::optional<std::filesystem::path> record_file = std::nullopt)
        : record_file_(std::move(record_file)) {}

    void set_parent(GtkWindow* parent) { parent_ = parent; }

    // Only http, https, mailto and tel are handed over; anything else is refused.
    void open(const std::string& url, Reply reply);

private:
    std::optional<std::filesystem::path> record_file_;
    GtkWindow* parent_ = nullptr;
};

}  // namespace plexora::shell::gtk
