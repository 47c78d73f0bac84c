#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace plexora {
namespace {

TEST(SystemFailureTexts, FailuresAUserCanActOnSayWhatToDoAndKeepTheSystemsWords) {
    struct Case {
        int error_number;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ENOENT,
         "файл или папка не найдены — возможно, их переместили, переименовали или удалили. "
         "Подробности: No such file or directory (os error 2)"},
        {ENOSPC,
         "на диске не хватает места — освободите место и повторите. "
         "Подробности: No space left on device (os error 28)"},
#ifdef EDQUOT  // Windows' C library has no disk quotas
        {EDQUOT,
         "на диске не хватает места — освободите место и повторите. Подробности: Disk quota exceeded (os error 122)"},
#endif
        {EACCES,
         "нет доступа — не хватает прав на файл или папку, или диск открыт только для чтения. "
         "Подробности: Permission denied (os error 13)"},
        {EROFS,
         "нет доступа — не хватает прав на файл или папку, или диск открыт только для чтения. "
         "Подробности: Read-only file system (os error 30)"},
        // Nothing a user could do about these: the system's words alone.
        {EISDIR, "Is a directory (os error 21)"},
        {EIO, "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_text(c.error_number), c.expected) << c.error_number;
#ifndef _WIN32
        // The system's own codes read the same as errno's (a spent quota has no portable condition).
        // Windows' own codes are other numbers, sorted by the Windows backend.
        if (c.error_number == EDQUOT) continue;
        EXPECT_EQ(os_error_text(std::error_code(c.error_number, std::system_category())), c.expected)
            << c.error_number;
#endif
    }
}

}  // namespace
}  // namespace plexora
