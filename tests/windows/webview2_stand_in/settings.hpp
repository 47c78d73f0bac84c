/*
 * Offers the runtime's settings interface over the Settings struct in the shared Runtime. The
 * on/off properties are generated by one macro and go through a common get and put, which find
 * their field by member pointer; the user agent is text and has its own pair.
 */
#pragma once
// The web view's settings (up to Settings6): every value kept in the
// stand-in's record, every put written down by name.
#include "runtime.hpp"

#include <memory>

namespace plexora::testing::webview2 {

class FakeSettings final : public Object<ICoreWebView2Settings6> {
public:
    explicit FakeSettings(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

// Property forms the COM method names and, as text, the logged name; field picks the struct
// member. For AreDevToolsEnabled, put_AreDevToolsEnabled(FALSE) clears are_dev_tools_enabled and
// logs "AreDevToolsEnabled". A wrong pairing of the two still compiles, so check both when adding
// a line.
#define PLEXORA_STAND_IN_FLAG(Property, field)                                                            \
    HRESULT STDMETHODCALLTYPE get_##Property(BOOL* value) override { return get(&Settings::field, value); } \
    HRESULT STDMETHODCALLTYPE put_##Property(BOOL value) override { return put(&Settings::field, #Property, value); }
    PLEXORA_STAND_IN_FLAG(IsScriptEnabled, is_script_enabled)
    PLEXORA_STAND_IN_FLAG(IsWebMessageEnabled, is_web_message_enabled)
    PLEXORA_STAND_IN_FLAG(AreDefaultScriptDialogsEnabled, are_default_script_dialogs_enabled)
    PLEXORA_STAND_IN_FLAG(IsStatusBarEnabled, is_status_bar_enabled)
    PLEXORA_STAND_IN_FLAG(AreDevToolsEnabled, are_dev_tools_enabled)
    PLEXORA_STAND_IN_FLAG(AreDefaultContextMenusEnabled, are_default_context_menus_enabled)
    PLEXORA_STAND_IN_FLAG(AreHostObjectsAllowed, are_host_objects_allowed)
    PLEXORA_STAND_IN_FLAG(IsZoomControlEnabled, is_zoom_control_enabled)
    PLEXORA_STAND_IN_FLAG(IsBuiltInErrorPageEnabled, is_built_in_error_page_enabled)
    PLEXORA_STAND_IN_FLAG(AreBrowserAcceleratorKeysEnabled, are_browser_accelerator_keys_enabled)
    PLEXORA_STAND_IN_FLAG(IsPasswordAutosaveEnabled, is_password_autosave_enabled)
    PLEXORA_STAND_IN_FLAG(IsGeneralAutofillEnabled, is_general_autofill_enabled)
    PLEXORA_STAND_IN_FLAG(IsPinchZoomEnabled, is_pinch_zoom_enabled)
    PLEXORA_STAND_IN_FLAG(IsSwipeNavigationEnabled, is_swipe_navigation_enabled)
#undef PLEXORA_STAND_IN_FLAG

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

private:
    HRESULT get(bool Settings::*field, BOOL* value) const;
    HRESULT put(bool Settings::*field, const char* name, BOOL value);

    std::shared_ptr<Runtime> runtime_;
};

}  // namespace plexora::testing::webview2
