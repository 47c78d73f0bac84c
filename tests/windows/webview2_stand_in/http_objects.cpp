/*
 * Backs the request, the response and their headers with plain strings and vectors. Both header
 * classes go through the same helpers, so lookup works alike in each: case is ignored, order is
 * kept and duplicates are allowed. An iterator walks its own copy, so changing a collection does
 * not disturb one already handed out. Pointer checks come before any change, so a call that
 * returns E_POINTER leaves the object as it was.
 */
#include "http_objects.hpp"

#include <algorithm>
#include <cwctype>

namespace plexora::testing::webview2 {

namespace {

// Header names compare without regard to case, as HTTP has it.
bool same_name(std::wstring_view a, std::wstring_view b) {
    // Lengths have to agree as well: "Accept" matches "ACCEPT" but not "Accept-Language".
    return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The result is a view into the caller's text and must be copied before that text goes away. Text
// made only of blanks comes back empty.
std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    return text;
}

Headers named(const Headers& headers, std::wstring_view name) {
    Headers found;
    for (const auto& header : headers)
        if (same_name(header.first, name)) found.push_back(header);
    return found;
}

// Among duplicates the earliest one wins. When there is none, the output is cleared so that the
// caller is not left with a stale pointer.
HRESULT first_named(const Headers& headers, LPCWSTR name, LPWSTR* value) {
    if (!name || !value) return E_POINTER;
    for (const auto& [each, text] : headers)
        if (same_name(each, name)) return copy_out(text, value);
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT contains(const Headers& headers, LPCWSTR name, BOOL* found) {
    if (!name || !found) return E_POINTER;
    *found = !named(headers, name).empty();
    return S_OK;
}

// Taken by value: the temporary from named() is moved in, while a collection's own headers_ is
// copied and stays intact.
HRESULT iterate(Headers headers, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return copy_out(make<FakeHeadersIterator>(std::move(headers)), iterator);
}

}  // namespace

// Splits each line at its first colon, so a value may hold more of them: "Content-Type:
// text/html\r\nX: a:b" gives ("Content-Type", "text/html") and ("X", "a:b"). A bare "\n" ends a
// line too.
Headers parse_header_lines(std::wstring_view lines) {
    Headers headers;
    while (!lines.empty()) {
        const auto end = lines.find(L'\n');
        // On a last line without a newline, end is npos and substr takes all that is left; the
        // next statement then empties lines, which ends the loop.
        std::wstring_view line = lines.substr(0, end);
        lines = end == std::wstring_view::npos ? std::wstring_view() : lines.substr(end + 1);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        const auto colon = line.find(L':');
        // A line with no colon, or with nothing before it, is skipped and does not fail the parse.
        if (colon == std::wstring_view::npos || colon == 0) continue;
        headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return headers;
}

HRESULT FakeHeadersIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    if (!name || !value) return E_POINTER;
    if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (HRESULT result = copy_out(headers_[at_].first, name); FAILED(result)) return result;
    return copy_out(headers_[at_].second, value);
}

HRESULT FakeHeadersIterator::get_HasCurrentHeader(BOOL* has) {
    if (!has) return E_POINTER;
    *has = at_ < headers_.size();
    return S_OK;
}

HRESULT FakeHeadersIterator::MoveNext(BOOL* has_next) {
    if (!has_next) return E_POINTER;
    // Stops at the end, so at_ never exceeds the size. With two headers, at_ goes 0, 1, 2 and
    // has_next is TRUE, then FALSE; further calls stay at 2.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
}

HRESULT FakeRequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_named(headers_, name, value); }

HRESULT FakeRequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (!name) return E_POINTER;
    return iterate(named(headers_, name), iterator);
}

HRESULT FakeRequestHeaders::Contains(LPCWSTR name, BOOL* found) { return contains(headers_, name, found); }

HRESULT FakeRequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_POINTER;
    // Clears every spelling first, so one header remains: with "Accept" and "ACCEPT" present,
    // setting "accept" drops both and adds the new one at the end.
    RemoveHeader(name);
    headers_.emplace_back(name, value);
    return S_OK;
}

HRESULT FakeRequestHeaders::RemoveHeader(LPCWSTR name) {
    if (!name) return E_POINTER;
    // Finding nothing to remove still counts as success.
    std::erase_if(headers_, [&](const auto& header) { return same_name(header.first, name); });
    return S_OK;
}

HRESULT FakeRequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return iterate(headers_, iterator);
}

HRESULT FakeResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_POINTER;
    // Unlike SetHeader, this keeps earlier headers of the same name, so a repeated one such as
    // Set-Cookie can be built up.
    headers_.emplace_back(name, value);
    return S_OK;
}

HRESULT FakeResponseHeaders::Contains(LPCWSTR name, BOOL* found) { return contains(headers_, name, found); }

HRESULT FakeResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_named(headers_, name, value); }

HRESULT FakeResponseHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (!name) return E_POINTER;
    return iterate(named(headers_, name), iterator);
}

HRESULT FakeResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return iterate(headers_, iterator);
}

HRESULT FakeRequest::put_Uri(LPCWSTR uri) {
    if (!uri) return E_POINTER;
    uri_ = uri;
    return S_OK;
}

HRESULT FakeRequest::put_Method(LPCWSTR method) {
    if (!method) return E_POINTER;
    method_ = method;
    return S_OK;
}

HRESULT FakeRequest::get_Content(IStream** content) {
    if (!content) return E_POINTER;
    *content = nullptr;  // a GET carries no body
    return S_OK;
}

HRESULT FakeResponse::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}

HRESULT FakeResponse::get_StatusCode(int* status) {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
}

HRESULT FakeResponse::put_StatusCode(int status) {
    status_ = status;
    return S_OK;
}

HRESULT FakeResponse::put_ReasonPhrase(LPCWSTR reason) {
    if (!reason) return E_POINTER;
    reason_ = reason;
    return S_OK;
}

}  // namespace plexora::testing::webview2
