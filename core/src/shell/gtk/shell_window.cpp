// Start-up of the application on GTK: facilities, schemes, commands, the
// window with its web view, and the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iostream>

#include "base/config.hpp"
#include "scheme/map_scheme.hpp"
#include "shell/gtk/browser_controls.hpp"
#include "shell/gtk/close_guard.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/navigation.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/process_control.hpp"
#include "shell/gtk/resources.hpp"
#include "shell/gtk/schemes.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/gtk/window_memory.hpp"
#include "shell/page_files.hpp"
#include "shell/window.hpp"
#include "shell/window_title.hpp"

namespace plexora::shell {

namespace {

// Names the variable that, under automation only, redirects opened links to a
// file (one address a line) so tests can see them without a browser.
constexpr const char* opened_links_variable = "PLEXORA_TEST_OPENED_LINKS";

int fail_to_run(std::string_view reason) {
    std::cerr << "plexora: error while running the application: " << reason << '\n';
    return 1;
}

gboolean drain_queue(gpointer queue) {
    static_cast<UiQueue*>(queue)->drain();
    return G_SOURCE_REMOVE;
}

std::optional<std::filesystem::path> opened_links_record(bool automation) {
    if (!automation) return std::nullopt;
    const char* file = std::getenv(opened_links_variable);
    if (!file || !*file) return std::nullopt;
    return std::filesystem::path(file);
}

void set_window_icon(GtkWindow* window) {
    gtk::GBytesPtr icon(gtk::application_icon());
    if (!icon) return;
    auto stream = gtk::adopt(g_memory_input_stream_new_from_bytes(icon.get()));
    auto pixbuf = gtk::adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

GdkRGBA page_background() {
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, std::string(config::main_window.background).c_str());
    return colour;
}

// The theme's window colour (light grey in most themes) would otherwise fill
// the window until the web view first draws.
void paint_background(GtkWidget* window) {
    auto provider = gtk::adopt(gtk_css_provider_new());
    const std::string css = "window { background-color: " + std::string(config::main_window.background) + "; }";
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* create_main_window() {
    const auto& settings = config::main_window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(settings.title).c_str());
    gtk_window_set_role(GTK_WINDOW(window), std::string(settings.label).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_window_icon(GTK_WINDOW(window));
    paint_background(window);
    return window;
}

gboolean show_alert(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    // Shown without waiting: the page's script goes on at once.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), std::string(config::product_name).c_str());
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return TRUE;
}

// The page names the open map in the title bar (set_window_title).
void add_title_command(CommandLayer& commands, GtkWidget* window) {
    commands.register_command("set_window_title", [window](const AppHandle&, const Json& args, Reply reply) {
        auto title = window_title_for(args);
        if (!title) return reply(std::unexpected(Json(title.error())));
        gtk_window_set_title(GTK_WINDOW(window), title->c_str());
        reply(Json(nullptr));
    });
}

// WebKit's WebDriver drives the one existing view; it must not open others.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "plexora");
    webkit_application_info_set_version(info, PLEXORA_VERSION_MAJOR, PLEXORA_VERSION_MINOR, PLEXORA_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), view);
}

void close_window(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Sources already due when the loop is told to quit still run: nothing
// queued may reach the view once it is gone.
void forget_view(GtkWidget*, gpointer events) { static_cast<gtk::PageEventSink*>(events)->attach(nullptr); }

void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer trace) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<gtk::StartupTrace*>(trace)->mark("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) static_cast<gtk::StartupTrace*>(trace)->mark("page-loaded");
}

}  // namespace

