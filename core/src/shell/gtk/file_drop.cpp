#include "shell/gtk/file_drop.hpp"

#include <utility>

#include "base/json.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace plexora::shell::gtk {

namespace {

constexpr const char* uri_list = "text/uri-list";

// Drags that start inside the page (text, pictures) stay the web view's.
bool is_external(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

bool carries_files(GdkDragContext* context) {
    const GdkAtom files = gdk_atom_intern_static_string(uri_list);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == files) return true;
    return false;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

FileDrop::~FileDrop() { cancel_deferred_leave(); }

void FileDrop::attach(GtkWidget* web_view) {
    g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data), this);
    g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), this);
}

void FileDrop::start(GtkWidget* widget, GdkDragContext* context, guint time) {
    drag_ = context;
    have_paths_ = entered_ = drop_waiting_ = false;
    paths_.clear();
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list), time);
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self_pointer) {
    if (!is_external(context)) return FALSE;
    // Other drags from outside (text, links) are refused too: dropped on the
    // web view they would only try to navigate.
    if (!carries_files(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    auto& self = *static_cast<FileDrop*>(self_pointer);
    self.cancel_deferred_leave();
    if (self.drag_ != context) self.start(widget, context, time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;  // handled: WebKit's own handler must not run
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self_pointer) {
    if (!is_external(context)) return FALSE;
    if (!carries_files(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    auto& self = *static_cast<FileDrop*>(self_pointer);
    self.cancel_deferred_leave();
    if (self.drag_ != context) self.start(widget, context, time);
    if (!self.have_paths_) {
        self.drop_waiting_ = true;  // finished when the data arrives
        return TRUE;
    }
    self.finish_drop(context, time);
    return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                       guint time, gpointer self_pointer) {
    if (!is_external(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto& self = *static_cast<FileDrop*>(self_pointer);
    if (self.drag_ != context) return;
    self.paths_ = local_paths(data);
    self.have_paths_ = true;
    if (self.drop_waiting_) return self.finish_drop(context, time);
    self.entered_ = true;
    self.send(drag_enter_event, &self.paths_);
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self_pointer) {
    if (!is_external(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto& self = *static_cast<FileDrop*>(self_pointer);
    // GTK sends a leave right before every drop; only a leave that no drop
    // follows is one for the page.
    if (self.deferred_leave_ == 0) self.deferred_leave_ = g_idle_add(send_deferred_leave, &self);
}

gboolean FileDrop::send_deferred_leave(gpointer self_pointer) {
    auto& self = *static_cast<FileDrop*>(self_pointer);
    self.deferred_leave_ = 0;
    if (self.drag_ && !self.drop_waiting_) {
        if (self.entered_) self.send(drag_leave_event, nullptr);
        self.drag_ = nullptr;
    }
    return G_SOURCE_REMOVE;
}

void FileDrop::cancel_deferred_leave() {
    if (deferred_leave_ != 0) g_source_remove(std::exchange(deferred_leave_, 0));
}

void FileDrop::finish_drop(GdkDragContext* context, guint time) {
    send(drag_drop_event, &paths_);
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag_ = nullptr;
}

void FileDrop::send(std::string_view event, const std::vector<std::string>* paths) {
    Json payload(nullptr);
    if (paths) {
        payload = Json::object();
        payload["paths"] = *paths;
    }
    (void)events_->deliver(event, to_compact_json(payload));
}

}  // namespace plexora::shell::gtk
