#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using platform::claim_single_instance;
using platform::decode_instance_message;
using platform::encode_instance_message;
using platform::HandedOver;
using platform::InstanceListener;
using Paths = std::vector<std::string>;

constexpr auto generous = std::chrono::seconds(20);

std::string header_only() { return encode_instance_message({}); }

TEST(InstanceMessage, KeepsAbsolutePathsAndRefusesAnythingElse) {
    const Paths paths = {"/home/u/Генплан.pdf", "/tmp/a b/c.PDF"};
    EXPECT_EQ(decode_instance_message(encode_instance_message(paths)), paths);
    EXPECT_EQ(decode_instance_message(header_only()), Paths{});

    const Paths too_many(platform::instance_path_count_limit + 1, "/a.pdf");
    const struct {
        std::string message;
        const char* why;
    } refused[] = {
        {"", "empty"},
        {"GET / HTTP/1.1\r\n\r\n", "garbage"},
        {"plexora-open 2\n/a.pdf", "another header"},
        {header_only() + "/a.pdf", "path not ended"},
        {header_only() + std::string("\0", 1), "empty path"},
        {encode_instance_message(Paths{"relative.pdf"}), "relative"},
        {encode_instance_message(Paths{"/a.pdf", "./b.pdf"}), "one relative among absolute"},
        {encode_instance_message(too_many), "too many paths"},
        {encode_instance_message(Paths{'/' + std::string(platform::instance_path_length_limit, 'a')}), "long path"},
        {header_only() + std::string(platform::instance_message_limit, '/'), "too many bytes"},
    };
    for (const auto& [message, why] : refused) EXPECT_FALSE(decode_instance_message(message)) << why;
    const Paths most(platform::instance_path_count_limit, "/a.pdf");
    EXPECT_EQ(decode_instance_message(encode_instance_message(most)), most);
}

// What the first instance received, awaited without sleeping.
class Received {
public:
    platform::InstanceHandler handler() {
        return [this](Paths paths) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(paths));
            arrived_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, generous, [&] { return messages_.size() >= count; });
    }
    std::vector<Paths> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Paths> messages_;
};

class SingleInstance : public ::testing::Test {
protected:
    testing::TempDataHome home_;
    std::filesystem::path folder_ = home_.data_folder();
};

bool is_first(const Result<platform::InstanceClaim>& claim) {
    return claim && std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim);
}

bool handed_over(const Result<platform::InstanceClaim>& claim) {
    return claim && std::holds_alternative<HandedOver>(*claim);
}

TEST_F(SingleInstance, LaterStartHandsItsPathsToTheFirst) {
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first)) << (first ? "" : first.error());

    const Paths paths = {"/maps/one.pdf", "/maps/two.pdf"};
    auto later = claim_single_instance(folder_, paths, [](Paths) { ADD_FAILURE() << "a later start listens"; });
    ASSERT_TRUE(handed_over(later)) << (later ? "" : later.error());
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{paths});
}

TEST_F(SingleInstance, RefusedMessagesNeverReachTheHandler) {
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first));
    const std::string refused[] = {
        "garbage",
        encode_instance_message(Paths{"relative.pdf"}),
        header_only() + std::string(platform::instance_message_limit + 1, 'x'),
    };
    for (const auto& message : refused) {
        auto sent = platform::send_instance_message(folder_, message);
        ASSERT_FALSE(sent);
    }
    // The listener goes on: the next good message is the first to arrive.
    ASSERT_TRUE(platform::send_instance_message(folder_, encode_instance_message(Paths{"/ok.pdf"})));
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{Paths{"/ok.pdf"}});
}

TEST_F(SingleInstance, AnotherDataFolderDoesNotMeet) {
    auto first = claim_single_instance(folder_, {}, [](Paths) { ADD_FAILURE() << "reached another folder"; });
    ASSERT_TRUE(is_first(first));
    const auto other = home_.root() / "other";
    EXPECT_TRUE(is_first(claim_single_instance(other, Paths{"/a.pdf"}, {})));
}

TEST_F(SingleInstance, AKilledFirstInstanceLeavesNothingInTheWay) {
    // A first instance in another process, killed without any cleanup.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto claim = claim_single_instance(folder_, {}, {});
        const char first = is_first(claim) ? '1' : '0';
        (void)!::write(ready[1], &first, 1);
        ::pause();
        ::_exit(0);
    }
    char first = 0;
    ASSERT_EQ(::read(ready[0], &first, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(first, '1');
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(is_first(claim_single_instance(folder_, {}, {})));
    // An instance that ended frees the folder for the next start.
    EXPECT_TRUE(is_first(claim_single_instance(folder_, {}, {})));
    // Nothing was written into the data folder.
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(SingleInstance, StartsAtTheSameMomentGiveOneFirst) {
    constexpr int starts = 6;
    Received received;
    std::vector<Result<platform::InstanceClaim>> claims;
    for (int i = 0; i < starts; ++i) claims.emplace_back(fail("not run"));
    std::vector<std::thread> threads;
    std::promise<void> go;
    auto ready = go.get_future().share();
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&, i] {
            ready.wait();
            claims[i] = claim_single_instance(folder_, Paths{"/start" + std::to_string(i) + ".pdf"}, received.handler());
        });
    }
    go.set_value();
    for (auto& thread : threads) thread.join();
    int firsts = 0;
    for (const auto& claim : claims) {
        ASSERT_TRUE(claim) << claim.error();
        firsts += is_first(claim);
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_TRUE(received.wait_for(starts - 1));
}

}  // namespace
}  // namespace plexora
