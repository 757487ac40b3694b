/*
 * Turns reply headers and status codes into decisions: whether the file is still the same, which
 * bytes a reply carries, whether a status is worth another try and how long to wait. ReplyHeaders
 * gathers the raw values, and Validator compares them with what it learned earlier and puts that
 * into later requests. An empty string stands for a header that was not received.
 */
#include "fetch/reply_policy.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "http/http.hpp"
#include "text/ascii.hpp"

namespace lumbrin::fetch {

namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A missing value on either side proves nothing, so only two present and unequal values count as a
// change.
bool differs(const std::string& known, const std::string& now) {
    return !known.empty() && !now.empty() && known != now;
}

} // namespace

// Header names are matched in any letter case, and a repeated header overwrites the earlier value.
void ReplyHeaders::take(std::string_view name, std::string_view value) {
    using text::equal_ignoring_ascii_case;
    if (equal_ignoring_ascii_case(name, "ETag"))
        etag = value;
    else if (equal_ignoring_ascii_case(name, "Last-Modified"))
        last_modified = value;
    else if (equal_ignoring_ascii_case(name, "Content-Range"))
        content_range = value;
    else if (equal_ignoring_ascii_case(name, "Content-Type"))
        content_type = value;
    else if (equal_ignoring_ascii_case(name, "Retry-After"))
        retry_after = value;
}

// Values already known are kept, so later replies are measured against the first one that named
// them.
void Validator::learn(const ReplyHeaders& reply) {
    if (etag.empty())
        etag = reply.etag;
    if (last_modified.empty())
        last_modified = reply.last_modified;
}

void Validator::add_if_range(http::Request& request) const {
    // If-Range needs a strong validator, so a weak ETag ("W/" in front) is passed over for the
    // date. With neither at hand no header is added.
    if (!etag.empty() && !etag.starts_with("W/"))
        request.headers.push_back({"If-Range", etag});
    else if (!last_modified.empty())
        request.headers.push_back({"If-Range", last_modified});
}

bool Validator::changed_in(const ReplyHeaders& reply) const {
    return differs(etag, reply.etag) || differs(last_modified, reply.last_modified);
}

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
        // "bytes 0-99/100" passes, while "bytes 0-99/99" contradicts itself and gives nothing.
        if (!range.complete || *range.complete <= *last)
            return std::nullopt;
    }
    return range;
}

// The returned text is the reason to report; nothing means that trying again is not advised, as
// for 404.
std::optional<std::string> retryable_status(std::uint16_t status) {
    if (status == 429)
        return "too many requests";
    if (status == 408 || (status >= 500 && status <= 599))
        return "server error " + std::to_string(status);
    return std::nullopt;
}

std::optional<std::chrono::seconds> parse_retry_after(const std::string& value) {
    if (auto seconds = decimal(value))
        return std::chrono::seconds(
            static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, 86400)));
    std::tm when{};
    const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    // timegm reads the fields as UTC, as the GMT in the format demands. A date already past gives
    // a negative wait, which is raised to 0.
    auto wait = static_cast<std::int64_t>(::timegm(&when) - std::time(nullptr));
    return std::chrono::seconds(std::clamp<std::int64_t>(wait, 0, 86400));
}

} // namespace lumbrin::fetch
