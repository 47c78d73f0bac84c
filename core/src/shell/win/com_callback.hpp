#pragma once
// WebView2 reports completions and events through small COM objects with one
// Invoke method each. callback<Interface>(f) makes one from a callable, so a
// handler is written where it is used. (mingw-w64 has no WRL Callback.)
#include <utility>

#include "shell/win/com_unknown.hpp"

namespace plexora::shell::win {

namespace detail {

template <typename Interface, typename Function, typename Invoke>
class Callback;

template <typename Interface, typename Function, typename... Args>
class Callback<Interface, Function, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComUnknown<Interface> {
public:
    Callback(const IID& iid, Function function) : ComUnknown<Interface>(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(std::forward<Args>(args)...); }

private:
    Function function_;
};

}  // namespace detail

// A new handler holding one reference, which the caller owns (hand it to the
// method that takes it, then Release it: mingw-w64's ComPtr::Attach adds a
// reference of its own).
// `iid` is the interface's IID (IID_ICoreWebView2…Handler), which mingw-w64
// cannot take from the type itself.
template <typename Interface, typename Function>
Interface* callback(const IID& iid, Function function) {
    using Handler = detail::Callback<Interface, Function, decltype(&Interface::Invoke)>;
    return new Handler(iid, std::move(function));
}

}  // namespace plexora::shell::win
