#include "base/app_handle.hpp"

#include "base/config.hpp"
#include "platform/platform.hpp"

namespace plexora {

Result<std::filesystem::path> resolve_data_folder() {
    auto root = platform::user_data_root();
    if (!root) return fail(std::string(data_folder_error_prefix) + root.error());
    return *root / std::string(config::app_identifier);
}

Status AppHandle::emit(std::string_view event, const Json& payload) const noexcept {
    if (!sink_) return fail("no event receiver");
    try {
        return sink_->deliver(event, to_compact_json(payload));
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("event delivery failed");
    }
}

}  // namespace plexora
