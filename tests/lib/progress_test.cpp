#include "cli/progress.hpp"

#include <gtest/gtest.h>

#include "cli/progress_display.hpp"
#include "lib/command_table.hpp"

namespace lumbrin::cli {
namespace {

TEST(Progress, FormatsBytesAndDurations) {
    EXPECT_EQ(format_bytes(0), "0 B");
    EXPECT_EQ(format_bytes(1023), "1023 B");
    EXPECT_EQ(format_bytes(1536), "1.50 KiB");
    EXPECT_EQ(format_bytes(12'900'000), "12.3 MiB");
    EXPECT_EQ(format_bytes(1'181'116'006), "1.10 GiB");
    EXPECT_EQ(format_duration(std::chrono::seconds(0)), "0s");
    EXPECT_EQ(format_duration(std::chrono::seconds(65)), "1m05s");
    EXPECT_EQ(format_duration(std::chrono::seconds(7380)), "2h03m");
}

TEST(Progress, BarShowsShareAmountsSpeedAndTimeLeftWithinTheWidth) {
    ProgressSnapshot half{50 * 1024 * 1024, 100 * 1024 * 1024, std::chrono::seconds(5),
                          10.0 * 1024 * 1024, std::nullopt};
    auto line = render_bar(half, 100);
    EXPECT_LE(line.size(), 100u);
    EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
    EXPECT_NE(line.find("50.0 MiB / 100 MiB"), std::string::npos) << line;
    EXPECT_NE(line.find("10.0 MiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("ETA 5s"), std::string::npos) << line;
    EXPECT_EQ(line.front(), '[');
    EXPECT_LE(render_bar(half, 30).size(), 30u);

    // Without an announced size there is no share and no time left, but still the amount.
    ProgressSnapshot unknown{2048, std::nullopt, std::chrono::seconds(1), 2048, std::nullopt};
    auto open = render_bar(unknown, 100);
    EXPECT_NE(open.find("2.00 KiB"), std::string::npos) << open;
    EXPECT_NE(open.find("ETA --"), std::string::npos) << open;
    EXPECT_EQ(render_plain(unknown, "downloaded"), "downloaded 2.00 KiB, 2.00 KiB/s");
    EXPECT_EQ(render_plain(half, "downloaded"), "downloaded 50.0 MiB of 100 MiB (50%), 10.0 MiB/s");
}

TEST(Progress, TheRetryNoticeTakesThePlaceOfSpeedAndTimeLeft) {
    EXPECT_EQ(retry_notice(4, "connection reset"), "retrying in 4 s (connection reset)");
    EXPECT_EQ(retry_notice(1, ""), "retrying in 1 s");
    ProgressSnapshot waiting{50 * 1024 * 1024, 100 * 1024 * 1024, std::chrono::seconds(5),
                             10.0 * 1024 * 1024, "retrying in 4 s (connection reset)"};
    auto line = render_bar(waiting, 120);
    EXPECT_TRUE(line.ends_with("50.0 MiB / 100 MiB  retrying in 4 s (connection reset)")) << line;
    EXPECT_EQ(line.find("ETA"), std::string::npos) << line;
}

// The plain lines for logs: the notice once, and a count that only grows even when the
// download starts over below what was shown.
TEST(ProgressDisplay, ShowsTheRetryNoticeAndNeverGoesBackwards) {
    ::testing::internal::CaptureStderr();
    {
        ProgressDisplay display(ProgressDisplay::Output::Log,
                                *lib::find_command("update")->progress);
        display.emit("update-progress", R"({"downloaded":80,"total":100})");
        display.emit("update-retrying", R"({"seconds":4,"reason":"connection reset"})");
        display.emit("update-progress", R"({"downloaded":10,"total":100})");
        display.emit("something-else", R"({"downloaded":99,"total":100})");
        display.stop();
    }
    auto lines = ::testing::internal::GetCapturedStderr();
    auto notice = lines.find("retrying in 4 s (connection reset)\n");
    EXPECT_NE(notice, std::string::npos) << lines;
    EXPECT_EQ(lines.find("retrying", notice + 1), std::string::npos) << lines;
    EXPECT_EQ(lines.find("(10%)"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("(99%)"), std::string::npos) << lines;
    // The final line, with a speed after it on a slow machine.
    auto last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with("downloaded 80 B of 100 B (80%)")) << lines;
}

// A patch says once, before its bar, how much of the archive it fetches.
TEST(ProgressDisplay, APatchSaysWhatItDownloads) {
    EXPECT_EQ(patch_notice(54'840'000, 1024ull * 1024 * 1024),
              "patch: 52.3 MB of 1.0 GB to download");
    ::testing::internal::CaptureStderr();
    {
        ProgressDisplay display(ProgressDisplay::Output::Log,
                                *lib::find_command("update")->progress);
        display.emit("update-patch", R"({"download":54840000,"size":1073741824})");
        display.emit("update-progress", R"({"downloaded":100,"total":100})");
        display.stop();
    }
    auto lines = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines.starts_with("patch: 52.3 MB of 1.0 GB to download\n")) << lines;
}

// A download continued from what a paused one left, and one whose paused bytes were another
// build's, each say so once before the bar.
TEST(ProgressDisplay, AResumeAndANewerBuildEachSayTheirLine) {
    EXPECT_EQ(resuming_notice(450887680, 1073741824), "resuming: 430.0 MB of 1.0 GB already here");
    EXPECT_EQ(superseded_notice("1.3.0"), "a newer build was released; starting 1.3.0");
    ::testing::internal::CaptureStderr();
    {
        ProgressDisplay display(ProgressDisplay::Output::Log,
                                *lib::find_command("update")->progress);
        display.emit("update-superseded", R"({"paused":"1.2.0","version":"1.3.0"})");
        display.emit("update-resuming",
                     R"({"version":"1.2.0","bytes":450887680,"total":1073741824})");
        display.emit("update-progress", R"({"downloaded":1073741824,"total":1073741824})");
        display.stop();
    }
    auto lines = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines.starts_with("a newer build was released; starting 1.3.0\n"
                                  "resuming: 430.0 MB of 1.0 GB already here\n"))
        << lines;
}

} // namespace
} // namespace lumbrin::cli
