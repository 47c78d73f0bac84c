/*
 * Opens the program's top-level window, fills it with a WebView2 page and runs the message loop
 * until the window is destroyed. open() creates the window, then the environment, controller and
 * page setup follow through completion handlers, each stopping if the window is ending. Page
 * messages become bridge requests; replies and events return through one UI queue, which is
 * drained on drain_message. The file dialog, a close the page agreed to and the end after a
 * relaunch are posted to the window, not run inside a web view event. closing_ and ended_ keep
 * late callbacks and repeated close requests from acting on a window that is going.
 */
#include "shell/win/main_window.hpp"

#include <commctrl.h>

#include <atomic>
#include <iostream>
#include <utility>
#include <vector>

#include "base/app_handle.hpp"
#include "base/config.hpp"
#include "base/json.hpp"
#include "base/window_placement.hpp"
#include "platform/installer.hpp"
#include "platform/windows/wide_text.hpp"
#include "shell/link_policy.hpp"
#include "shell/page_files.hpp"
#include "shell/web_message_channel.hpp"
#include "shell/win/com_callback.hpp"
#include "shell/win/cotask_text.hpp"
#include "shell/win/environment_options.hpp"
#include "shell/win/page_resources.hpp"
#include "shell/win/system_dialogs.hpp"
#include "shell/win/web_resources.hpp"
#include "shell/win/web_view_setup.hpp"
#include "shell/window_title.hpp"

namespace plexora::shell::win {

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t window_class_name[] = L"PlexoraMainWindow";
// Posted to the window: the UI queue has tasks; a later start asks the window
// forward; the page agreed to close (after its answer has gone out).
constexpr UINT drain_message = WM_APP + 1;
constexpr UINT present_message = WM_APP + 2;
constexpr UINT close_agreed_message = WM_APP + 3;
// The window ends without asking (a relaunch has started the new copy).
constexpr UINT end_message = WM_APP + 4;
// The page asked for the file dialog.
constexpr UINT file_dialog_message = WM_APP + 5;
// The one timer the window sets. It starts when the page is asked about closing and is killed when
// the page has answered, when it fires, or in WM_DESTROY.
constexpr UINT_PTR page_silent_timer = 1;

void log(std::string_view text) { std::cerr << "plexora: " << text << '\n'; }

// "#0f1115" as the system's colour value; black for anything else.
COLORREF colour_of(std::string_view hex) {
    // Needs exactly seven characters. "#0f1115" is read in pairs at 1, 3 and 5: 0f, 11 and 15 give
    // RGB(15, 17, 21).
    if (hex.size() != 7 || hex.front() != '#') return RGB(0, 0, 0);
    const auto channel = [&](std::size_t at) {
        return static_cast<BYTE>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    };
    return RGB(channel(1), channel(3), channel(5));
}

// Turns a length at 96 dpi into pixels at `dpi`, rounded to the nearest: 800 at 144 dpi is 800 *
// 144 / 96 = 1200.
int scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// GetDpiForWindow gives 0 for an invalid window; the default then keeps scaled() from returning
// zero sizes.
UINT dpi_of(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// Called by EnumDisplayMonitors once per monitor, with `areas` carrying the vector's address. The
// work area leaves out the taskbar: a 1920 by 1080 screen with 40 pixels of taskbar at the bottom
// gives {0, 0, 1920, 1040}, as left, top, width and height. TRUE keeps the enumeration going, so a
// monitor that cannot be read is skipped and the rest still count.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM areas) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& work = info.rcWork;
        reinterpret_cast<std::vector<ScreenArea>*>(areas)->push_back(
            {work.left, work.top, work.right - work.left, work.bottom - work.top});
    }
    return TRUE;
}

// The enumeration is over when EnumDisplayMonitors returns, so the callback may write into a local
// vector.
std::vector<ScreenArea> monitor_areas() {
    std::vector<ScreenArea> areas;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&areas));
    return areas;
}

// A text that was not written views as empty, so no null check is needed here.
std::string text_of(const CoTaskText& text) { return platform::to_utf8(text.view()); }

}  // namespace

