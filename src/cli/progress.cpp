/*
 * Turns download numbers into text without keeping state or writing anything. The two renderers
 * take a snapshot and build a line from shared helpers for share, speed and time left, each of
 * which has an answer for an unknown total or rate. The notices are separate sentences that the
 * caller prints or places in the snapshot.
 */
#include "cli/progress.hpp"

#include <cmath>
#include <cstdio>

#include "text/byte_text.hpp"

namespace lumbrin::cli {

std::string format_bytes(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so 5000 TiB stays "5000 TiB" instead of running past the array.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    const char* format = value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s";
    std::snprintf(text, sizeof text, format, value, units[unit]);
    return text;
}

// A negative duration counts as zero. Smaller parts are cut, not rounded: 7425 s gives 2 h and 225
// / 60 = 3 min, "2h03m".
std::string format_duration(std::chrono::seconds duration) {
    auto total = duration.count() < 0 ? 0 : duration.count();
    char text[32];
    if (total < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(total));
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(total / 60),
                      static_cast<long long>(total % 60));
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(total / 3600),
                      static_cast<long long>(total % 3600 / 60));
    return text;
}

namespace {

std::optional<double> fraction(const ProgressSnapshot& snapshot) {
    if (!snapshot.total || *snapshot.total == 0)
        return std::nullopt;
    // The cap matters when more arrives than was announced: render_bar subtracts the filled cells
    // from the bar's width, and a share above 1 would wrap that unsigned difference.
    return std::min(1.0, static_cast<double>(snapshot.downloaded) /
                             static_cast<double>(*snapshot.total));
}

std::string rate_text(const ProgressSnapshot& snapshot) {
    if (snapshot.rate <= 0)
        return "-- /s";
    return format_bytes(static_cast<std::uint64_t>(snapshot.rate)) + "/s";
}

std::string eta_text(const ProgressSnapshot& snapshot) {
    auto left = time_left(snapshot.downloaded, snapshot.total, snapshot.rate);
    return left ? "ETA " + format_duration(*left) : "ETA --";
}

} // namespace

std::optional<std::chrono::seconds> time_left(std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total, double rate) {
    // A line that stalled for minutes has a smoothed rate near zero: past a year the figure
    // says nothing (and would not fit a count of seconds long before infinity).
    constexpr double longest = 365.0 * 24 * 3600;
    // Written as a negation so that a NaN rate is refused too.
    if (!total || !(rate > 0))
        return std::nullopt;
    // A count past the total leaves 0 instead of wrapping around. With 1000 bytes left at 300 per
    // second, 3.33 becomes 4 s.
    auto left = static_cast<double>(*total > downloaded ? *total - downloaded : 0) / rate;
    if (!(left <= longest))
        return std::nullopt;
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left)));
}

// The reason is inserted as it came; escaping is left to whoever writes the line.
std::string retry_notice(std::uint64_t seconds, std::string_view reason) {
    std::string notice = "retrying in " + std::to_string(seconds) + " s";
    if (!reason.empty()) {
        notice += " (";
        notice += reason;
        notice += ")";
    }
    return notice;
}

std::string patch_notice(std::uint64_t download, std::uint64_t size) {
    // The qualifier matters: a bare format_bytes would pick this namespace's own, with its KiB and
    // MiB.
    return "patch: " + text::format_bytes(download) + " of " + text::format_bytes(size) +
           " to download";
}

std::string resuming_notice(std::uint64_t bytes, std::uint64_t total) {
    return "resuming: " + text::format_bytes(bytes) + " of " + text::format_bytes(total) +
           " already here";
}

std::string superseded_notice(std::string_view version) {
    return "a newer build was released; starting " + std::string(version);
}

std::string render_bar(const ProgressSnapshot& snapshot, std::size_t width) {
    auto share = fraction(snapshot);
    std::string amounts = format_bytes(snapshot.downloaded);
    if (snapshot.total)
        amounts += " / " + format_bytes(*snapshot.total);
    std::string tail = "  " + amounts + "  ";
    tail += snapshot.notice ? *snapshot.notice : rate_text(snapshot) + "  " + eta_text(snapshot);
    std::string percent;
    if (share) {
        char text[8];
        // Cut rather than rounded, so 0.999 still reads 99%. The padding to three digits keeps the
        // text from shifting as the number grows.
        std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(*share * 100));
        percent = text;
    }

    // The bar takes whatever the text leaves, within reason.
    std::size_t fixed = tail.size() + percent.size() + 3;
    // The 3 in fixed is the brackets and the space after them. At width 79 with fixed at 49 the
    // bar gets 30 cells, and a share of 0.45 fills 13. With 10 or fewer cells to spare it is
    // dropped, and the comparison also keeps the subtraction from wrapping.
    std::size_t bar_width = width > fixed + 10 ? std::min<std::size_t>(width - fixed, 40) : 0;
    std::string line;
    if (bar_width > 0) {
        std::size_t filled =
            share ? static_cast<std::size_t>(*share * static_cast<double>(bar_width)) : 0;
        line = "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "] ";
    }
    line += percent + tail;
    // Cuts from the right, so the percentage and amounts outlast the speed and time left.
    if (line.size() > width)
        line.resize(width);
    return line;
}

// Leaves out snapshot.notice, which the log output writes as a line of its own; unknown parts are
// omitted, not shown as dashes.
std::string render_plain(const ProgressSnapshot& snapshot, std::string_view verb) {
    std::string line = std::string(verb) + " " + format_bytes(snapshot.downloaded);
    if (snapshot.total)
        line += " of " + format_bytes(*snapshot.total);
    if (auto share = fraction(snapshot))
        line += " (" + std::to_string(static_cast<int>(*share * 100)) + "%)";
    if (snapshot.rate > 0)
        line += ", " + rate_text(snapshot);
    return line;
}

} // namespace lumbrin::cli
