#pragma once
// Work for "later": run from the thread's message loop, one posted message
// per piece of work, in the order posted. The runtime delivers completions
// this way, never inside the call that started them, so a caller that
// expects them at once (or forgets to pump messages) shows up in the tests.
#include <windows.h>

#include <deque>
#include <functional>

namespace plexora::testing::webview2 {

class Later {
public:
    Later();
    ~Later();
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

    void post(std::function<void()> work);

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_next();

    HWND window_ = nullptr;  // message-only, owned
    std::deque<std::function<void()>> work_;
};

}  // namespace plexora::testing::webview2
