#pragma once
// Shared helpers for the unit tests: a private data home and a way to run the
// real binary.
#include <filesystem>
#include <string>
#include <vector>

namespace plexora::testing {

// A fresh temporary folder that XDG_DATA_HOME points at while the object
// lives; the data folder is data_home() / app identifier.
class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_folder() const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool had_previous_ = false;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built plexora binary with the current environment.
ProcessResult run_plexora(const std::vector<std::string>& args);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace plexora::testing
