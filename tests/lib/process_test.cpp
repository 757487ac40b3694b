#include "lib/process.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/locks.hpp"
#include "support/events.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

using namespace std::chrono_literals;

using Received = test::EventLines;

TEST(EventRelay, EventsReachTheReceiverAttachedNowAndNoOtherOne) {
    EventRelay relay;
    Received first;
    Received second;
    relay.emit("update-progress", "{}");
    {
        auto route = relay.attach(first);
        relay.emit("update-progress", R"({"downloaded":1,"total":2})");
        relay.emit_chunk("updater-progress", 7);
        {
            // A later receiver replaces the earlier one; its route ending leaves none.
            auto later = relay.attach(second);
            relay.emit("update-progress", "{}");
        }
        relay.emit("update-progress", "{}");
    }
    relay.emit("update-progress", "{}");
    EXPECT_EQ(first.lines(),
              (std::vector<std::string>{
                  R"(update-progress {"downloaded":1,"total":2})",
                  R"(updater-progress {"event":"Progress","data":{"chunkLength":7}})"}));
    EXPECT_EQ(second.lines(), (std::vector<std::string>{"update-progress {}"}));
}

TEST(EventRelay, AnEarlierRouteEndingKeepsTheLaterReceiver) {
    EventRelay relay;
    Received first;
    Received second;
    std::optional<EventRelay::Route> earlier(relay.attach(first));
    auto later = relay.attach(second);
    earlier.reset();
    relay.emit("update-progress", "{}");
    EXPECT_TRUE(first.lines().empty());
    EXPECT_EQ(second.lines(), (std::vector<std::string>{"update-progress {}"}));
}

class ProcessTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    test::ScopedEnv gate{"LUMBRIN_GATE_URL", std::string("http://127.0.0.1:9")};
};

TEST_F(ProcessTest, TheRouterAnswersCallsWithTheHostsOwnUpdater) {
    Process process;
    // Neither the test's refusal of a missing updater nor an unknown name: the linked updater
    // answers, here that the test build's update host is not set or cannot be reached.
    auto checked = process.router().call_sync("updater.check", "{}");
    if (!checked) {
        EXPECT_NE(checked.error(), "this launcher cannot update itself here");
    }
    EXPECT_EQ(process.router().call_sync("play", "{}"),
              std::unexpected(std::string("no version installed")));
}

// Closing the window ends the process while a call may still wait (for the browser, for the
// lock): the process must end without waiting, and the call may still answer afterwards
// without touching anything that was destroyed.
TEST_F(ProcessTest, EndingWithACallInFlightDoesNotWaitForIt) {
    auto answered = std::make_shared<std::promise<CallResult>>();
    auto answer = answered->get_future();
    test::NoEvents quiet;
    std::optional<OpLock::Guard> held(OpLock::wait(quiet).value());
    {
        Process process;
        Received events;
        auto route = process.events().attach(events);
        process.router().call("play", "{}", [answered](CallResult result) {
            answered->set_value(std::move(result));
        });
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    held.reset();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::unexpected(std::string("no version installed")));
    // The abandoned call's thread lets go of the router's state after it answers.
    std::this_thread::sleep_for(100ms);
}

} // namespace
} // namespace lumbrin::lib
