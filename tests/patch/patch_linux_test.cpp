// What a stop or a failure of the copying leaves of the process, read from /proc: the threads
// and the descriptors a patch opened must be gone once it has ended.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "patch/patch_suite.hpp"

namespace lumbrin::patch {
namespace {

using namespace suite;
using namespace std::chrono_literals;

// What of the process a patch may leave behind: its threads and the descriptors it opened.
struct Leftovers {
    std::size_t threads = 0;
    // Open descriptors naming a file under one of the folders or the file given.
    std::size_t files = 0;
};

Leftovers leftovers(const std::vector<fs::path>& watched) {
    Leftovers found;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
        ++found.threads;
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        auto target = fs::read_symlink(fd.path(), ignored).string();
        for (const auto& path : watched)
            found.files += target.starts_with(path.string()) ? 1 : 0;
    }
    return found;
}

// The bytes fetched after the plan come over a line so slow that the fetch spends the test
// waiting on the network, as it would on a player's line for a large build.
constexpr std::uint64_t crawling_line = 2048;

TEST_F(PatchTest, AStopEndsTheFetchAndTheCopyingAtOnceAndLeavesNothingBehind) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3, 4});
    const auto path = "/files/Lumbrin-2.0.0.zip";
    const auto before = leftovers({managed.path(), kept});
    sys::StopSource source;
    std::promise<void> planned_promise;
    auto plan_made = planned_promise.get_future();
    std::size_t requests_at_plan = 0;
    on_planned = [&] {
        devgate::FileServing slow;
        slow.send_rate = crawling_line;
        gate->set_file_serving(slow);
        requests_at_plan = file_requests().size();
        planned_promise.set_value();
    };
    auto running = std::async(std::launch::async, [&] { return patch(source.token()); });
    ASSERT_EQ(plan_made.wait_for(30s), std::future_status::ready);
    // The fetch has asked for the changed entries and waits for their bytes.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (gate->requests_to(path).size() <= requests_at_plan &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(gate->requests_to(path).size(), requests_at_plan);
    auto asked = std::chrono::steady_clock::now();
    source.request_stop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    auto patched = running.get();
    ASSERT_FALSE(patched);
    EXPECT_TRUE(patched.error().cancelled());
    EXPECT_LT(progress_seen, planned[0].first);
    auto after = leftovers({managed.path(), kept});
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.files, 0u);
}

TEST_F(PatchTest, AFailureWhileCopyingEndsTheFetchWaitingOnTheNetwork) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3, 4});
    const auto before = leftovers({managed.path(), kept});
    std::chrono::steady_clock::time_point plan_made;
    on_planned = [&] {
        // The kept archive loses its bytes after the plan was made from it: every copy fails.
        fs::resize_file(kept, 0);
        // Single ranges, the first of which sends nothing: the fetch waits on a silent line
        // (a refused try of several ranges may take the first silence).
        devgate::FileServing single;
        single.multi_range = MultiRange::Whole;
        gate->set_file_serving(single);
        gate->queue_file_faults({devgate::FileFault::stall(0), devgate::FileFault::stall(0)});
        plan_made = std::chrono::steady_clock::now();
    };
    auto patched = patch();
    // Without the copying's failure ending it, the fetch would wait for the client's no-data
    // limit of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - plan_made, 1s);
    ASSERT_FALSE(patched);
    EXPECT_FALSE(patched.error().cancelled());
    EXPECT_EQ(patched.error().kind, Kind::Final);
    EXPECT_EQ(patched.error().error.text(),
              "download failed: patch: the kept archive cannot be read");
    auto after = leftovers({managed.path(), kept});
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.files, 0u);
}

// A server that does not do ranges answers the request for the archive's end with all of it:
// that body is the download, resumable like any other, and nothing is asked for again.

} // namespace
} // namespace lumbrin::patch
