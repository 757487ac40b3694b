/*
 * Fetches chosen byte ranges of one remote file over HTTP and hands the bytes, with their file
 * offsets, to a sink. fetch checks the ranges and sends them in batches through request, which
 * matches each reply against the ranges in the order they were asked for. The first batch of two
 * shows whether the server answers several ranges at once, and that answer sets the batch size
 * from then on. Validators learned from the first accepted replies are kept across requests, so
 * that later replies from a changed file are turned down.
 */
#include "fetch/range_batches.hpp"

#include <algorithm>
#include <cctype>

#include "fetch/byteranges.hpp"
#include "http/http.hpp"

namespace lumbrin::fetch {

namespace {

// Header names are compared without regard to case. The size test comes first because std::equal
// reads as many characters of b as a has, and the casts are needed because std::tolower is
// undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

RangeFailure server_failure(std::string text) {
    return {RangeFailure::Kind::Server, std::move(text)};
}

// Range ends are inclusive in HTTP, hence the minus one: offsets 0 and 100 with lengths 10 and 50
// give "bytes=0-9,100-149". An empty range has no such form, so fetch turns those away first.
std::string range_header(std::span<const ByteSpan> ranges) {
    std::string value = "bytes=";
    for (const auto& range : ranges) {
        if (value.size() > 6)
            value += ",";
        value += std::to_string(range.offset) + "-" + std::to_string(range.end() - 1);
    }
    return value;
}

} // namespace

struct RangeFetcher::Connection {
    http::Connection connection;
};

// The headers of one reply that matter here.
struct RangeFetcher::Reply {
    std::string content_type;
    std::string content_range;
    std::string etag;
    std::string last_modified;

