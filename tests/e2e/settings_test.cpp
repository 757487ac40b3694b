// The download speed limit from the command line: the settings commands for people and for
// tools, `update --limit-rate` for one run, and a limit changed by another launcher reaching an
// update that is running.
#include <chrono>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "support/archives.hpp"
#include "support/matchers.hpp"

namespace lumbrin::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t archive_bytes = 2 * 1024 * 1024;

TEST(Settings, TheCommandLineShowsSetsAndTurnsOffTheLimit) {
    World world;
    auto shown = world.run({"settings"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "  download limit:  off\n");

    auto set = world.run({"settings", "download-limit", "1.5M"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "  download limit:  1.5 MB/s\n");
    EXPECT_EQ(parse_json(read_file(world.managed() / "settings.json"))["downloadLimit"], 1572864);
    EXPECT_EQ(world.run({"settings"}).out, "  download limit:  1.5 MB/s\n");
    EXPECT_EQ(world.run({"settings", "download-limit", "500k"}).out,
              "  download limit:  500 KB/s\n");
    EXPECT_EQ(world.run({"settings", "--json"}).out, "{\"downloadLimit\":512000}\n");
    // The page's and invoke's view are the same file.
    EXPECT_EQ(world.invoke("get_settings").out, "{\"downloadLimit\":512000}\n");

    EXPECT_EQ(world.run({"settings", "download-limit", "off"}).out, "  download limit:  off\n");
    EXPECT_EQ(world.invoke("get_settings").out, "{\"downloadLimit\":null}\n");

    // What is no speed is refused as the command line's mistake, and nothing changes.
    ASSERT_EQ(world.run({"settings", "download-limit", "5M"}).status, 0);
    const struct {
        std::vector<std::string> args;
        const char* said;
    } refused[] = {
        {{"settings", "download-limit", "0"}, "a speed of 0 would stop every download"},
        {{"settings", "download-limit", "5X"}, "not a size: \"5X\""},
        {{"settings", "download-limit"}, "settings download-limit takes one argument"},
        {{"settings", "download-limit", "1M", "2M"}, "does not take '2M'"},
        {{"settings", "speed"}, "settings takes no arguments"},
        {{"update", "--limit-rate"}, "--limit-rate needs a value"},
        {{"update", "--limit-rate", "fast"}, "not a size: \"fast\""},
        {{"update", "2M"}, "update does not take '2M'"},
    };
    for (const auto& c : refused) {
        auto outcome = world.run(c.args);
        EXPECT_EQ(outcome.status, 2) << c.args.back();
        EXPECT_THAT(outcome.err, HasSubstr(c.said)) << c.args.back();
    }
    auto zero = world.invoke("set_settings", R"({"downloadLimit":0})");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "command set_settings expects \"downloadLimit\" as an integer from 1 to "
                        "9223372036854775807 or null, not 0\n");
    EXPECT_EQ(world.run({"settings"}).out, "  download limit:  5.0 MB/s\n");
}

// A build of `archive_bytes` and more, its bytes stored as they are, so that the transfer is
// long enough for a limit to tell.
class LimitedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        world.gate().add_player({"200000000000000029", "Slow Line", "0029", true, {}});
        save_session(world.gate().create_session("200000000000000029"));
        std::mt19937 random(29);
        std::string data(archive_bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        const auto zip = world.scratch() / "Lumbrin-2.0.0.zip";
        test::python_zip(
            zip,
            {{.name = "Lumbrin.app/Contents/MacOS/Lumbrin",
              .data = "#!/bin/sh\n",
              .external_attr = 0100755u << 16},
             {.name = "Lumbrin.app/Contents/Resources/data.bin", .data = data, .deflate = false}});
        auto build = world.gate().add_build("2.0.0", zip);
        ASSERT_THAT(build, test::IsOk());
    }

    double seconds_of(const std::vector<std::string>& args, Outcome& outcome) {
        auto start = Clock::now();
        outcome = world.run(args);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    World world;
};

TEST_F(LimitedUpdate, ARunsOwnLimitHoldsAndLeavesTheSettingAsItWas) {
    // The setting would take minutes; the run's own limit of 512K takes about four seconds
    // (less the half second of allowance a slow start may save up), never less.
    ASSERT_EQ(world.run({"settings", "download-limit", "16K"}).status, 0);
    Outcome outcome;
    double took = seconds_of({"update", "--limit-rate", "512K"}, outcome);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GE(took, 3.0);
    EXPECT_LT(took, 100.0); // not the setting's 128 s
    EXPECT_EQ(world.run({"settings"}).out, "  download limit:  16 KB/s\n");
}

TEST_F(LimitedUpdate, TheSettingLimitsAnUpdateAndOffForOneRunLiftsIt) {
    ASSERT_EQ(world.run({"settings", "download-limit", "512K"}).status, 0);
    Outcome outcome;
    EXPECT_GE(seconds_of({"update"}, outcome), 3.0);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    // Again from the start, with a setting that would take minutes and a run that ignores it.
    fs::remove_all(world.managed() / "versions");
    fs::remove_all(world.managed() / "archives");
    fs::remove(world.managed() / "current.json");
    ASSERT_EQ(world.run({"settings", "download-limit", "16K"}).status, 0);
    EXPECT_LT(seconds_of({"update", "--limit-rate", "off"}, outcome), 100.0);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
}

TEST_F(LimitedUpdate, ALimitLiftedByAnotherLauncherReachesTheRunningUpdate) {
    // At 32K the archive would take more than a minute.
    ASSERT_EQ(world.run({"settings", "download-limit", "32K"}).status, 0);
    auto update = world.start({"invoke", "update"});
    ASSERT_TRUE(update->wait_for_stderr("event update-progress", 60s)) << update->err();
    auto lifted = Clock::now();
    ASSERT_EQ(world.run({"settings", "download-limit", "off"}).status, 0);
    ASSERT_EQ(update->wait(), 0) << update->err();
    EXPECT_LT(Clock::now() - lifted, 40s);
    // One request, and every byte once: the transfer went on rather than starting again.
    std::size_t requests = 0;
    for (const auto& request : world.gate().requests())
        requests += request.path.starts_with("/files/") ? 1 : 0;
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(world.gate().file_bytes_sent(), world.gate().current_build().size);
}

} // namespace
} // namespace lumbrin::e2e
