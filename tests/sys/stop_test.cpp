/*
 * Checks that a stop request made through one copy of a source reaches its tokens and the other
 * copies, and that threads polling a token end and are joined when their owner leaves scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "sys/stop.hpp"

namespace lumbrin::sys {
namespace {

TEST(Stop, ARequestReachesEveryTokenAndCopyAndOutlivesItsSource) {
    StopToken never;
    std::optional<StopSource> source(std::in_place);
    StopSource copy = *source;
    StopToken token = source->token();
    EXPECT_FALSE(token.stop_requested());

    copy.request_stop();
    source.reset();
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(copy.stop_requested());
    EXPECT_FALSE(never.stop_requested());
}

TEST(Stop, AThreadPollingItsTokenEndsAndIsJoinedWithItsOwner) {
    StopSource stop;
    std::atomic<int> finished = 0;
    {
        std::vector<JoiningThread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, token = stop.token()] {
                while (!token.stop_requested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++finished;
            });
        // Must come before the vector goes out of scope: the loops end on this flag alone, so
        // joining without it would wait forever.
        stop.request_stop();
    }
    EXPECT_EQ(finished, 3);
}

} // namespace
} // namespace lumbrin::sys
