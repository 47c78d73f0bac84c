#include "base/result.hpp"

#include <cerrno>

namespace plexora {

namespace {

std::string_view advice_for(SystemFailure kind) {
    switch (kind) {
        case SystemFailure::missing:
            return "файл или папка не найдены — возможно, их переместили, переименовали или удалили";
        case SystemFailure::no_space: return "на диске не хватает места — освободите место и повторите";
        case SystemFailure::no_access:
            return "нет доступа — не хватает прав на файл или папку, или диск открыт только для чтения";
        case SystemFailure::other: break;
    }
    return {};
}

}  // namespace

SystemFailure system_failure_of(const std::error_code& error) {
#ifdef EDQUOT
    // A user's disk quota spent is, for the user, a full disk; it has no
    // portable condition of its own, so only errno's own value is known.
    if (error.category() == std::generic_category() && error.value() == EDQUOT) return SystemFailure::no_space;
#endif
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category()) return SystemFailure::other;
    switch (static_cast<std::errc>(condition.value())) {
        case std::errc::no_such_file_or_directory: return SystemFailure::missing;
        case std::errc::no_space_on_device: return SystemFailure::no_space;
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
        case std::errc::read_only_file_system: return SystemFailure::no_access;
        default: break;
    }
    return SystemFailure::other;
}

std::string explained_failure(std::string_view advice, std::string_view details) {
    std::string text(advice);
    if (!details.empty()) {
        text += ". Подробности: ";
        text += details;
    }
    return text;
}

std::string os_error_text(int error_number) {
    return os_error_text(std::error_code(error_number, std::generic_category()));
}

std::string os_error_text(const std::error_code& error) { return os_error_text(error, system_failure_of(error)); }

std::string os_error_text(const std::error_code& error, SystemFailure kind) {
    std::string system_words = error.message() + " (os error " + std::to_string(error.value()) + ")";
    const std::string_view advice = advice_for(kind);
    if (advice.empty()) return system_words;
    return explained_failure(advice, system_words);
}

}  // namespace plexora
