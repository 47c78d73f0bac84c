#include "test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/config.hpp"

namespace plexora::testing {

TempDataHome::TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plexora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
        previous_ = old;
        had_previous_ = true;
    }
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
}

TempDataHome::~TempDataHome() {
    if (had_previous_) ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempDataHome::data_folder() const { return root_ / std::string(config::app_identifier); }

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

}  // namespace

ProcessResult run_plexora(const std::vector<std::string>& args) {
    std::string out_path = (std::filesystem::temp_directory_path() / "plexora-out-XXXXXX").string();
    std::string err_path = (std::filesystem::temp_directory_path() / "plexora-err-XXXXXX").string();
    int out_fd = ::mkstemp(out_path.data());
    int err_fd = ::mkstemp(err_path.data());
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        std::vector<char*> argv;
        std::string binary = PLEXORA_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies(args);
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ProcessResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return result;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace plexora::testing
