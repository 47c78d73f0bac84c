#pragma once
// The page's files and the maps' thumbnails and tiles, answered to WebView2's
// requests for the two local sites; nothing of them goes to the network.
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "scheme/map_scheme.hpp"

namespace plexora::shell::win {

// The filters that bring every request for the two sites to the window.
inline constexpr const wchar_t* page_site_filter = L"http://app.localhost/*";
inline constexpr const wchar_t* map_site_filter = L"http://map.localhost/*";

// The answer to one request, by its address as WebView2 reports it: a page
// file, a map file, or a bare 404 (another site, a path that may not be
// served, a file that is not there).
SchemeResponse answer_local_request(std::string_view uri, const Result<std::filesystem::path>& data_folder);

// The response object for `answer`, its body in a stream of its own.
HRESULT make_response(ICoreWebView2Environment* environment, const SchemeResponse& answer,
                      ICoreWebView2WebResourceResponse** response);

}  // namespace plexora::shell::win