// Events for the page, through the UI queue and then the web view's message
// channel, where the replies travel too: in the order they were sent.
class WebMessageEvents final : public EventSink, public std::enable_shared_from_this<WebMessageEvents> {
public:
    // The object must be owned by a shared_ptr, because deliver() calls shared_from_this().
    explicit WebMessageEvents(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

    // UI thread. Set once the web view exists and cleared when it goes;
    // events without a view are lost, as events before the page listens are.
    void attach(ICoreWebView2* view) { view_ = view; }

    // The message text is built on the caller's thread; only the sending waits for the UI queue.
    // The task keeps this object alive through `self`. Success means queued, not received:
    // post_now drops the text if there is no view by then.
    Status deliver(std::string_view event, std::string payload_json) override {
        queue_->post([self = shared_from_this(), text = channel_event(event, payload_json)] { self->post_now(text); });
        return {};
    }

    // UI thread.
    void post_now(std::string_view json) {
        if (view_) view_->PostWebMessageAsJson(platform::to_wide(json).c_str());
    }

private:
    std::shared_ptr<UiQueue> queue_;
    ComPtr<ICoreWebView2> view_;  // UI thread only
};

namespace {

// One request of the page, answered exactly once: through the UI queue, from
// whichever thread replies; a request dropped unanswered gets a rejection.
class PendingRequest {
public:
    PendingRequest(std::shared_ptr<UiQueue> queue, std::shared_ptr<WebMessageEvents> channel, std::uint64_t id)
        : queue_(std::move(queue)), channel_(std::move(channel)), id_(id) {}
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    // Runs when the last copy of the Reply made by reply_to goes. A handler that never replied
    // thus still gives the page a rejection; after a real answer, answered_ makes this call do
    // nothing.
    ~PendingRequest() { answer(std::unexpected(Json("internal error: no reply"))); }