    void take(std::string_view name, std::string_view value) {
        if (same_name(name, "Content-Type"))
            content_type = value;
        else if (same_name(name, "Content-Range"))
            content_range = value;
        else if (same_name(name, "ETag"))
            etag = value;
        else if (same_name(name, "Last-Modified"))
            last_modified = value;
    }
};

RangeFetcher::RangeFetcher(std::string url, std::uint64_t file_size, sys::StopToken stop)
    : m_url(std::move(url)), m_size(file_size), m_stop(stop),
      m_connection(std::make_unique<Connection>()) {}

// Defined where Connection is a complete type, which the unique_ptr needs to destroy it.
RangeFetcher::~RangeFetcher() = default;

std::optional<RangeFailure> RangeFetcher::fetch(const std::vector<ByteSpan>& ranges,
                                                const BatchSink& sink) {
    // Every range is checked before the first request, so a bad one fails with nothing handed to
    // the sink. Testing the offset first keeps the subtraction from wrapping: with a size of 1000,
    // offset 900 takes length 100 but not 101.
    for (const auto& range : ranges) {
        if (range.length == 0 || range.offset > m_size || range.length > m_size - range.offset)
            return server_failure("a range outside the archive was asked for");
    }
    std::size_t next = 0;
    while (next < ranges.size()) {
        if (m_stop.stop_requested())
            return RangeFailure{RangeFailure::Kind::Cancelled, "cancelled"};
        std::size_t left = ranges.size() - next;
        std::size_t batch = 1;
        // Two ranges are the fewest that can show whether multipart replies work. With a single
        // range left the mode stays Unknown, since the reply proves nothing either way.
        if (m_mode == Mode::Unknown)
            batch = std::min<std::size_t>(left, 2);
        else if (m_mode == Mode::Multipart)
            batch = std::min(left, max_ranges_per_request);
        bool refused = false;
        auto failure = request(std::span(ranges).subspan(next, batch), sink, refused);
        // A refusal is noticed before any byte reaches the sink, so `next` stays put and the same
        // ranges are asked for again, one by one.
        if (refused) {
            // The server answers one range at a time: the rest go that way.
            m_mode = Mode::Single;
            continue;
        }
        if (failure)
            return failure;
        if (m_mode == Mode::Unknown && batch > 1)
            m_mode = Mode::Multipart;
        next += batch;
    }
    return std::nullopt;
}

std::optional<RangeFailure> RangeFetcher::request(std::span<const ByteSpan> ranges,
                                                  const BatchSink& sink, bool& multipart_refused) {
    http::Request request;
    request.url = m_url;
    request.redirects = http::Redirects::Follow;
    request.headers.push_back({"Range", range_header(ranges)});
    // A weak ETag cannot be used in If-Range; the date can when there is one.
    if (m_etag && !m_etag->starts_with("W/"))
        request.headers.push_back({"If-Range", *m_etag});
    else if (m_last_modified)
        request.headers.push_back({"If-Range", *m_last_modified});
    // Refused requests count too.
    ++m_requests;

    Reply reply;
    std::optional<RangeFailure> failure;
    std::optional<ByterangesReader> parts;
    std::size_t part = 0;       // the range the bytes now belong to
    std::uint64_t at = 0;       // the file offset of the next byte
    std::uint64_t part_end = 0; // one past the current range's last byte
    bool in_part = false;

    // Passes body bytes on to the sink and moves `at` forward. `part` advances only once a range
    // is complete, which the check after the transfer relies on. Bytes outside an open range, or
    // beyond its end, fail before the sink sees them.
    auto take = [&](std::span<const char> bytes) {
        if (!in_part || bytes.size() > part_end - at) {
            failure = server_failure("the server sent more than the range asked for");
            return false;
        }
        if (!sink(at, bytes)) {
            failure = RangeFailure{RangeFailure::Kind::Receiver, "stopped by the receiver"};
            return false;
        }
        at += bytes.size();
        m_bytes += bytes.size();
        if (at == part_end) {
            in_part = false;
            ++part;
        }
        return true;
    };
    // Accepts a part only if it is exactly the next range asked for and names the expected file
    // size; parts in another order or merged by the server are a failure.
    auto begin_part = [&](const ContentRange& range) {
        if (part >= ranges.size() || range.first != ranges[part].offset ||
            range.last != ranges[part].end() - 1 || range.complete != m_size) {
            failure = server_failure("the server sent another part of the archive than asked");
            return false;
        }
        at = range.first;
        part_end = range.last + 1;
        in_part = true;
        return true;
    };
    // A validator counts as different only when both sides have one: a reply that leaves out its
    // ETag or date is not taken for a changed file.
    auto same_file = [&] {
        return (!m_etag || reply.etag.empty() || reply.etag == *m_etag) &&
               (!m_last_modified || reply.last_modified.empty() ||
                reply.last_modified == *m_last_modified);
    };

    http::Receiver receiver;
    receiver.on_header = [&](std::string_view name, std::string_view value) {
        reply.take(name, value);
    };
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t>) {
        if (!same_file()) {
            failure = server_failure("the archive changed on the server");
            return false;
        }
        // Only while the mode is Unknown does a whole-file reply to two ranges mean a fall back to
        // single ranges. Once multipart has worked, the same reply is a failure.
        if (status == 200 && ranges.size() > 1 && m_mode == Mode::Unknown) {
            multipart_refused = true;
            return false;
        }
        if (status != 206) {
            // With If-Range sent, a whole file means the validator no longer matches.
            bool validated = m_etag || m_last_modified;
            failure = server_failure(status != 200 ? http::status_description(status)
                                     : validated   ? "the archive changed on the server"
                                                   : "the server does not answer byte ranges");
            return false;
        }
        // The first value seen is kept, and later requests send it in If-Range. This comes before
        // the single-part refusal below, so even that reply leaves its validators behind.
        if (!m_etag && !reply.etag.empty())
            m_etag = reply.etag;
        if (!m_last_modified && !reply.last_modified.empty())
            m_last_modified = reply.last_modified;
        // With a multipart body the reader drives begin_part and take from inside feed; otherwise
        // the body is one range, opened here from Content-Range and passed straight to take.
        if ((parts = ByterangesReader::create(reply.content_type))) {
            parts->on_part = begin_part;
            parts->on_data = take;
            return true;
        }
        auto range = parse_content_range(reply.content_range);
        if (ranges.size() > 1 && m_mode == Mode::Unknown && range &&
            range->first == ranges[0].offset) {
            // One part for several ranges: the server does single ranges only.
            multipart_refused = true;
            return false;
        }
        if (!range || ranges.size() > 1) {
            failure = server_failure("the server sent another part of the archive than asked");
            return false;
        }
        return begin_part(*range);
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (m_stop.stop_requested()) {
            failure = RangeFailure{RangeFailure::Kind::Cancelled, "cancelled"};
            return false;
        }
        if (!parts)
            return take(frame);
        if (auto fed = parts->feed(frame); !fed) {
            // A failure already set by begin_part or take says more than the reader's error, so it
            // is kept.
            if (!failure)
                failure = server_failure(fed.error());
            return false;
        }
        return true;
    };
    receiver.keep_going = [&] {
        if (!m_stop.stop_requested())
            return true;
        failure = RangeFailure{RangeFailure::Kind::Cancelled, "cancelled"};
        return false;
    };

    auto streamed = m_connection->connection.stream(request, receiver);
    // The order matters: a callback that returned false has already recorded why, and that outcome
    // must win over whatever the stream reports.
    if (multipart_refused)
        return std::nullopt;
    if (failure)
        return failure;
    if (!streamed)
        return RangeFailure{RangeFailure::Kind::Network, streamed.error().text()};
    if (parts) {
        if (auto finished = parts->finish(); !finished)
            return server_failure(finished.error());
    }
    // Catches a body that ended cleanly but too soon, even in the middle of a range.
    if (part != ranges.size())
        return server_failure("the server's answer ended before every range asked for");
    return std::nullopt;
}

// Joins ranges at most `gap` bytes apart, so the bytes between them are fetched as well. With a
// gap of 10, 0-99 and 105-124 become one range of length 125. Sorting first makes it enough to
// compare with the last merged range.
std::vector<ByteSpan> merge_close_ranges(std::vector<ByteSpan> ranges, std::uint64_t gap) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
    std::vector<ByteSpan> merged;
    for (const auto& range : ranges) {
        if (range.length == 0)
            continue;
        if (!merged.empty() && range.offset <= merged.back().end() + gap) {
            // The larger end is taken because a range may lie wholly inside the one before it.
            auto end = std::max(merged.back().end(), range.end());
            merged.back().length = end - merged.back().offset;
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

} // namespace lumbrin::fetch
