#pragma once
// The IUnknown half of every fake: a reference count and QueryInterface over
// the interface's whole versioned chain (a Settings6 object also answers for
// Settings5 ... Settings), as the runtime's objects do.
#include "webview2_stubs.hpp"

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace plexora::testing::webview2 {

using Microsoft::WRL::ComPtr;

template <typename Interface>
class Object : public Stub<Interface> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        bool known = iid == IID_IUnknown;
        for (const IID* each : Stub<Interface>::interface_ids) known = known || iid == *each;
        if (!known) return E_NOINTERFACE;
        // One chain of single inheritance: every interface in it starts at the same address.
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Takes over a reference the caller already owns (a new object, a
// callback<>() handler). mingw-w64's ComPtr::Attach adds a reference of its
// own, unlike the Windows SDK's, and so leaks one: never use it.
template <typename Interface>
ComPtr<Interface> adopt(Interface* owned) {
    ComPtr<Interface> pointer;
    *pointer.ReleaseAndGetAddressOf() = owned;
    return pointer;
}

// A new object whose first reference the returned pointer owns.
template <typename Fake, typename... Arguments>
ComPtr<Fake> make(Arguments&&... arguments) {
    return adopt(new Fake(std::forward<Arguments>(arguments)...));
}

// A copy of `text` for an [out] LPWSTR, which the caller frees with CoTaskMemFree.
inline HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// Takes an [out] LPWSTR that a COM method filled in; empty when it failed.
inline std::wstring take_string(HRESULT result, LPWSTR text) {
    std::wstring taken = SUCCEEDED(result) && text ? std::wstring(text) : std::wstring();
    CoTaskMemFree(text);
    return taken;
}

// What a getter of text gives ("" when it fails), its LPWSTR freed:
// read_text(request, &ICoreWebView2WebResourceRequest::get_Uri).
template <typename Interface>
std::wstring read_text(Interface* object, HRESULT (STDMETHODCALLTYPE Interface::*get)(LPWSTR*)) {
    LPWSTR text = nullptr;
    const HRESULT result = (object->*get)(&text);
    return take_string(result, text);
}

template <typename Interface, typename Fake>
HRESULT copy_out(const ComPtr<Fake>& object, Interface** out) {
    if (!out) return E_POINTER;
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

}  // namespace plexora::testing::webview2
