#pragma once
// The page bridge in the web view: the injected `__SHELL__` script, the
// message channel from the page, the outcomes back to it and the events.
#include <webkit2/webkit2.h>

#include <memory>

#include "base/app_handle.hpp"
#include "commands/commands.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/ui_queue.hpp"
#include "shell/update_channel.hpp"

namespace plexora::shell::gtk {

class FileDialogs;
class LinkOpener;
class ProcessControl;

// The facilities the page reaches through the bridge, registered in this
// order at start-up.
struct Facilities {
    LinkOpener& link_opener;
    FileDialogs& file_dialogs;
    std::shared_ptr<UpdateChannel> update_channel;
    ProcessControl& process_control;
};

// Sends events to the page through the UI queue. Any thread.
class PageEventSink final : public EventSink, public std::enable_shared_from_this<PageEventSink> {
public:
    explicit PageEventSink(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

    // Set once the web view exists, and cleared when it goes; events without
    // a view are lost, as events sent before the page subscribes are.
    void attach(WebKitWebView* view) { view_ = view; }

    Status deliver(std::string_view event, std::string payload_json) override;

private:
    std::shared_ptr<UiQueue> queue_;
    WebKitWebView* view_ = nullptr;  // touched on the UI thread only
};

class PageBridge {
public:
    PageBridge(std::shared_ptr<UiQueue> queue, std::shared_ptr<PageEventSink> events, const CommandLayer& commands,
               Facilities facilities, StartupTrace& trace);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Adds the script and the message channel to the view's content manager.
    // Returns false when the built-in script is missing.
    bool install(WebKitUserContentManager* manager, WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(const BridgeRequest& request, Reply reply);

    std::shared_ptr<UiQueue> queue_;
    std::shared_ptr<PageEventSink> events_;
    const CommandLayer& commands_;
    Facilities facilities_;
    StartupTrace& trace_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace plexora::shell::gtk
