// The window on Windows. The page's web view (WebView2) is not built yet:
// this copy of Plexora is its command line, and a start without a command
// says so instead of opening an empty window.
#include <windows.h>

#include <string>
#include <string_view>

#include "shell/window.hpp"

namespace plexora::shell {

namespace {

std::wstring wide(std::string_view text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

}  // namespace

void show_start_failure(std::string_view title, std::string_view details) {
    MessageBoxW(nullptr, wide(details).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR);
}

int run_window(WindowOptions) {
    const std::string text =
        "Окно Plexora для Windows ещё не готово. Командная строка работает: plexora --help.";
    MessageBoxW(nullptr, wide(text).c_str(), L"Plexora", MB_OK | MB_ICONINFORMATION);
    return 1;
}

}  // namespace plexora::shell
