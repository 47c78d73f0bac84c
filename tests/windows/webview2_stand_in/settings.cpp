/*
 * Reads and writes the settings in the shared record, so they outlast this object. Once the
 * controller is closed, calls fail with closed_error, and a put then neither changes nor logs
 * anything.
 */
#include "settings.hpp"

#include "platform/windows/wide_text.hpp"

namespace plexora::testing::webview2 {

HRESULT FakeSettings::get(bool Settings::*field, BOOL* value) const {
    if (!value) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    *value = runtime_->record.settings.*field;
    return S_OK;
}

HRESULT FakeSettings::put(bool Settings::*field, const char* name, BOOL value) {
    if (runtime_->closed()) return closed_error;
    // Any nonzero BOOL is stored as true, so a put of 2 reads back as 1.
    runtime_->record.settings.*field = value != FALSE;
    // Logged even when the value stays the same.
    runtime_->record.settings_put.emplace_back(name);
    return S_OK;
}

HRESULT FakeSettings::get_UserAgent(LPWSTR* value) {
    if (runtime_->closed()) return closed_error;
    return copy_out(platform::to_wide(runtime_->record.settings.user_agent), value);
}

HRESULT FakeSettings::put_UserAgent(LPCWSTR value) {
    if (!value) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    runtime_->record.settings.user_agent = platform::to_utf8(value);
    runtime_->record.settings_put.emplace_back("UserAgent");
    return S_OK;
}

}  // namespace plexora::testing::webview2
