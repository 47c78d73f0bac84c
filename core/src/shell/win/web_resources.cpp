/*
 * Answers requests for the two local sites from memory or the data folder, then wraps the answer
 * for WebView2. `answer_local_request` picks the source by the address's origin and yields a plain
 * `SchemeResponse`; `make_response` turns that into the COM object.
 */
#include "shell/win/web_resources.hpp"

#include <shlwapi.h>

#include <string>

#include "platform/windows/wide_text.hpp"
#include "shell/link_policy.hpp"
#include "shell/page_files.hpp"
#include "shell/win/page_resources.hpp"

namespace plexora::shell::win {

namespace {

// `bytes` can only be set when `name` is, so `*name` is valid past the check. The body is a copy
// of the built-in bytes.
SchemeResponse page_answer(std::string_view path) {
    auto name = page_file_for_path(path);
    auto bytes = name ? page_file(*name) : std::nullopt;
    if (!bytes) return {};
    return SchemeResponse{.status = 200,
                          .headers = {{"Content-Type", std::string(page_media_type(*name))}},
                          .body = std::string(*bytes)};
}

// One "Name: value" line per header, each ended by CRLF.
std::wstring header_block(const SchemeResponse& answer) {
    std::string block;
    for (const auto& [name, value] : answer.headers) block += name + ": " + value + "\r\n";
    return platform::to_wide(block);
}

}  // namespace

SchemeResponse answer_local_request(std::string_view uri, const Result<std::filesystem::path>& data_folder) {
    if (auto path = path_at_origin(uri, app_origin)) return page_answer(*path);
    if (auto path = path_at_origin(uri, map_origin)) return answer_map_request(data_folder, *path);
    return {};
}

HRESULT make_response(ICoreWebView2Environment* environment, const SchemeResponse& answer,
                      ICoreWebView2WebResourceResponse** response) {
    // Stays null for an empty body, so a null from SHCreateMemStream below can only mean failure.
    IStream* content = nullptr;
    if (!answer.body.empty()) {
        content = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                    static_cast<UINT>(answer.body.size()));
        if (!content) return E_OUTOFMEMORY;
    }
    const wchar_t* reason = answer.status == 200 ? L"OK" : L"Not Found";
    const HRESULT made =
        environment->CreateWebResourceResponse(content, answer.status, reason, header_block(answer).c_str(), response);
    // Drops this function's own reference; the response holds its own while it needs the stream,
    // which has a copy of the body.
    if (content) content->Release();
    return made;
}

}  // namespace plexora::shell::win
