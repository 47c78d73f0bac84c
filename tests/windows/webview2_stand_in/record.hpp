#pragma once
// What the window did with the stand-in, and the state of the page it shows.
// Text is UTF-8 here (the interfaces carry UTF-16).
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plexora::testing::webview2 {

// Whether a failure is returned by the call itself or reported later to its completion handler.
enum class Reported { at_once, later };

// The web view's settings, starting at the runtime's documented defaults.
struct Settings {
    bool is_script_enabled = true;
    bool is_web_message_enabled = true;
    bool are_default_script_dialogs_enabled = true;
    bool is_status_bar_enabled = true;
    bool are_dev_tools_enabled = true;
    bool are_default_context_menus_enabled = true;
    bool are_host_objects_allowed = true;
    bool is_zoom_control_enabled = true;
    bool is_built_in_error_page_enabled = true;
    std::string user_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
        "Safari/537.36 Edg/130.0.0.0";
    bool are_browser_accelerator_keys_enabled = true;
    bool is_password_autosave_enabled = false;
    bool is_general_autofill_enabled = true;
    bool is_pinch_zoom_enabled = true;
    bool is_swipe_navigation_enabled = true;
};

struct ResourceFilter {
    std::string uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    friend bool operator==(const ResourceFilter&, const ResourceFilter&) = default;
};

struct PostedMessage {
    enum class Kind { json, string };
    Kind kind;
    std::string text;
    friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

struct DocumentScript {
    std::string id;
    std::string script;
};

struct Record {
    // The environment: how often it was asked for, and with what.
    int environment_requests = 0;
    std::filesystem::path user_data_folder;
    std::string language;                      // the options' Language
    std::string additional_browser_arguments;  // the options' AdditionalBrowserArguments

    // The controller (one per stand-in).
    int controller_requests = 0;
    HWND parent_window = nullptr;
    RECT bounds{};
    bool visible = true;
    double zoom_factor = 1.0;
    COREWEBVIEW2_COLOR background_color{255, 255, 255, 255};
    bool allow_external_drop = true;
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
    int parent_position_notifications = 0;
    bool controller_closed = false;

    // The web view.
    Settings settings;
    std::vector<std::string> settings_put;  // property names, in call order ("AreDevToolsEnabled")
    std::vector<DocumentScript> document_created_scripts;  // added and not removed, in order
    std::vector<ResourceFilter> resource_filters;          // added and not removed, in order
    std::vector<std::string> navigations;                  // Navigate's URIs
    std::vector<std::string> navigations_to_string;        // NavigateToString's HTML
    std::vector<PostedMessage> posted_messages;            // PostWebMessageAs*, in order
    std::vector<std::string> executed_scripts;             // ExecuteScript, in order
};

// The top-level document as the runtime sees it.
struct Page {
    std::string source = "about:blank";
    std::vector<std::string> scripts_run;  // the document-created scripts this document ran
    bool web_messages_enabled = true;      // IsWebMessageEnabled as it was when the document loaded
    std::string title;
    bool contains_full_screen_element = false;
    int documents_loaded = 0;
};

}  // namespace plexora::testing::webview2