    void answer(const CallOutcome& outcome) {
        // exchange sets the flag and returns its old value in one step, so of two threads
        // answering together one sees false and posts, and the other returns.
        if (answered_.exchange(true)) return;
        // The task takes the channel and the finished text, not `this`: the request may be gone
        // before the queue runs it, and surely is when the destructor posts.
        queue_->post([channel = channel_, text = channel_reply(id_, outcome)] { channel->post_now(text); });
    }

private:
    std::shared_ptr<UiQueue> queue_;
    std::shared_ptr<WebMessageEvents> channel_;
    std::uint64_t id_;
    std::atomic<bool> answered_ = false;
};

// Copies of the Reply share one PendingRequest, so they can be stored or passed to other threads:
// the first answer counts, and the request ends with the last copy.
Reply reply_to(std::shared_ptr<PendingRequest> request) {
    return [request = std::move(request)](CallOutcome outcome) { request->answer(outcome); };
}

}  // namespace

// ---- building ----------------------------------------------------------------------------------

MainWindow::MainWindow(WindowOptions options, WindowParts parts)
    : options_(std::move(options)), parts_(std::move(parts)) {
    // The lambda holds its own copy of queue_window_ and not `this`. window_procedure stores the
    // handle there on WM_NCCREATE and handle_message clears it on WM_NCDESTROY.
    queue_ = std::make_shared<UiQueue>([target = queue_window_](UiQueue&) {
        // From any thread; a window already gone has no queue to drain.
        if (const HWND window = target->load()) PostMessageW(window, drain_message, 0, 0);
    });
    events_ = std::make_shared<WebMessageEvents>(queue_);
    // The queue and the event channel are made first because the command layer is given the
    // channel. There is no window yet; the commands below use window_ when they are called, not
    // now.
    commands_ = std::make_unique<CommandLayer>(AppHandle{events_});
    if (options_.register_commands) options_.register_commands(*commands_);
    commands_->register_command("set_window_title", [this](const AppHandle&, const Json& args, Reply reply) {
        auto title = window_title_for(args);
        if (!title) return reply(std::unexpected(Json(title.error())));
        SetWindowTextW(window_, platform::to_wide(*title).c_str());
        reply(Json(nullptr));
    });
    // page_answer sets `close` when the window is to close. The silence timer stops once the
    // question no longer waits for the page; an answer that was not heard leaves it running.
    register_close_answer(*commands_, [this](std::uint64_t request, std::string_view answer) {
        bool close = false;
        const bool heard = question_.page_answer(request, answer, close);
        if (heard && !question_.waiting_for_page()) KillTimer(window_, page_silent_timer);
        // After the reply has gone: closing takes the page with it.
        if (close) PostMessageW(window_, close_agreed_message, 0, 0);
        return heard;
    });
    // fail() calls this without a check, so an empty one gets a default here.
    if (!parts_.report_failure) parts_.report_failure = show_start_failure;
}

// DestroyWindow runs WM_DESTROY and WM_NCDESTROY before it returns, so handle_message still finds
// the members alive. If the window has already gone, WM_NCDESTROY has set window_ to null and it
// is not destroyed twice.
MainWindow::~MainWindow() {
    if (window_) DestroyWindow(window_);
    if (background_) DeleteObject(background_);
}

// Null means that the window itself could not be created. When the web view fails to start at
// once, the object is still returned: fail() has reported the failure, and run() returns exit code
// 1 without entering its loop.
std::unique_ptr<MainWindow> MainWindow::open(WindowOptions options, WindowParts parts) {
    std::unique_ptr<MainWindow> window(new MainWindow(std::move(options), std::move(parts)));
    if (!window->create_window()) return nullptr;
    window->start_web_view();
    return window;
}

// Creates the window hidden (no WS_VISIBLE), because its dpi is known only once it exists; the
// size given to CreateWindowExW is unscaled and is replaced below. SetWindowPlacement then sets
// the final rectangle and shows the window in one step, so it does not appear at one size and jump
// to another.
bool MainWindow::create_window() {
    const auto& settings = config::main_window;
    background_ = CreateSolidBrush(colour_of(settings.background));
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    // Painted in the page's own colour until the page shows: no white flash.
    window_class.hbrBackground = background_;
    window_class.lpszClassName = window_class_name;
    RegisterClassExW(&window_class);  // a second window of the process finds it registered
    // `this` travels as lpCreateParams and is picked up on WM_NCCREATE, so window_ is already set
    // for messages handled while this call runs.
    window_ = CreateWindowExW(0, window_class_name, platform::to_wide(settings.title).c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, settings.width, settings.height, nullptr, nullptr,
                              instance, this);
    if (!window_) {
        log("cannot create the window");
        return false;
    }
    const UINT dpi = dpi_of(window_);
    WINDOWPLACEMENT place{};
    place.length = sizeof(place);
    // Read for the corner the system chose through CW_USEDEFAULT. It is kept when there is no
    // stored placement or the fitted one has no corner.
    GetWindowPlacement(window_, &place);
    int show = SW_SHOWNORMAL;
    if (options_.placement) {
        const auto fitted = fit_window_placement(*options_.placement, monitor_areas(), scaled(settings.min_width, dpi),
                                                 scaled(settings.min_height, dpi));
        const POINT corner = fitted.corner ? POINT{fitted.corner->x, fitted.corner->y}
                                           : POINT{place.rcNormalPosition.left, place.rcNormalPosition.top};
        // The rectangle takes right and bottom edges, not a size: corner (100, 50) with 1280 by
        // 800 becomes {100, 50, 1380, 850}. A maximised window gets it too, as the place it
        // returns to when restored.
        place.rcNormalPosition = {corner.x, corner.y, corner.x + fitted.width, corner.y + fitted.height};
        if (fitted.maximised) show = SW_SHOWMAXIMIZED;
    } else {
        const RECT& at = place.rcNormalPosition;
        place.rcNormalPosition = {at.left, at.top, at.left + scaled(settings.width, dpi),
                                  at.top + scaled(settings.height, dpi)};
    }
    place.showCmd = static_cast<UINT>(show);
    SetWindowPlacement(window_, &place);
    // Has the window painted now, since the message loop has not started yet.
    UpdateWindow(window_);
    if (options_.window_shown) {
        const HWND window = window_;
        // The callback carries only the handle and posts, so it may be called from another thread;
        // the window comes forward on the UI thread.
        options_.window_shown([window] { PostMessageW(window, present_message, 0, 0); });
    }
    return true;
}

// Starts the chain that ends with the page. Both objects are born with one reference, dropped
// right after the call; WebView2 holds its own for as long as it needs them. The result reaches
// on_environment through the handler, and a call that fails outright is passed there by hand, so
// both kinds of failure take one path.
void MainWindow::start_web_view() {
    auto* options = make_environment_options({.language = L"ru", .additional_browser_arguments = {}});
    auto* done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    const HRESULT started = parts_.create_environment(parts_.user_data_folder, options, done);
    done->Release();
    options->Release();
    if (FAILED(started)) on_environment(started, nullptr);
}

HRESULT MainWindow::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    // The window may have been closed while the runtime was starting: then nothing is created for
    // it and nothing is reported.
    if (ended_ || closing_) return S_OK;
    if (FAILED(result) || !environment) {
        // The loader reports a missing runtime as ERROR_FILE_NOT_FOUND; other errors count as a
        // runtime that did not start.
        fail(result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? "the WebView2 runtime is not installed"
                                                                : "the WebView2 runtime did not start");
        return S_OK;
    }
    // Kept beyond this step, because on_resource_request needs it to build responses.
    environment_ = environment;
    auto* done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT made, ICoreWebView2Controller* controller) { return on_controller(made, controller); });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done);
    done->Release();
    if (FAILED(started)) on_controller(started, nullptr);
    return S_OK;
}

