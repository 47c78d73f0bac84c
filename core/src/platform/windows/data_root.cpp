// Windows backend of the data-root seam. Built by the mingw-w64 check on Linux
// and by the Windows build.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.hpp"

namespace plexora::platform {

Result<std::filesystem::path> user_data_root() {
    // Tests point the program at a folder of their own: the known folder
    // ignores the environment, and tests must never touch the real profile.
    wchar_t test_root[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"PLEXORA_TEST_DATA_ROOT", test_root, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) {
        std::filesystem::path root(test_root);
        if (root.is_absolute()) return root;
    }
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
