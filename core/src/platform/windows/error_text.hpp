#pragma once
// Win32 error codes in the form every OS failure takes, with the kinds a user
// can act on named from the codes themselves: the runtime's mapping of Win32
// codes onto errno's conditions differs between toolchains.
#include <windows.h>

#include <string>
#include <system_error>

#include "base/result.hpp"

namespace plexora::platform {

inline SystemFailure windows_failure_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: return SystemFailure::missing;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return SystemFailure::no_space;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return SystemFailure::no_access;
        default: return SystemFailure::other;
    }
}

inline std::string win_error_text(DWORD code) {
    return os_error_text(std::error_code(static_cast<int>(code), std::system_category()), windows_failure_of(code));
}

}  // namespace plexora::platform