HRESULT MainWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (ended_ || closing_) {
        // This controller came too late to be stored in controller_, so WM_DESTROY will not close
        // it; it has to be closed here.
        if (controller) controller->Close();
        return S_OK;
    }
    if (FAILED(result) || !controller) {
        fail("the web view could not be created");
        return S_OK;
    }
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) {
        fail("the web view could not be created");
        return S_OK;
    }
    // controller_ is already stored, so when fail() destroys the window, WM_DESTROY closes the
    // half-prepared view as well.
    if (const HRESULT set = set_up_page(); FAILED(set)) fail("the web view could not be set up");
    return S_OK;
}

// Puts in place what the first document depends on before Navigate: settings, site limits, request
// filters, message handler and bridge script. An error in a required step is returned at once, and
// on_controller turns it into fail(). The background colour and the full-screen handler are
// optional, and their errors are passed over. Loading starts last, from the bridge script's
// completion handler.
HRESULT MainWindow::set_up_page() {
    ComPtr<ICoreWebView2Controller2> coloured;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2, &coloured))) {
        const COLORREF colour = colour_of(config::main_window.background);
        // Alpha 255 is opaque; "#0f1115" would give {255, 15, 17, 21}. It is the colour of the
        // window's own brush, so the view blends in until the page paints.
        coloured->put_DefaultBackgroundColor({255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
    fit_web_view();
    controller_->put_IsVisible(TRUE);

    ComPtr<ICoreWebView2Settings> settings;
    if (HRESULT got = view_->get_Settings(&settings); FAILED(got)) return got;
    if (HRESULT off = turn_off_browser_features(settings.Get()); FAILED(off)) return off;
    // Each registration below overwrites this token. It is not kept, as the handlers are not
    // removed one by one but stay with the view.
    EventRegistrationToken token{};
    if (HRESULT kept = keep_to_app_site(view_.Get(), &token, &token); FAILED(kept)) return kept;

    // WebResourceRequested is raised only for addresses that match a filter; a site left out here
    // would not reach on_resource_request.
    for (const wchar_t* filter : {page_site_filter, map_site_filter}) {
        const HRESULT added = view_->AddWebResourceRequestedFilter(filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(added)) return added;
    }
    auto* on_resource = callback<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource_request(args); });
    HRESULT added = view_->add_WebResourceRequested(on_resource, &token);
    on_resource->Release();
    if (FAILED(added)) return added;

    auto* on_message = callback<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); });
    added = view_->add_WebMessageReceived(on_message, &token);
    on_message->Release();
    if (FAILED(added)) return added;

    auto* on_full_screen = callback<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler, [this](ICoreWebView2* view, IUnknown*) {
            BOOL full = FALSE;
            if (SUCCEEDED(view->get_ContainsFullScreenElement(&full))) set_full_screen(full != FALSE);
            return S_OK;
        });
    view_->add_ContainsFullScreenElementChanged(on_full_screen, &token);
    on_full_screen->Release();
    // From here post_now has a view to send to; what the queue ran earlier was dropped.
    events_->attach(view_.Get());

    // The page is shown once the bridge is in place for its first document.
    const auto bridge = bridge_script();
    if (bridge.empty()) return E_FAIL;
    auto* on_script = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [this](HRESULT result, LPCWSTR) {
            // This runs after set_up_page has returned, when the window may be going and view_ may
            // be reset. Nobody is left to take an error code, so a failure calls fail() directly.
            if (ended_ || closing_ || !view_) return S_OK;
            if (FAILED(result)) {
                fail("the page bridge could not be added");
                return S_OK;
            }
            view_->Navigate(platform::to_wide(start_url()).c_str());
            return S_OK;
        });
    added = view_->AddScriptToExecuteOnDocumentCreated(platform::to_wide(bridge).c_str(), on_script);
    on_script->Release();
    return added;
}

