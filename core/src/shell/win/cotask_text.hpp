#pragma once
// Texts WebView2 hands out are allocated with CoTaskMemAlloc and become the
// caller's: CoTaskText frees one when it goes. cotask_copy makes such a text
// for the methods that hand one out.
#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace plexora::shell::win {

class CoTaskText {
public:
    CoTaskText() = default;
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(text_); }

    // Where a method writes the text it hands out.
    LPWSTR* out() {
        CoTaskMemFree(text_);
        text_ = nullptr;
        return &text_;
    }
    std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

private:
    LPWSTR text_ = nullptr;
};

// A copy in task memory, or null when memory runs out.
inline LPWSTR cotask_copy(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    std::wmemcpy(copy, text.data(), text.size());
    copy[text.size()] = L'\0';
    return copy;
}

}  // namespace plexora::shell::win
