// The window on Windows. The page's web view (WebView2) is not built yet:
// this copy of Plexora is its command line, and a start without a command
// says so instead of opening an empty window.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows/wide_text.hpp"
#include "shell/window.hpp"

namespace plexora::shell {

void show_start_failure(std::string_view title, std::string_view details) {
    MessageBoxW(nullptr, platform::to_wide(details).c_str(), platform::to_wide(title).c_str(), MB_OK | MB_ICONERROR);
}

int run_window(WindowOptions) {
    const std::string text =
        "Окно Plexora для Windows ещё не готово. Командная строка работает: plexora --help.";
    MessageBoxW(nullptr, platform::to_wide(text).c_str(), L"Plexora", MB_OK | MB_ICONINFORMATION);
    return 1;
}

}  // namespace plexora::shell
