// How the launcher reads a file host's or the gate's reply: the headers it keeps, how the file's
// validator is sent back (If-Range) and compared with a later reply, and which statuses are worth
// another try and how long the server asked to wait first. The download, the range fetcher and
// the grant request all follow these rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::http {
struct Request;
}

namespace lumbrin::fetch {

// The reply headers any fetch looks at; the others pass by.
struct ReplyHeaders {
    std::string etag;
    std::string last_modified;
    std::string content_range;
    std::string content_type;
    std::string retry_after;

    void take(std::string_view name, std::string_view value);
};

// How the server identified the file when the bytes so far came.
struct Validator {
    std::string etag;          // empty: the server sent none
    std::string last_modified; // empty: the server sent none

    bool empty() const { return etag.empty() && last_modified.empty(); }
    // Takes what this validator lacks and `reply` names.
    void learn(const ReplyHeaders& reply);
    // Asks the server for the ranges only while the file is still this one. A weak ETag cannot
    // be used in If-Range; the date can when there is one. Nothing is added without either.
    void add_if_range(http::Request& request) const;
    // The server identifies the file differently now: both name a value, and the values differ.
    bool changed_in(const ReplyHeaders& reply) const;
};

// The parts of "Content-Range: bytes <first>-<last>/<complete or *>"; nothing for any other
// form (an unsatisfied "bytes */n" included).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Why a reply of `status` may heal when asked again later (408, 429, 5xx), in a few words for
// the player ("too many requests", "server error 503"); nothing when it will not.
std::optional<std::string> retryable_status(std::uint16_t status);

// "Retry-After: 120" or an HTTP date, at most a day; nothing for what reads as neither.
std::optional<std::chrono::seconds> parse_retry_after(const std::string& value);

} // namespace lumbrin::fetch
