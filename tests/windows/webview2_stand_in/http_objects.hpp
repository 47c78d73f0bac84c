#pragma once
// The request a WebResourceRequested handler sees and the response it gives
// back, with their header collections.
#include "com_object.hpp"

#include <string>
#include <utility>
#include <vector>

namespace plexora::testing::webview2 {

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines, as CreateWebResourceResponse takes them ("\r\n" between lines).
Headers parse_header_lines(std::wstring_view lines);

// Starts on the first header, so a caller reads with GetCurrentHeader before it calls MoveNext. An
// empty list is valid: HasCurrentHeader is then FALSE from the start and GetCurrentHeader fails.
class FakeHeadersIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit FakeHeadersIterator(Headers headers) : headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

private:
    Headers headers_;
    // Index of the current header; equal to the size once the walk is over.
    std::size_t at_ = 0;
};

// Starts empty, and is filled only through SetHeader, which keeps a single header for each name it
// sets.
class FakeRequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
public:
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

private:
    Headers headers_;
};

// Starts with the headers it is given and can only grow: it has AppendHeader, but no way to
// replace or remove one.
class FakeResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
public:
    explicit FakeResponseHeaders(Headers headers) : headers_(std::move(headers)) {}
    // A reference to the live list, in the order added, so it also shows headers appended after
    // construction and is valid only while this object lives.
    const Headers& headers() const { return headers_; }

    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

private:
    Headers headers_;
};

class FakeRequest final : public Object<ICoreWebView2WebResourceRequest> {
public:
    FakeRequest(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return copy_out(method_, method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        return copy_out(headers_, headers);
    }

private:
    std::wstring uri_;
    std::wstring method_;
    // Made together with the request, so get_Headers has a collection to give even when no header
    // was set.
    ComPtr<FakeRequestHeaders> headers_ = make<FakeRequestHeaders>();
};

// Made only by the environment's CreateWebResourceResponse; the content
// stream is read when the runtime answers the request, not before.
class FakeResponse final : public Object<ICoreWebView2WebResourceResponse> {
public:
    // The status and reason are stored as given, with no check that they fit together.
    FakeResponse(IStream* content, int status, std::wstring reason, Headers headers)
        : content_(content), status_(status), reason_(std::move(reason)),
          headers_(make<FakeResponseHeaders>(std::move(headers))) {}

    // Borrowed: the caller gets no reference of its own, and a later put_Content may release this
    // stream. It is null when the response has no body.
    IStream* content() const { return content_.Get(); }
    int status() const { return status_; }
    const std::wstring& reason() const { return reason_; }
    // Reads the same collection that get_Headers hands out, so a header appended there after the
    // response was made is seen here as well.
    const Headers& headers() const { return headers_->headers(); }

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return copy_out(content_, content); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
        return copy_out(headers_, headers);
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return copy_out(reason_, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

private:
    // Keeps the stream alive between the handler's return and the moment the body is read.
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    ComPtr<FakeResponseHeaders> headers_;
};

}  // namespace plexora::testing::webview2
