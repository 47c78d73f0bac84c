#pragma once
// Which requests reach WebResourceRequested: a filter's URI is a wildcard
// string matched against the whole request URI without its fragment ("*" any
// run of characters, "?" exactly one, "\*" and "\?" those characters
// themselves; an empty filter matches nothing), and its resource context
// matches that context or, when it is ..._CONTEXT_ALL, every context.
#include <windows.h>

#include <WebView2.h>

#include <string_view>

namespace plexora::testing::webview2 {

bool wildcard_matches(std::wstring_view filter, std::wstring_view uri);

bool filter_matches(std::wstring_view filter_uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context,
                    std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

// The URI as the request carries it: no fragment (it never leaves the page).
std::wstring_view without_fragment(std::wstring_view uri);

}  // namespace plexora::testing::webview2
