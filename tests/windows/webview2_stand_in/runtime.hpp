#pragma once
// The state every fake of one stand-in shares: what the window did, the
// page, the failure switches and the queue completions go through. The fakes
// hold it by shared_ptr, as the window may keep a fake longer than the test
// keeps the stand-in.
#include "com_object.hpp"
#include "later.hpp"
#include "record.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plexora::testing::webview2 {

class FakeWebView;
class FakeController;

struct Failure {
    HRESULT code;
    Reported when;
};

struct Runtime {
    Record record;
    Page page;
    std::optional<Failure> environment_failure;
    std::optional<HRESULT> controller_failure;
    // Null once the stand-in is gone: what the window starts then never completes.
    std::unique_ptr<Later> later = std::make_unique<Later>();
    ComPtr<FakeController> controller;
    ComPtr<FakeWebView> web_view;

    void post(std::function<void()> work) {
        if (later) later->post(std::move(work));
    }
    bool closed() const { return record.controller_closed; }
};

// What the runtime's objects answer once their controller is closed.
inline const HRESULT closed_error = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace plexora::testing::webview2
