#pragma once
// The application's window on Windows: a Win32 window hosting the page in
// WebView2, the bridge between the page and the commands, the local sites,
// file drops, the close question and the window's remembered place.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/commands.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/close_question.hpp"
#include "shell/ui_queue.hpp"
#include "shell/win/webview_environment.hpp"
#include "shell/window.hpp"

namespace plexora::shell::win {

// What differs between the real program and its tests.
struct WindowParts {
    CreateEnvironment create_environment;
    // The web view's own profile, inside the application's per-user folder.
    std::wstring user_data_folder;
    // Links written here instead of being opened (tests only).
    std::optional<std::filesystem::path> opened_links_record;
    // Tells the user why the page cannot be shown; the window then ends
    // with a failure. By default the system's message box.
    std::function<void(std::string_view title, std::string_view details)> report_failure;
};

class WebMessageEvents;

class MainWindow {
public:
    // Builds and shows the window and starts creating the web view (which
    // completes from the message loop). nullptr when the window cannot be made.
    static std::unique_ptr<MainWindow> open(WindowOptions options, WindowParts parts);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    // Runs the message loop until the window is gone; the exit code.
    int run();

    HWND handle() const { return window_; }
    // The page's web view once it exists (tests look at it).
    ICoreWebView2* web_view() const { return view_.Get(); }
    // The window has ended: closed by the user, or failed to show the page.
    bool ended() const { return ended_; }
    int exit_code() const { return exit_code_; }

private:
    MainWindow(WindowOptions options, WindowParts parts);
    bool create_window();
    void start_web_view();
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    HRESULT set_up_page();
    void fail(std::string_view details);
    void fit_web_view();

    // The page's messages: requests and drops.
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void handle_request(const BridgeRequest& request, Reply reply);
    void handle_drop(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void set_full_screen(bool full);

    // Closing.
    void on_close_request();
    void ask_system_to_close();
    void close_now();
    void remember_placement();

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

    WindowOptions options_;
    WindowParts parts_;
    HWND window_ = nullptr;
    // The window the UI queue wakes, read from any thread.
    std::shared_ptr<std::atomic<HWND>> queue_window_ = std::make_shared<std::atomic<HWND>>(nullptr);
    HBRUSH background_ = nullptr;
    std::shared_ptr<UiQueue> queue_;
    std::shared_ptr<WebMessageEvents> events_;
    std::unique_ptr<CommandLayer> commands_;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    CloseQuestion question_;
    // The page's request for the file dialog, until the dialog has answered it.
    std::optional<std::pair<FileDialogRequest, Reply>> file_dialog_;
    bool closing_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
    // Full screen: the window's style and place before, to go back to.
    bool full_screen_ = false;
    LONG_PTR style_before_full_screen_ = 0;
    WINDOWPLACEMENT placement_before_full_screen_{};
};

}  // namespace plexora::shell::win
