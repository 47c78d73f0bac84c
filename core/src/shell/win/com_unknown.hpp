#pragma once
// IUnknown for the small COM objects the window hands to WebView2 (handlers,
// options): a reference count and one interface besides IUnknown.
#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace plexora::shell::win {

template <typename Interface>
class ComUnknown : public Interface {
public:
    // `iid`: the interface's IID (IID_ICoreWebView2…), which mingw-w64
    // cannot take from the type itself.
    explicit ComUnknown(const IID& iid) : iid_(iid) {}
    ComUnknown(const ComUnknown&) = delete;
    ComUnknown& operator=(const ComUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == iid_ || iid == IID_IUnknown) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComUnknown() = default;

private:
    const IID& iid_;
    std::atomic<ULONG> references_{1};
};

}  // namespace plexora::shell::win
