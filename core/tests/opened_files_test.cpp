/*
 * Checks that files opened from outside are held until the page first asks for them, and are sent
 * to it as events from then on.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/opened_files.hpp"
#include "recording_sink.hpp"

namespace plexora {
namespace {

using Paths = std::vector<std::string>;

// The promise lives on this stack frame and the callback refers to it, so waiting on the future
// also keeps it alive until the answer has come.
Json take(const CommandLayer& commands) {
    std::promise<CallOutcome> outcome;
    commands.dispatch("take_opened_files", Json::object(), [&](CallOutcome result) { outcome.set_value(result); });
    auto result = outcome.get_future().get();
    EXPECT_TRUE(result);
    return result.value_or(Json());
}

TEST(OpenedFiles, WaitUntilThePageAsksThenArriveAsEvents) {
    auto page = std::make_shared<testing::RecordingSink>();
    CommandLayer commands{AppHandle{page}};
    auto opened = std::make_shared<OpenedFiles>(Paths{"/start.pdf"});
    opened->register_command(commands);
    int presented = 0;
    opened->set_present([&presented] { ++presented; });

    // A later start before the page subscribed: kept, not sent into the void.
    opened->receive({"/early.pdf"});
    EXPECT_TRUE(page->events.empty());
    EXPECT_EQ(take(commands), Json::parse(R"({"paths":["/start.pdf","/early.pdf"]})"));
    // Taking empties the list, so no path is delivered twice.
    EXPECT_EQ(take(commands), Json::parse(R"({"paths":[]})"));

    opened->receive({"/late.pdf", "/other.PDF"});
    opened->receive({});  // a start without files only brings the window forward
    ASSERT_EQ(page->events.size(), 1u);
    EXPECT_EQ(page->events[0].first, open_files_event);
    EXPECT_EQ(Json::parse(page->events[0].second), Json::parse(R"({"paths":["/late.pdf","/other.PDF"]})"));
    // One for each of the three calls to receive, including the early one and the one without
    // files.
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(take(commands), Json::parse(R"({"paths":[]})"));
}

}  // namespace
}  // namespace plexora
