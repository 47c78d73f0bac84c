/*
 * Loads the WebView2 loader DLL from the program's folder, asks it for the installed runtime's
 * version and packs its creation function into a callable. Each step must succeed before the next:
 * library, both exports, then a version. An early return unloads the DLL through `Library`; on
 * success ownership moves into the returned callable.
 */
#include "shell/win/webview2_loader.hpp"

#include <memory>

#include "platform/windows/wide_text.hpp"
#include "shell/win/cotask_text.hpp"

namespace plexora::shell::win {

namespace {

using CreateWithOptions = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                    ICoreWebView2EnvironmentOptions* options,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

struct LibraryFree {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

std::wstring folder_of_this_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut off and the returned length equals the buffer size, so
        // only a smaller length is a whole path. Otherwise the buffer doubles, 260 to 520 and so
        // on, and the call is repeated.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    // The slash is kept, so a file name can be appended directly.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

template <typename Function>
Function symbol(HMODULE module, const char* name) {
    // A missing export gives null, which the caller must check before calling.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

Result<Runtime> find_webview2_runtime() {
    const std::wstring loader_path = folder_of_this_program() + L"WebView2Loader.dll";
    // The full path, and nothing of the search path: a DLL of that name left
    // in the current folder must never be loaded instead.
    Library loader(LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!loader) return std::unexpected("WebView2Loader.dll is missing beside plexora.exe");
    auto create = symbol<CreateWithOptions>(loader.get(), "CreateCoreWebView2EnvironmentWithOptions");
    auto available = symbol<AvailableVersion>(loader.get(), "GetAvailableCoreWebView2BrowserVersionString");
    if (!create || !available) return std::unexpected("WebView2Loader.dll is not the WebView2 loader");

    CoTaskText version;
    // A null browser folder means the installed runtime, not a copy shipped in a folder.
    const HRESULT found = available(nullptr, version.out());
    if (FAILED(found) || version.view().empty()) return std::unexpected("the WebView2 runtime is not installed");

    // `create` points into the DLL, so the DLL must stay loaded as long as the callable can be
    // used. Each copy of the callable shares `kept`, and the last one to go frees the library.
    // Shared ownership is needed because std::function requires a copyable target, which a
    // captured unique_ptr would not be.
    std::shared_ptr<std::remove_pointer_t<HMODULE>> kept(loader.release(), LibraryFree{});
    Runtime runtime;
    runtime.version = platform::to_utf8(version.view());
    runtime.create_environment = [kept, create](const std::wstring& user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return create(nullptr, user_data_folder.c_str(), options, done);
    };
    return runtime;
}

}  // namespace plexora::shell::win
