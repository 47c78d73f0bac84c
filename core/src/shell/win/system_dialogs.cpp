/*
 * Shows the system's file-open dialog and hands links to the system, turning every outcome into
 * one call of `reply`. A file request runs through `ask`, which blocks in the modal dialog and
 * returns a JSON value or an error text; `choose_files` passes either on. A link is checked by
 * policy first, then goes to the record file or to the shell. The calling thread must have COM
 * initialised, or the dialog cannot be created.
 */
#include "shell/win/system_dialogs.hpp"

#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <fstream>
#include <vector>

#include "platform/windows/wide_text.hpp"
#include "shell/link_policy.hpp"
#include "shell/win/cotask_text.hpp"

namespace plexora::shell::win {

using Microsoft::WRL::ComPtr;

namespace {

// Gives nullopt for an item that has no file system path; `ask` leaves such items out of its list.
std::optional<std::string> path_of(IShellItem* item) {
    CoTaskText path;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()))) return std::nullopt;
    return platform::to_utf8(path.view());
}

Result<Json> ask(HWND parent, const FileDialogRequest& request) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return std::unexpected("the file dialog cannot be shown");
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the options just read, so the dialog's own defaults stay on.
    options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (request.multiple) options |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(options);
    dialog->SetTitle(L"Открыть");
    dialog->SetOkButtonLabel(L"Открыть");

    // Names and patterns live until the dialog has taken them.
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    for (const auto& filter : request.filters) {
        names.push_back(platform::to_wide(filter.name));
        std::wstring joined;
        // Extensions png and jpg become "*.png;*.jpg"; a lone "*" becomes "*.*".
        for (const auto& extension : filter.extensions)
            joined += (joined.empty() ? L"" : L";") +
                      (extension == "*" ? std::wstring(L"*.*") : L"*." + platform::to_wide(extension));
        patterns.push_back(std::move(joined));
    }
    // Built only once both vectors are full: each spec points into their strings, and a later
    // push_back could move those and leave the pointers dangling.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

    const HRESULT shown = dialog->Show(parent);
    // Giving up is an answer, not an error: the page gets null.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Json(nullptr);
    if (FAILED(shown)) return std::unexpected("the file dialog failed");
    ComPtr<IShellItemArray> items;
    if (FAILED(dialog->GetResults(&items))) return Json(nullptr);
    DWORD count = 0;
    items->GetCount(&count);
    Json paths = Json::array();
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, &item)))
            if (auto path = path_of(item.Get())) paths.push_back(*path);
    }
    // A single choice is a bare path, not a list of one.
    if (!request.multiple) return paths.empty() ? Json(nullptr) : paths.front();
    return paths;
}

}  // namespace

void choose_files(HWND parent, const FileDialogRequest& request, Reply reply) {
    auto chosen = ask(parent, request);
    if (!chosen) return reply(std::unexpected(Json(chosen.error())));
    reply(std::move(*chosen));
}

void open_link(const std::string& url, const std::optional<std::filesystem::path>& record, Reply reply) {
    // Checked before the record too, so tests see the same refusals.
    if (!is_external_link(url)) return reply(std::unexpected(Json("refused: not an external link")));
    if (record) {
        std::ofstream(*record, std::ios::app) << url << '\n';
        return reply(Json(nullptr));
    }
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", platform::to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Above 32 is success, as the call has always reported it.
    if (started <= 32) return reply(std::unexpected(Json("cannot open the address")));
    reply(Json(nullptr));
}

}  // namespace plexora::shell::win
