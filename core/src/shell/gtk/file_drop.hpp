#pragma once
// Files dragged onto the window from outside become the shell's drag events;
// the web view never sees such a drag (it would navigate to the file).
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.hpp"

namespace plexora::shell::gtk {

class FileDrop {
public:
    explicit FileDrop(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;
    ~FileDrop();

    void attach(GtkWidget* web_view);

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static gboolean send_deferred_leave(gpointer self);

    void start(GtkWidget* widget, GdkDragContext* context, guint time);
    // The drop with its paths goes to the page; the drag is over.
    void finish_drop(GdkDragContext* context, guint time);
    void send(std::string_view event, const std::vector<std::string>* paths);
    void cancel_deferred_leave();

    std::shared_ptr<EventSink> events_;
    // The external drag in progress, if any. Its paths arrive some time after
    // the first motion.
    GdkDragContext* drag_ = nullptr;
    bool have_paths_ = false;
    bool entered_ = false;
    bool drop_waiting_ = false;
    std::vector<std::string> paths_;
    guint deferred_leave_ = 0;
};

}  // namespace plexora::shell::gtk
