/*
 * Ties a queue of work to a message-only window: post adds an item and one message, and each
 * message that arrives runs the item at the front.
 */
#include "later.hpp"

#include <stdexcept>
#include <utility>

namespace plexora::testing::webview2 {

namespace {

constexpr wchar_t class_name[] = L"PlexoraWebView2StandInLater";
constexpr UINT run_message = WM_APP + 1;

}  // namespace

Later::Later() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    // A second Later in the same process finds the class already registered, which is fine.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("webview2 stand-in: cannot register its window class");
    window_ = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
    if (!window_) throw std::runtime_error("webview2 stand-in: cannot create its message window");
    // Messages sent during creation arrive before this pointer is set; they fall through to
    // DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Later::~Later() {
    // Messages still posted to the window go with it.
    DestroyWindow(window_);
}

void Later::post(std::function<void()> work) {
    work_.push_back(std::move(work));
    PostMessageW(window_, run_message, 0, 0);
}

void Later::run_next() {
    if (work_.empty()) return;
    auto work = std::move(work_.front());
    // Taken off before it runs, so work that posts more or pumps messages itself meets the next
    // item and not this one again.
    work_.pop_front();
    work();
}

LRESULT CALLBACK Later::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_message) {
        if (auto* later = reinterpret_cast<Later*>(GetWindowLongPtrW(window, GWLP_USERDATA))) later->run_next();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace plexora::testing::webview2
