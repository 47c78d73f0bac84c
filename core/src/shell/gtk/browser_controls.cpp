#include "shell/gtk/browser_controls.hpp"

namespace plexora::shell::gtk {

namespace {

// Mouse buttons 8 and 9: "back" and "forward" on most mice.
constexpr guint back_button = 8;
constexpr guint forward_button = 9;

gboolean refuse_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

bool is_navigation_key(const GdkEventKey& key) {
    const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
    switch (key.keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_Stop:
            return true;
        case GDK_KEY_r:
        case GDK_KEY_R:
            return (modifiers & GDK_CONTROL_MASK) != 0;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_Home:
            return modifiers == GDK_MOD1_MASK;
        default:
            return false;
    }
}

// Taken before the window hands the key to the view: neither WebKit nor the
// page sees it.
gboolean refuse_navigation_key(GtkWidget*, GdkEventKey* key, gpointer) { return is_navigation_key(*key) ? TRUE : FALSE; }

gboolean refuse_history_button(GtkWidget*, GdkEventButton* button, gpointer) {
    return button->button == back_button || button->button == forward_button ? TRUE : FALSE;
}

// The system's tooltip for a `title` would stand under the pointer, over the
// very text it explains; the page shows its own beside the element.
gboolean refuse_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

}  // namespace

void turn_off_browser_controls(GtkWindow* window, WebKitWebView* view) {
    g_signal_connect(view, "query-tooltip", G_CALLBACK(refuse_tooltip), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(refuse_menu), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(refuse_navigation_key), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(refuse_history_button), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(refuse_history_button), nullptr);
}

}  // namespace plexora::shell::gtk
