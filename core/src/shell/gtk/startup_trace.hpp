#pragma once
// Where start-up time goes, for the benchmark: with PLEXORA_STARTUP_TRACE
// naming a file, each first-time milestone appends "name <µs since epoch>".
// Without it nothing is recorded and nothing is written.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace plexora::shell::gtk {

class StartupTrace {
public:
    static StartupTrace from_environment();

    // UI thread only. Later marks of the same name are ignored.
    void mark(std::string_view milestone);

private:
    std::optional<std::filesystem::path> file_;
    std::set<std::string, std::less<>> marked_;
};

}  // namespace plexora::shell::gtk
