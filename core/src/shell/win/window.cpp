// The application on Windows: the page in WebView2 (main_window.hpp), once
// the runtime is found; without it, a message that says what to install.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide_text.hpp"
#include "shell/win/main_window.hpp"
#include "shell/win/webview2_loader.hpp"
#include "shell/window.hpp"

namespace plexora::shell {

namespace {

// Names the variable that, under automation only, redirects opened links to a
// file (one address a line) so tests can see them without a browser.
constexpr const char* opened_links_variable = "PLEXORA_TEST_OPENED_LINKS";

std::optional<std::filesystem::path> opened_links_record(bool automation) {
    if (!automation) return std::nullopt;
    const char* file = std::getenv(opened_links_variable);
    if (!file || !*file) return std::nullopt;
    return platform::path_from_utf8(file);
}

// COM on this thread for the window's life: WebView2 and the file dialog
// live in its single-threaded apartment.
class ComApartment {
public:
    ComApartment() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (started_) CoUninitialize();
    }

private:
    bool started_;
};

constexpr std::string_view no_runtime_title = "Для Plexora нужен Microsoft Edge WebView2";
constexpr std::string_view no_runtime_text =
    "Plexora показывает карты через компонент Microsoft Edge WebView2 Runtime, а его нет на этом компьютере. "
    "Установите его с сайта Microsoft (https://developer.microsoft.com/microsoft-edge/webview2/) "
    "и запустите Plexora снова.";

}  // namespace

void show_start_failure(std::string_view title, std::string_view details) {
    MessageBoxW(nullptr, platform::to_wide(details).c_str(), platform::to_wide(title).c_str(), MB_OK | MB_ICONERROR);
}

int run_window(WindowOptions options) {
    ComApartment apartment;
    auto runtime = win::find_webview2_runtime();
    if (!runtime) {
        std::cerr << "plexora: " << runtime.error() << '\n';
        show_start_failure(no_runtime_title, std::string(no_runtime_text) + "\n\n(" + runtime.error() + ")");
        return 1;
    }
    auto folder = resolve_data_folder();
    if (!folder) {
        std::cerr << "plexora: " << folder.error() << '\n';
        show_start_failure("Не удалось открыть окно Plexora", folder.error());
        return 1;
    }
    win::WindowParts parts;
    parts.create_environment = runtime->create_environment;
    // The web view's profile beside the maps, in the user's own folder: never
    // beside the program, which the user may not be allowed to write to.
    parts.user_data_folder = (*folder / "webview2").wstring();
    parts.opened_links_record = opened_links_record(options.automation);
    auto window = win::MainWindow::open(std::move(options), std::move(parts));
    if (!window) return 1;
    return window->run();
}

}  // namespace plexora::shell
