// Windows backend of the data-root seam. Built by the mingw-w64 check on Linux
// and by the Windows build.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.hpp"

namespace plexora::platform {

Result<std::filesystem::path> user_data_root() {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    struct Free {
        PWSTR p;
        ~Free() { CoTaskMemFree(p); }
    } owner{raw};
    if (FAILED(hr) || raw == nullptr) return fail("unknown path");
    return std::filesystem::path(raw);
}

}  // namespace plexora::platform
