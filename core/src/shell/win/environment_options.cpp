/*
 * Holds the settings a WebView2 environment is created with and gives them out through COM getters
 * and setters. The text getters go through hand_out, which makes a copy in task memory for the
 * caller; the text setters go through take, which overwrites the stored string.
 * make_environment_options returns the object with the one reference ComUnknown starts with, and
 * the object deletes itself when Release brings the count to zero.
 */
#include "shell/win/environment_options.hpp"

#include <utility>

#include "shell/win/com_unknown.hpp"
#include "shell/win/cotask_text.hpp"

namespace plexora::shell::win {

namespace {

// The caller frees what a getter returns, so each call makes a fresh copy. An empty text is still
// an allocated string; null in *value means that memory ran out.
HRESULT hand_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = cotask_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
}

// Null is stored as an empty text, because assigning a null pointer to std::wstring is undefined.
HRESULT take(LPCWSTR value, std::wstring& into) {
    into = value ? value : L"";
    return S_OK;
}

class EnvironmentOptions final : public ComUnknown<ICoreWebView2EnvironmentOptions> {
public:
    explicit EnvironmentOptions(EnvironmentSettings settings)
        : ComUnknown(IID_ICoreWebView2EnvironmentOptions), settings_(std::move(settings)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return hand_out(settings_.additional_browser_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return take(value, settings_.additional_browser_arguments);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(settings_.language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(value, settings_.language); }
    // Empty: any installed runtime will do. The window asks for newer
    // interfaces one by one and does without those a runtime lacks.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return hand_out(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return take(value, target_version_);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    // The page signs in nowhere: the system's account is never offered.
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    EnvironmentSettings settings_;
    std::wstring target_version_;
};

}  // namespace

ICoreWebView2EnvironmentOptions* make_environment_options(EnvironmentSettings settings) {
    return new EnvironmentOptions(std::move(settings));
}

}  // namespace plexora::shell::win
