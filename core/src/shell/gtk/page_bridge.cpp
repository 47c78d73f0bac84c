#include "shell/gtk/page_bridge.hpp"

#include <string>

#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/process_control.hpp"
#include "shell/gtk/resources.hpp"
#include "shell/link_policy.hpp"
#include "shell/page_files.hpp"

namespace plexora::shell::gtk {

namespace {

// One open call of the page. WebKit's reply object may only be answered and
// released on the UI thread, while the last owner of a call can be a worker
// thread; so answering and releasing both go through the UI queue. A call
// dropped without an answer is still answered once, with a rejection.
class PendingCall {
public:
    PendingCall(std::shared_ptr<UiQueue> queue, WebKitScriptMessageReply* reply, JSCContext* context)
        : queue_(std::move(queue)),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(static_cast<JSCContext*>(g_object_ref(context))) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    ~PendingCall() {
        queue_->post([reply = reply_, context = context_, answered = answered_] {
            if (!answered) answer_now(reply, context, reply_envelope(std::unexpected(Json("internal error: no reply"))));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // UI thread only.
    void answer(const CallOutcome& outcome) {
        if (answered_) return;
        answered_ = true;
        answer_now(reply_, context_, reply_envelope(outcome));
    }

private:
    static void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    std::shared_ptr<UiQueue> queue_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;  // UI thread only; read by the destructor after the last answer task
};

Reply reply_through_queue(const std::shared_ptr<UiQueue>& queue, std::shared_ptr<PendingCall> call) {
    return [queue, call = std::move(call)](CallOutcome outcome) {
        queue->post([call, outcome = std::move(outcome)] { call->answer(outcome); });
    };
}

}  // namespace

Status PageEventSink::deliver(std::string_view event, std::string payload_json) {
    queue_->post([self = shared_from_this(), script = event_script(event, payload_json)] {
        if (!self->view_) return;
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    return {};
}

PageBridge::PageBridge(std::shared_ptr<UiQueue> queue, std::shared_ptr<PageEventSink> events,
                       const CommandLayer& commands, Facilities facilities, StartupTrace& trace)
    : queue_(std::move(queue)),
      events_(std::move(events)),
      commands_(commands),
      facilities_(std::move(facilities)),
      trace_(trace) {}

bool PageBridge::install(WebKitUserContentManager* manager, WebKitWebView* view) {
    view_ = view;
    const auto source = bridge_script();
    if (source.empty()) return false;
    // Only pages of our own origin get the bridge; the navigation policy keeps
    // every other page out of the window in the first place.
    const std::string allowed = std::string(app_origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string handler(bridge_handler_name);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    return webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self_pointer) {
    auto& self = *static_cast<PageBridge*>(self_pointer);
    self.trace_.mark("first-bridge-message");
    auto call = std::make_shared<PendingCall>(self.queue_, reply, jsc_value_get_context(value));
    auto answer = reply_through_queue(self.queue_, call);

    // The channel is visible to any page in the view; only ours may use it.
    const char* uri = webkit_web_view_get_uri(self.view_);
    if (!uri || !is_app_address(uri)) {
        answer(std::unexpected(Json("refused: not the application's page")));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer(std::unexpected(Json("invalid bridge message: not a text")));
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto request = parse_bridge_message(text);
    g_free(text);
    if (!request) {
        answer(std::unexpected(Json(request.error())));
        return TRUE;
    }
    try {
        self.handle(*request, answer);
    } catch (const std::exception& error) {
        answer(std::unexpected(Json(std::string("internal error: ") + error.what())));
    }
    return TRUE;
}

void PageBridge::handle(const BridgeRequest& request, Reply reply) {
    struct Visitor {
        PageBridge& self;
        Reply& reply;

        void operator()(const CommandCall& call) const {
            if (call.name != "list_library") return self.commands_.dispatch(call.name, call.args, reply);
            // The benchmark's finish line: the page's library answer has gone out.
            auto queue = self.queue_;
            self.commands_.dispatch(call.name, call.args, [&trace = self.trace_, queue, reply = reply](CallOutcome outcome) {
                reply(std::move(outcome));
                queue->post([&trace] { trace.mark("list-library-answered"); });
            });
        }
        void operator()(const FileDialogRequest& dialog) const { self.facilities_.file_dialogs.open(dialog, reply); }
        void operator()(const UpdateCheckRequest&) const { self.facilities_.update_channel->check(reply); }
        void operator()(const DownloadAndInstallRequest& download) const {
            self.facilities_.update_channel->download_and_install(download_events_to_page(self.events_, download.channel),
                                                                  reply);
        }
        void operator()(const RelaunchRequest&) const { self.facilities_.process_control.relaunch(reply); }
        void operator()(const OpenLinkRequest& link) const { self.facilities_.link_opener.open(link.url, reply); }
    };
    std::visit(Visitor{*this, reply}, request);
}

}  // namespace plexora::shell::gtk
