#pragma once
// The update channel's peer in tests: update_server.py (HTTPS on loopback with
// a throw-away CA, and a mute listener) in a temporary folder of its own, on
// Linux and under wine alike.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "test_support.hpp"

namespace plexora::testing {

// A new, empty folder under the system's temporary folder, removed with all
// it holds when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("plexora-update-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// update_server.py, started for the life of the object.
// Whether a failed request's text tells that the server's certificate was
// refused. wine tells every refused certificate as a failed handshake.
inline bool tells_refused_certificate(const std::string& error) {
    if (error.find("certificate") != std::string::npos) return true;
    return running_under_wine() && error.ends_with("the TLS handshake failed");
}

class UpdateServer {
public:
    UpdateServer() {
#ifdef _WIN32
        // wine starts a Unix program as a process of its own, without a handle
        // or our pipes: the host's python3 (Z: is the host's root) runs in the
        // folder, writes its ports to a file there and ends once the folder is gone.
        std::wstring command = L"python3 \"" + utf8_path(PLEXORA_TEST_SOURCE "/update_server.py").wstring() + L"\" .";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(L"Z:\\usr\\bin\\python3", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder_.path().c_str(), &startup, &process)) {
            throw std::runtime_error("update test server could not be started");
        }
        if (process.hThread) ::CloseHandle(process.hThread);
        if (process.hProcess) ::CloseHandle(process.hProcess);
        // Written whole (renamed into place) once the server listens.
        const auto ports_file = folder_.path() / "ports";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(ports_file)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("update test server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream ports(ports_file);
        if (!(ports >> port_ >> mute_port_)) throw std::runtime_error("update test server did not start");
#else
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::string script = PLEXORA_TEST_SOURCE "/update_server.py";
            std::string folder = folder_.path().string();
            ::execlp("python3", "python3", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* stream = ::fdopen(out[0], "r");
        if (std::fscanf(stream, "%d %d", &port_, &mute_port_) != 2) {
            std::fclose(stream);
            throw std::runtime_error("update test server did not start");
        }
        std::fclose(stream);
#endif
    }
    ~UpdateServer() {
#ifndef _WIN32
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
#endif
        // On Windows the server ends when the folder goes, right after this.
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // A port that takes connections and never says a word.
    std::string mute_url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(mute_port_) + std::string(path);
    }
    std::filesystem::path ca_file() const { return folder_.path() / "ca.pem"; }

    // Served at /<path> (with Content-Length) and /nolength/<path>.
    void put(const std::string& path, const std::string& bytes) const {
        auto file = folder_.path() / "www" / utf8_path(path);
        std::filesystem::create_directories(file.parent_path());
        write_text(file, bytes);
    }

    // Every request so far: {"path", "headers"} with lower-case header names.
    std::vector<Json> requests() const {
        std::vector<Json> lines;
        std::ifstream log(folder_.path() / "requests.log");
        for (std::string line; std::getline(log, line);) lines.push_back(Json::parse(line));
        return lines;
    }

private:
    TempFolder folder_;
#ifndef _WIN32
    pid_t pid_ = -1;
#endif
    int port_ = 0;
    int mute_port_ = 0;
};

}  // namespace plexora::testing