// Reports the failure, then ends the window with exit code 1. exit_code_ is set before
// DestroyWindow, because WM_DESTROY runs inside that call and hands the code to PostQuitMessage.
// window_ is tested after the report, in case the window went while it was shown. Once ended_ is
// set, the details are only logged.
void MainWindow::fail(std::string_view details) {
    log(details);
    if (ended_) return;
    std::string text =
        "Plexora показывает карты через компонент Microsoft Edge WebView2, но он не запустился. "
        "Установите «Microsoft Edge WebView2 Runtime» с сайта Microsoft "
        "(https://developer.microsoft.com/microsoft-edge/webview2/) и запустите Plexora снова.\n\n";
    text += details;
    parts_.report_failure("Не удалось открыть окно Plexora", text);
    exit_code_ = 1;
    if (window_) DestroyWindow(window_);
}

// WM_SIZE also comes before there is a controller and is passed over then; set_up_page calls this
// once to catch up.
void MainWindow::fit_web_view() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

// ---- the page's messages -------------------------------------------------------------------------

HRESULT MainWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The channel is there for any document in the view; only ours may use it.
    CoTaskText source;
    if (FAILED(args->get_Source(source.out())) || !is_app_address(text_of(source))) {
        log("a message from another page was refused");
        return S_OK;
    }
    CoTaskText text;
    if (FAILED(args->TryGetWebMessageAsString(text.out()))) {
        log("a message that is not a text was refused");
        return S_OK;
    }
    // Each UTF-16 unit is at least one byte of UTF-8: a longer text is refused
    // before it is converted.
    if (text.view().size() > max_channel_message_bytes) {
        log("a message over the size limit was refused");
        return S_OK;
    }
    auto message = parse_channel_message(text_of(text));
    if (!message) {
        // The refusals up to here are only logged: without a parsed request there is no id to
        // answer.
        log(message.error());
        return S_OK;
    }
    // Dropped files come as objects attached to `args`, not in the text, so the event itself is
    // passed on. A drop has no id and gets no reply.
    if (std::holds_alternative<ChannelDrop>(*message)) {
        handle_drop(args);
        return S_OK;
    }
    const auto& request = std::get<ChannelRequest>(*message);
    // Made before the inner message is parsed, so that a bad one is still answered under its id.
    auto reply = reply_to(std::make_shared<PendingRequest>(queue_, events_, request.id));
    auto parsed = parse_bridge_message(request.message);
    if (!parsed) {
        reply(std::unexpected(Json(parsed.error())));
        return S_OK;
    }
    // Keeps a std::exception from crossing into WebView2's COM call. If the handler had answered
    // before it threw, PendingRequest ignores this second answer.
    try {
        handle_request(*parsed, reply);
    } catch (const std::exception& error) {
        reply(std::unexpected(Json(std::string("internal error: ") + error.what())));
    }
    return S_OK;
}

