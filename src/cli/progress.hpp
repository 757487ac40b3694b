// Progress of a download as people see it on a terminal: a bar with bytes, speed and time
// left, redrawn a few times a second however often events arrive; or, when standard error is
// not a terminal, a few plain lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::cli {

// Three significant digits: "512 B", "1.50 KiB", "12.3 MiB", "100 MiB", "1.10 GiB".
std::string format_bytes(std::uint64_t bytes);
// "3s", "1m05s", "2h03m".
std::string format_duration(std::chrono::seconds duration);

// What `total - downloaded` takes at `rate` bytes per second, rounded up to whole seconds;
// nothing without a total or a rate above zero, or when it would take longer than anyone waits.
std::optional<std::chrono::seconds> time_left(std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total, double rate);

struct ProgressSnapshot {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::chrono::duration<double> elapsed{};
    // Bytes per second, smoothed while the download runs (RateEstimate) and over the whole
    // download at its end; 0 while unknown.
    double rate = 0;
    // Shown instead of the speed and time left while the download waits to be tried again.
    std::optional<std::string> notice;
};

// "retrying in 4 s (connection reset)"; without a reason "retrying in 4 s".
std::string retry_notice(std::uint64_t seconds, std::string_view reason);

// "patch: 52.3 MB of 1.0 GB to download", in the page's units.
std::string patch_notice(std::uint64_t download, std::uint64_t size);

// "resuming: 430.0 MB of 1.0 GB already here", in the page's units.
std::string resuming_notice(std::uint64_t bytes, std::uint64_t total);

// "a newer build was released; starting 1.3.0".
std::string superseded_notice(std::string_view version);

// One line of the terminal bar (without carriage return), at most `width` columns.
std::string render_bar(const ProgressSnapshot& snapshot, std::size_t width);

// One plain line for logs, the verb first: "downloaded 12.3 MiB of 27.0 MiB (45%)".
std::string render_plain(const ProgressSnapshot& snapshot, std::string_view verb);

} // namespace lumbrin::cli
