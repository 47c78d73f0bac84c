/*
 * Configures a web view so that it behaves as the application's page and not as a browser. One
 * function switches settings off, the other registers two handlers that judge each navigation and
 * new window as it is asked for. The handlers capture nothing, so they depend on no object's
 * lifetime. Navigations are held to what is registered here, so registration belongs before the
 * first one.
 */
#include "shell/win/web_view_setup.hpp"

#include <wrl/client.h>

#include "platform/windows/wide_text.hpp"
#include "shell/link_policy.hpp"
#include "shell/win/com_callback.hpp"
#include "shell/win/cotask_text.hpp"

namespace plexora::shell::win {

using Microsoft::WRL::ComPtr;

// The blank document is matched exactly: "about:blank#x" does not pass by that test.
bool may_show(std::string_view uri) { return is_app_address(uri) || uri == "about:blank"; }

// Stops at the first basic setting that fails and returns its error; settings made before it stay
// changed.
HRESULT turn_off_browser_features(ICoreWebView2Settings* settings) {
    if (!settings) return E_POINTER;
    // The first settings are there on every runtime: a failure is one.
    for (const HRESULT set :
         {settings->put_AreDefaultContextMenusEnabled(FALSE), settings->put_AreDevToolsEnabled(FALSE),
          settings->put_IsStatusBarEnabled(FALSE), settings->put_IsZoomControlEnabled(FALSE),
          settings->put_IsBuiltInErrorPageEnabled(FALSE)})
        if (FAILED(set)) return set;
    // The later ones only where the runtime has them.
    ComPtr<ICoreWebView2Settings3> keys;
    // A runtime without this interface fails the query and the step is skipped. From here on
    // failures are ignored, and the result is still S_OK.
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, &keys)))
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings4> autofill;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, &autofill))) {
        autofill->put_IsPasswordAutosaveEnabled(FALSE);
        autofill->put_IsGeneralAutofillEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Settings5> pinch;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, &pinch))) pinch->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings6> swipe;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, &swipe)))
        swipe->put_IsSwipeNavigationEnabled(FALSE);
    return S_OK;
}

HRESULT keep_to_app_site(ICoreWebView2* view, EventRegistrationToken* navigation, EventRegistrationToken* new_window) {
    auto* on_navigation = callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            CoTaskText uri;
            // An address that cannot be read is cancelled too. The order matters: `uri` is looked
            // at only after get_Uri succeeded.
            if (FAILED(args->get_Uri(uri.out())) || !may_show(platform::to_utf8(uri.view()))) args->put_Cancel(TRUE);
            return S_OK;
        });
    HRESULT added = view->add_NavigationStarting(on_navigation, navigation);
    // The view keeps its own reference once the handler is added, so the creator's is released
    // here, whether adding worked or not.
    on_navigation->Release();
    if (FAILED(added)) return added;
    // Handled without a window given: no window opens. Links for the user's
    // browser go through the page script's own request instead.
    auto* on_new_window = callback<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            return args->put_Handled(TRUE);
        });
    added = view->add_NewWindowRequested(on_new_window, new_window);
    on_new_window->Release();
    return added;
}

}  // namespace plexora::shell::win
