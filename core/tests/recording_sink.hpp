#pragma once
// An event sink for tests that keeps every event, from any thread, in order.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.hpp"

namespace plexora::testing {

struct RecordingSink final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;  // name, JSON payload

    Status deliver(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
        return {};
    }
};

}  // namespace plexora::testing