// std::visit picks the overload for the request's type. The visitor may hold references because
// the visit ends before this method returns; whatever answers later needs its own copy of `reply`,
// such as the one file_dialog_ keeps.
void MainWindow::handle_request(const BridgeRequest& request, Reply reply) {
    struct Visitor {
        MainWindow& self;
        Reply& reply;

        void operator()(const CommandCall& call) const { self.commands_->dispatch(call.name, call.args, reply); }
        void operator()(const FileDialogRequest& dialog) const {
            // The dialog runs a loop of its own: not inside the web view's
            // event, nor inside a drain of the UI queue (which must keep its order).
            if (self.file_dialog_) return reply(std::unexpected(Json("the file dialog is already open")));
            self.file_dialog_.emplace(dialog, reply);
            PostMessageW(self.window_, file_dialog_message, 0, 0);
        }
        void operator()(const UpdateCheckRequest&) const { self.options_.update_channel->check(reply); }
        void operator()(const DownloadAndInstallRequest& download) const {
            // A started setup program ends this process at once and starts
            // the new version, which opens where this window is now.
            self.remember_placement();
            self.options_.update_channel->download_and_install(download_events_to_page(self.events_, download.channel),
                                                               reply);
        }
        void operator()(const RelaunchRequest&) const {
            // The new copy reads the window's place and must find no window
            // to hand itself over to.
            self.remember_placement();
            if (self.options_.before_relaunch) self.options_.before_relaunch();
            // Drops the program's own name: {"plexora", "--x"} passes on {"--x"}. For an empty
            // argv the offset is 0, as begin() + 1 would lie past the end.
            const std::vector<std::string> arguments(self.options_.argv.begin() + (self.options_.argv.empty() ? 0 : 1),
                                                     self.options_.argv.end());
            if (auto started = platform::launch_new_instance(arguments); !started)
                return reply(std::unexpected(Json(started.error())));
            reply(Json(nullptr));
            // Set only after a successful start; a failed one has returned above and leaves the
            // window in use. From here on_close_request and close_now do nothing, and the posted
            // end_message destroys the window.
            self.closing_ = true;
            // Not inside the web view's own event: the view goes with the window.
            PostMessageW(self.window_, end_message, 0, 0);
        }
        void operator()(const OpenLinkRequest& link) const {
            open_link(link.url, self.parts_.opened_links_record, reply);
        }
    };
    std::visit(Visitor{*this, reply}, request);
}

// Sends the page one event with the paths of the dropped files. The attached objects need the
// newer args interface; under a runtime without it the drop is logged and refused.
void MainWindow::handle_drop(ICoreWebView2WebMessageReceivedEventArgs* args) {
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (FAILED(args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2, &with_objects)) ||
        FAILED(with_objects->get_AdditionalObjects(&objects)) || !objects || FAILED(objects->get_Count(&count))) {
        log("a drop without its files was refused");
        return;
    }
    if (count > max_dropped_files) log("a drop of " + std::to_string(count) + " files: the first ones are taken");
    Json paths = Json::array();
    // The limit counts paths taken, not objects seen. With a limit of 2, the objects [no path, a,
    // b, c] give a and b: the first is skipped without using up a place.
    for (UINT32 index = 0; index < count && paths.size() < max_dropped_files; ++index) {
        ComPtr<IUnknown> object;
        ComPtr<ICoreWebView2File> file;
        CoTaskText path;
        if (SUCCEEDED(objects->GetValueAtIndex(index, &object)) && object &&
            SUCCEEDED(object->QueryInterface(IID_ICoreWebView2File, &file)) &&
            SUCCEEDED(file->get_Path(path.out())) && !path.view().empty())
            paths.push_back(text_of(path));
    }
    if (paths.empty()) return;
    Json payload = Json::object();
    payload["paths"] = std::move(paths);
    (void)events_->deliver(drag_drop_event, to_compact_json(payload));
}

// Answers inside the event, without a deferral. If a step fails, no response is set and WebView2
// carries on with the request as if it had not been handled.
HRESULT MainWindow::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskText uri;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri.out()))) return S_OK;
    const auto answer = answer_local_request(text_of(uri), resolve_data_folder());
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(make_response(environment_.Get(), answer, &response))) args->put_Response(response.Get());
    return S_OK;
}

