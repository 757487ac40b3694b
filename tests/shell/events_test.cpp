/*
 * Drives an EventQueue against a FakeHost and checks what the page receives and in which order.
 * Each test emits events, lets settle() alternate between running dispatched tasks and completing
 * the running event, then reads delivered(). Events emitted while another is running wait in the
 * queue, and the tests pin how those combine: emit_latest keeps the last value, emit_chunk adds
 * up, and emit leaves its events alone.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host_support.hpp"
#include "shell/events.hpp"

namespace lumbrin::shell {
namespace {

using ::testing::ElementsAre;
using testing::FakeHost;
using ::testing::FieldsAre;

// Builds both the sent and the expected payloads, so the tests can compare JSON text directly.
std::string progress(std::uint64_t downloaded, std::uint64_t total) {
    return nlohmann::json{{"downloaded", downloaded}, {"total", total}}.dump();
}

// A download's worth of progress from a worker, far faster than the page takes it: the page
// sees few evaluations, never more than one waiting, in order, ending on the final count.
TEST(EventQueue, FloodOfProgressCoalescesAndEndsOnTheFinalCount) {
    auto host = std::make_shared<FakeHost>();
    auto queue = EventQueue::create(host);
    constexpr std::uint64_t frames = 30'000;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        for (std::uint64_t i = 1; i <= frames; ++i)
            queue->emit_latest("update-progress", progress(i * 16384, frames * 16384));
        done = true;
    });
    std::size_t most_waiting = 0;
    while (!done) {
        // Sampled while the worker is still emitting; after the loop the queue is drained and a
        // backlog would no longer show.
        most_waiting = std::max(most_waiting, queue->waiting());
        host->run_tasks();
        host->finish_event();
    }
    worker.join();
    // The loop may end with the last count still waiting. No emit can follow the join, so this
    // delivers what is left.
    host->settle();

    auto delivered = host->delivered();
    ASSERT_FALSE(delivered.empty());
    EXPECT_LE(most_waiting, 1u);
    EXPECT_LT(delivered.size(), frames);
    EXPECT_EQ(delivered.back().payload_json, progress(frames * 16384, frames * 16384));
    std::uint64_t previous = 0;
    for (const auto& event : delivered) {
        auto downloaded =
            nlohmann::json::parse(event.payload_json)["downloaded"].get<std::uint64_t>();
        // Strictly greater, so a count delivered twice fails as well as one out of order. The
        // first possible count is 16384, above the initial 0.
        EXPECT_GT(downloaded, previous);
        previous = downloaded;
    }
}

TEST(EventQueue, OrderedEventsAreNeverMergedOrReordered) {
    auto host = std::make_shared<FakeHost>();
    auto queue = EventQueue::create(host);
    queue->emit("notice", "1");
    host->run_tasks(); // "notice" 1 is now running in the page
    queue->emit_latest("update-progress", progress(1, 10));
    queue->emit("notice", "2");
    queue->emit_latest("update-progress", progress(5, 10));
    queue->emit("notice", "2");
    host->settle();
    // The 5 takes the place of the waiting 1, ahead of the first "2", and does not join the end.
    // Both equal "2" notices arrive.
    EXPECT_THAT(host->delivered(),
                ElementsAre(FieldsAre("notice", "1"), FieldsAre("update-progress", progress(5, 10)),
                            FieldsAre("notice", "2"), FieldsAre("notice", "2")));
}

// Replaced chunks add up, so the page's running total of "Progress" stays right; a chunk after
// "Finished" does not jump ahead of it.
TEST(EventQueue, ChunksThatWaitTogetherAreSummedInOrder) {
    auto host = std::make_shared<FakeHost>();
    auto queue = EventQueue::create(host);
    const std::string started = R"({"event":"Started","data":{"contentLength":100}})";
    const std::string finished = R"({"event":"Finished","data":{}})";
    queue->emit("updater-progress", started);
    host->run_tasks();
    // These three wait behind the running "Started" and leave as one chunk of 10 + 20 + 5 = 35.
    // The 7 is emitted after "Finished" and starts a new sum.
    queue->emit_chunk("updater-progress", 10);
    queue->emit_chunk("updater-progress", 20);
    queue->emit_chunk("updater-progress", 5);
    queue->emit("updater-progress", finished);
    queue->emit_chunk("updater-progress", 7);
    host->settle();
    EXPECT_THAT(
        host->delivered(),
        ElementsAre(
            FieldsAre("updater-progress", started),
            FieldsAre("updater-progress", R"({"event":"Progress","data":{"chunkLength":35}})"),
            FieldsAre("updater-progress", finished),
            FieldsAre("updater-progress", R"({"event":"Progress","data":{"chunkLength":7}})")));
}

TEST(EventQueue, NothingWaitsOnceThePageHasRunEverything) {
    auto host = std::make_shared<FakeHost>();
    auto queue = EventQueue::create(host);
    queue->emit_latest("update-progress", progress(1, 2));
    host->settle();
    // The first event has already finished, so there is nothing to replace and both are delivered.
    queue->emit_latest("update-progress", progress(2, 2));
    host->settle();
    EXPECT_EQ(queue->waiting(), 0u);
    EXPECT_EQ(host->delivered().size(), 2u);
}

} // namespace
} // namespace lumbrin::shell
