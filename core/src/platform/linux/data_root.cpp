#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"

namespace plexora::platform {

namespace {

// $HOME first, then the password database, as glib and the XDG spec do.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

Result<std::filesystem::path> user_data_root() {
    // The XDG rule: an absolute $XDG_DATA_HOME wins; relative values are invalid
    // and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    auto home = home_folder();
    if (home.empty()) return fail("unknown path");
    return home / ".local" / "share";
}

}  // namespace plexora::platform
