#include "shell/gtk/process_control.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/gobject_ptr.hpp"

namespace plexora::shell::gtk {

ProcessControl::ProcessControl(std::vector<std::string> argv, std::function<void()> before_start)
    : argv_(std::move(argv)), before_start_(std::move(before_start)) {
    // Run from an AppImage, this process is an image mounted from it: the
    // update replaces the AppImage file, and the mount goes with this process.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        executable_ = appimage;
        return;
    }
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    executable_ = error ? (argv_.empty() ? std::string() : argv_.front()) : self.string();
}

void ProcessControl::relaunch(Reply reply) {
    std::vector<char*> arguments;
    arguments.push_back(executable_.data());
    for (std::size_t i = 1; i < argv_.size(); ++i) arguments.push_back(argv_[i].data());
    arguments.push_back(nullptr);
    GError* failure = nullptr;
    if (before_start_ && !executable_.empty()) before_start_();
    if (executable_.empty() ||
        !g_spawn_async(nullptr, arguments.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &failure)) {
        GErrorPtr error(failure);
        return reply(std::unexpected(Json(error ? error->message : "the executable is unknown")));
    }
    gtk_main_quit();
}

}  // namespace plexora::shell::gtk