void MainWindow::set_full_screen(bool full) {
    // A repeated `true` must stop here: it would save the borderless style and the full-screen
    // place over the ones to go back to. For the same reason both are saved before the style
    // changes.
    if (full == full_screen_) return;
    full_screen_ = full;
    if (full) {
        style_before_full_screen_ = GetWindowLongPtrW(window_, GWL_STYLE);
        placement_before_full_screen_.length = sizeof(placement_before_full_screen_);
        GetWindowPlacement(window_, &placement_before_full_screen_);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        // rcMonitor is the whole monitor, taskbar included, unlike the work area add_monitor
        // takes.
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
        SetWindowLongPtrW(window_, GWL_STYLE, style_before_full_screen_ & ~WS_OVERLAPPEDWINDOW);
        const RECT& area = monitor.rcMonitor;
        SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        // The style goes first, so that the old placement is applied to a window that has its
        // frame again.
        SetWindowLongPtrW(window_, GWL_STYLE, style_before_full_screen_);
        SetWindowPlacement(window_, &placement_before_full_screen_);
        // Neither moves nor resizes, so the zeros are ignored; SWP_FRAMECHANGED makes Windows work
        // out the frame again after the style change.
        SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
}

// ---- closing -------------------------------------------------------------------------------------

void MainWindow::on_close_request() {
    if (closing_) return;
    // Without a running_work callback the count is 0. The question chooses the step from this
    // count and from whether the page can be asked, which takes a view that shows one of our own
    // addresses.
    const std::size_t running = options_.running_work ? options_.running_work() : 0;
    CoTaskText source;
    const bool page_can_ask = view_ && SUCCEEDED(view_->get_Source(source.out())) && is_app_address(text_of(source));
    switch (question_.on_close_request(running, page_can_ask)) {
        case CloseQuestion::Step::close: DestroyWindow(window_); break;
        case CloseQuestion::Step::nothing:
        case CloseQuestion::Step::show_system_box: break;  // the system's box is open and in front
        case CloseQuestion::Step::ask_system: ask_system_to_close(); break;
        // The event carries the question's number, for example {"request":3}, and page_answer gets
        // it back with the answer through the command set up in the constructor. If the page stays
        // silent for close_page_answer_ms, WM_TIMER takes over.
        case CloseQuestion::Step::ask_page: {
            Json payload = Json::object();
            payload["request"] = question_.request();
            (void)events_->deliver("close-requested", to_compact_json(payload));
            SetTimer(window_, page_silent_timer, close_page_answer_ms, nullptr);
            break;
        }
    }
}

// `box` holds pointers only, so the texts and buttons are named locals that live until
// TaskDialogIndirect returns. The answer is the button's id: IDOK closes, IDCANCEL stays.
void MainWindow::ask_system_to_close() {
    const std::wstring stay = platform::to_wide(close_question_stay);
    const std::wstring close = platform::to_wide(close_question_close);
    const TASKDIALOG_BUTTON buttons[] = {{IDCANCEL, stay.c_str()}, {IDOK, close.c_str()}};
    const std::wstring title = platform::to_wide(config::product_name);
    const std::wstring text = platform::to_wide(close_question_text);
    const std::wstring detail = platform::to_wide(close_question_detail);
    TASKDIALOGCONFIG box{};
    box.cbSize = sizeof(box);
    box.hwndParent = window_;
    box.pszWindowTitle = title.c_str();
    box.pszMainInstruction = text.c_str();
    box.pszContent = detail.c_str();
    box.pButtons = buttons;
    box.cButtons = 2;
    // The safe answer is the one Enter gives.
    box.nDefaultButton = IDCANCEL;
    // Lets Esc and the box's own close button dismiss it; both come back as IDCANCEL, which means
    // stay. A box that cannot be shown counts as stay too.
    box.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    int chosen = IDCANCEL;
    // Modal, but the loop inside it still runs the conversion's progress.
    if (FAILED(TaskDialogIndirect(&box, &chosen, nullptr, nullptr))) chosen = IDCANCEL;
    // Told for either answer, and before close_now destroys the window.
    question_.system_answer();
    if (chosen == IDOK) close_now();
}

void MainWindow::close_now() {
    // Both the page's answer and the system's box lead here, so a second call must do nothing.
    // closing_ is set before the steps below, since other messages may be handled while they run.
    if (closing_) return;
    closing_ = true;
    // Out of sight at once; the jobs then stop and remove their folders while
    // the process still runs.
    ShowWindow(window_, SW_HIDE);
    if (options_.stop_work) options_.stop_work();
    DestroyWindow(window_);
}

// Called before an update or a relaunch and again from WM_DESTROY, where window_ is still valid
// because it is cleared only on WM_NCDESTROY.
void MainWindow::remember_placement() {
    if (!options_.remember_placement || !window_) return;
    WINDOWPLACEMENT place{};
    place.length = sizeof(place);
    // In full screen the current rectangle is the whole monitor, so the place saved on entering is
    // used instead.
    if (full_screen_) place = placement_before_full_screen_;
    else if (!GetWindowPlacement(window_, &place)) return;
    // This is the restored rectangle even while the window is maximised or minimised: left 100 and
    // right 1380 give a width of 1280. A minimised window is stored as not maximised.
    const RECT& normal = place.rcNormalPosition;
    options_.remember_placement(WindowPlacement{.width = normal.right - normal.left,
                                                .height = normal.bottom - normal.top,
                                                .corner = WindowPlacement::Corner{normal.left, normal.top},
                                                .maximised = place.showCmd == SW_SHOWMAXIMIZED});
}

// ---- the loop ------------------------------------------------------------------------------------

int MainWindow::run() {
    MSG message{};
    // ended_ is tested first because fail() can destroy the window inside open(), before this loop
    // starts. GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (!ended_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exit_code_;
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Ties the handle to its MainWindow: the pointer given to CreateWindowExW goes into the
    // window's user data, where later messages find it.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        self->queue_window_->store(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and those after
    // WM_NCDESTROY have no object and get the default handling.
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case drain_message: queue_->drain(); return 0;
        case present_message:
            // SetForegroundWindow does not restore a minimised window, so that comes first.
            if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
            SetForegroundWindow(window_);
            return 0;
        case close_agreed_message: close_now(); return 0;
        case end_message: DestroyWindow(window_); return 0;
        case file_dialog_message:
            if (file_dialog_) {
                // Moving the contents out leaves the optional filled. It is emptied only after
                // choose_files returns, so a second request that arrives while the dialog's loop
                // runs is refused in handle_request.
                auto [request, reply] = std::move(*file_dialog_);
                choose_files(window_, request, reply);
                file_dialog_.reset();
            }
            return 0;
        case WM_TIMER:
            if (wparam == page_silent_timer) {
                // SetTimer fires again and again until killed, and one silence is enough. The
                // system's box then opens only if the question still calls for it.
                KillTimer(window_, page_silent_timer);
                if (question_.on_page_silent() == CloseQuestion::Step::ask_system) ask_system_to_close();
                return 0;
            }
            break;
        case WM_CLOSE: on_close_request(); return 0;
        case WM_SIZE: fit_web_view(); return 0;
        case WM_MOVE:
            // The view does not notice its parent moving; it has to be told so that its popups
            // open in the right place.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            // Passes the keyboard on to the page; otherwise the focus would stay on the bare
            // window.
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_GETMINMAXINFO: {
            const UINT dpi = dpi_of(window_);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize = {scaled(config::main_window.min_width, dpi),
                                      scaled(config::main_window.min_height, dpi)};
            return 0;
        }
        case WM_DPICHANGED: {
            // lparam holds the rectangle Windows proposes for the new dpi. Taking it changes the
            // size, which brings WM_SIZE and so fit_web_view.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            // The order matters: the placement is read while the window still has one, events are
            // cut off before the view closes, and the controller is closed before its reference is
            // dropped. ended_ then stops run() and late callbacks.
            KillTimer(window_, page_silent_timer);
            remember_placement();
            events_->attach(nullptr);
            if (controller_) controller_->Close();
            view_.Reset();
            controller_.Reset();
            ended_ = true;
            PostQuitMessage(exit_code_);
            return 0;
        case WM_NCDESTROY: {
            // Nothing may use the handle after this message, so window_ and queue_window_ are
            // cleared; the local keeps it for the last two calls.
            const HWND window = std::exchange(window_, nullptr);
            queue_window_->store(nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return DefWindowProcW(window, message, wparam, lparam);
        }
        // WM_NCCREATE comes this way too and must reach DefWindowProcW: an answer of 0 would
        // cancel the window's creation.
        default: break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace plexora::shell::win
