#pragma once
// What commands and conversion jobs receive from the shell: data folder
// resolution and emit. Cheap to copy and safe to use from any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace plexora {

inline constexpr std::string_view data_folder_error_prefix = "Нет доступа к папке данных: ";

// The per-user data folder: the platform's data root joined with the
// application identifier. Resolved afresh on every call and never created.
Result<std::filesystem::path> resolve_data_folder();

// Receives events for the page (and any other subscriber). Implementations
// must accept calls from any thread and keep the order of calls made from one
// thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Status deliver(std::string_view event, std::string payload_json) = 0;
};

class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

    Result<std::filesystem::path> data_folder() const { return resolve_data_folder(); }

    // Serialises the payload and hands it over. Never throws: senders ignore
    // the returned error and carry on.
    Status emit(std::string_view event, const Json& payload) const noexcept;

    // Where emit delivers; null when nothing listens. Lets a job watch its
    // own events on their way out.
    const std::shared_ptr<EventSink>& event_sink() const { return sink_; }

private:
    std::shared_ptr<EventSink> sink_;
};

}  // namespace plexora
