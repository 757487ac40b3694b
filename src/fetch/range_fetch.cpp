/*
 * Sends one GET for a single explicit range and passes the body to the sink frame by frame,
 * without collecting it. The receiver's callbacks share locals: on_header keeps Content-Range,
 * on_response judges it with the status, and on_data counts the bytes. A callback that returns
 * false has first put its reason in failure, which is read ahead of the transfer's own result.
 */
#include "fetch/range_fetch.hpp"

#include "http/http.hpp"

#include <charconv>
#include <strings.h>

namespace lumbrin::fetch {

namespace {

// The whole text must be digits: "12a" stops short of the end, "-1" does not parse as unsigned,
// and a number beyond 64 bits reports an error, so each gives nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool same_header(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// For "bytes 0-99/500" the text left after the unit is "0-99/500", with the dash at 1 and the
// slash at 4, giving first 0, last 99 and complete 500.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    static constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit))
        return std::nullopt;
    value.remove_prefix(unit.size());
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = decimal(value.substr(0, dash));
    auto last = decimal(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    auto complete = value.substr(slash + 1);
    if (complete != "*") {
        range.complete = decimal(complete);
        // Positions count from zero, so a file of 500 bytes ends at 499 and its length must be
        // greater than last.
        if (!range.complete || *range.complete <= *last)
            return std::nullopt;
    }
    return range;
}

disk::Result<void> fetch_range(const RangeRequest& request, ByteRange range, const RangeSink& sink,
                               sys::StopToken stop) {
    // Testing first before subtracting keeps the difference from wrapping, and comparing lengths
    // avoids a sum that could overflow. Refusing length 0 also protects the subtraction of one
    // below.
    if (range.length == 0 || range.first > request.file_size ||
        range.length > request.file_size - range.first)
        return std::unexpected(
            disk::InstallError::download("a range outside the archive was asked for"));
    // The header names the last byte itself: first 100 with length 50 asks for 100-149.
    std::uint64_t last = range.first + range.length - 1;

    http::Request get;
    get.url = request.url;
    get.redirects = http::Redirects::Follow;
    get.headers.push_back(
        {"Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(last)});
    if (!request.validator.empty())
        get.headers.push_back({"If-Range", request.validator});

    std::string content_range;
    std::optional<disk::InstallError> failure;
    std::uint64_t received = 0;
    http::Receiver receiver;
    receiver.on_header = [&](std::string_view name, std::string_view value) {
        if (same_header(name, "Content-Range"))
            content_range = value;
    };
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t>) {
        if (status >= 400) {
            failure = disk::InstallError::download(http::status_description(status));
            return false;
        }
        auto answered = parse_content_range(content_range);
        // A complete length given as "*" is an empty optional, which never equals file_size, so
        // such an answer is refused too.
        if (status != 206 || !answered || answered->first != range.first ||
            answered->last != last || answered->complete != request.file_size) {
            failure =
                disk::InstallError::download("the server did not send the part of the archive "
                                             "that was asked for");
            return false;
        }
        return true;
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (stop.stop_requested()) {
            failure = disk::InstallError::cancelled();
            return false;
        }
        // received never passes range.length, so the difference is the room left and cannot wrap.
        if (frame.size() > range.length - received) {
            failure = disk::InstallError::download("the server sent more than the part asked for");
            return false;
        }
        received += frame.size();
        if (auto taken = sink(frame); !taken) {
            failure = taken.error();
            return false;
        }
        return true;
    };
    receiver.keep_going = [&] { return !stop.stop_requested(); };

    auto streamed = http::stream(get, receiver);
    if (failure)
        return std::unexpected(*failure);
    // keep_going ends the transfer without setting failure, so a stop has to be recognised here,
    // before a broken transfer is reported as a download error.
    if (stop.stop_requested())
        return std::unexpected(disk::InstallError::cancelled());
    if (!streamed)
        return std::unexpected(disk::InstallError::download(streamed.error().text()));
    if (received != range.length)
        return std::unexpected(
            disk::InstallError::download("the server sent less than the part asked for"));
    return {};
}

} // namespace lumbrin::fetch
