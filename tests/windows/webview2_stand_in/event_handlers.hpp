#pragma once
// The handlers added for one event, each under its own token, raised in the
// order they were added. A handler may remove itself (or others) while the
// event is raised: it then still sees this raise, as with the runtime.
#include "com_object.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace plexora::testing::webview2 {

template <typename Handler>
class EventHandlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = next_token_++;
        handlers_.emplace_back(token->value, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& each) { return each.first == token.value; });
        return S_OK;
    }
    template <typename... Arguments>
    void raise(Arguments... arguments) {
        const auto now = handlers_;
        for (const auto& [token, handler] : now) handler->Invoke(arguments...);
    }
    bool empty() const { return handlers_.empty(); }
    void clear() {
        // Released outside the list: a handler's last release may call remove.
        const auto gone = std::move(handlers_);
        handlers_.clear();
    }

private:
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
    std::int64_t next_token_ = 1;
};

}  // namespace plexora::testing::webview2