int run_window(WindowOptions options) {
    auto trace = gtk::StartupTrace::from_environment();
    trace.mark("main");
    // One name for the window class and the installed .desktop entry.
    g_set_prgname(config::app_identifier.data());
    gdk_set_program_class(config::app_identifier.data());
    if (!gtk_init_check(nullptr, nullptr)) return fail_to_run("cannot open the display");
    trace.mark("gtk-ready");

    // 1. The application builder: one web context that keeps nothing on disk
    //    (the application remembers nothing between runs but its maps).
    auto context = gtk::adopt(webkit_web_context_new_ephemeral());
    auto queue = std::make_shared<UiQueue>(
        [](UiQueue& self) { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, &self, nullptr); });

    // 2. Facilities, in this order: link opener, file dialogs, update
    //    channel, process control.
    gtk::LinkOpener link_opener(opened_links_record(options.automation));
    gtk::FileDialogs file_dialogs;
    auto update_channel = options.update_channel ? options.update_channel : make_unavailable_update_channel();
    // Known once the window is built: a relaunch remembers the window's place
    // before the new process starts and reads it.
    const gtk::WindowMemory* window_memory_at = nullptr;
    gtk::ProcessControl process_control(options.argv, [&options, &window_memory_at] {
        if (window_memory_at && options.remember_placement) options.remember_placement(window_memory_at->placement());
        if (options.before_relaunch) options.before_relaunch();
    });

    // 3. The map scheme; the page's own origin beside it.
    gtk::register_map_scheme(context.get());
    gtk::register_page_scheme(context.get());

    // 4. The command handler.
    auto events = std::make_shared<gtk::PageEventSink>(queue);
    CommandLayer commands{AppHandle{events}};
    if (options.register_commands) options.register_commands(commands);

    // 5. The built-in configuration is compiled in (lib/config.hpp).
    // 6. Build the window and its web view, which starts loading the page.
    if (options.automation) webkit_web_context_set_automation_allowed(context.get(), TRUE);
    auto content = gtk::adopt(webkit_user_content_manager_new());
    gtk::PageBridge bridge(queue, events, commands,
                           gtk::Facilities{link_opener, file_dialogs, update_channel, process_control}, trace);

    GtkWidget* window = create_main_window();
    const auto& defaults = config::main_window;
    gtk::WindowMemory window_memory(GTK_WINDOW(window), options.placement, defaults.width, defaults.height,
                                    defaults.min_width, defaults.min_height);
    window_memory_at = &window_memory;
    gtk::CloseGuard close_guard(options.running_work, options.stop_work, [events](std::uint64_t request) {
        (void)events->deliver("close-requested", Json{{"request", request}}.dump());
    });
    register_close_answer(commands, [&close_guard](std::uint64_t request, std::string_view answer) {
        return close_guard.page_answer(request, answer);
    });
    add_title_command(commands, window);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    if (!view) return fail_to_run("cannot create the web view");
    // The page is flat 2D: layers composited through GL cost more than they give, and
    // with GL rendered in software (no GPU, remote or virtual displays) the map viewer
    // took seconds to fill its first view instead of ~150 ms.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Until the page paints, the view shows this instead of white.
    const GdkRGBA background = page_background();
    webkit_web_view_set_background_color(view, &background);
    gtk::turn_off_browser_controls(GTK_WINDOW(window), view);
    if (!bridge.install(content.get(), view)) return fail_to_run("the page bridge is not built in");
    events->attach(view);
    link_opener.set_parent(GTK_WINDOW(window));
    file_dialogs.set_parent(GTK_WINDOW(window));
    gtk::FileDrop file_drop(events);
    file_drop.attach(GTK_WIDGET(view));
    gtk::keep_to_app_origin(view);
    g_signal_connect(view, "script-dialog", G_CALLBACK(show_alert), window);
    g_signal_connect(view, "close", G_CALLBACK(close_window), window);
    close_guard.attach(GTK_WINDOW(window), view);
    if (options.automation) g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), view);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "destroy", G_CALLBACK(forget_view), events.get());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, start_url().c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(trace_load), &trace);
    trace.mark("window-shown");
    if (options.window_shown) {
        std::shared_ptr<GtkWindow> shown(GTK_WINDOW(g_object_ref(window)), gtk::GObjectUnref{});
        // Through the UI queue: GTK is touched on the UI thread only.
        options.window_shown([queue, shown] { queue->post([shown] { gtk_window_present(shown.get()); }); });
    }

    // 7. The event loop, until the window is closed.
    gtk_main();
    if (options.remember_placement) options.remember_placement(window_memory.placement());
    return 0;
}

}  // namespace plexora::shell
