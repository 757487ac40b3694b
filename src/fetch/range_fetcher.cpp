/*
 * Splits a list of ranges into requests over one kept connection, learning from the first request
 * for two ranges whether the server answers with a multipart body. The outer fetch picks the batch
 * size from m_mode, and request sends the batch and checks the reply as it streams. Plain and
 * multipart bodies both end up in the same two steps, one that opens a range and one that hands
 * its bytes to the sink. The mode, the validator, the pacer and the counters live on from one
 * request to the next.
 */
#include "fetch/range_fetcher.hpp"

#include <algorithm>
#include <optional>

#include "fetch/byteranges.hpp"
#include "http/http.hpp"

namespace lumbrin::fetch {

namespace {

// A single range answered with anything but exactly that range.
constexpr const char* not_as_asked =
    "the server did not send the part of the archive that was asked for";
// A part of a batch that is not the range asked for in its place.
constexpr const char* another_part = "the server sent another part of the archive than asked";

disk::InstallError server_failure(std::string text) {
    return disk::InstallError::download(std::move(text));
}

// Ranges {0, 100} and {200, 50} become "bytes=0-99,200-249". The prefix is six characters long, so
// a longer value already holds a range and needs a comma. A range of length 0 must not get here,
// as its last byte would come before its first.
std::string range_header(std::span<const ByteRange> ranges) {
    std::string value = "bytes=";
    for (const auto& range : ranges) {
        if (value.size() > 6)
            value += ",";
        value += std::to_string(range.first) + "-" + std::to_string(range.end() - 1);
    }
    return value;
}

} // namespace

// Defined here so that the header can do with a forward declaration and need not include the HTTP
// client.
struct RangeFetcher::Connection {
    http::Connection connection;
};

RangeFetcher::RangeFetcher(std::string url, std::uint64_t file_size, sys::StopToken stop,
                           http::RateLimit limit, Validator known)
    : m_url(std::move(url)), m_size(file_size), m_stop(stop), m_pacer(std::move(limit), stop),
      m_connection(std::make_unique<Connection>()), m_validator(std::move(known)) {}

// Has to stand after the definition of Connection, because unique_ptr needs the complete type to
// delete it.
RangeFetcher::~RangeFetcher() = default;

disk::Result<void> RangeFetcher::fetch(const std::vector<ByteRange>& ranges,
                                       const BatchSink& sink) {
    // All ranges are checked before the first request, so a bad one at the end of the list fails
    // before the sink has received anything.
    for (const auto& range : ranges) {
        if (range.length == 0 || range.first > m_size || range.length > m_size - range.first)
            return std::unexpected(server_failure("a range outside the archive was asked for"));
    }
    std::size_t next = 0;
    while (next < ranges.size()) {
        if (m_stop.stop_requested())
            return std::unexpected(disk::InstallError::cancelled());
        std::size_t left = ranges.size() - next;
        std::size_t batch = 1;
        // With 250 ranges and a multipart server the batches are 2, 100, 100 and 48. If the pair
        // is refused, 250 single requests follow it. A lone range teaches nothing, so the mode
        // then stays Unknown.
        if (m_mode == Mode::Unknown)
            batch = std::min<std::size_t>(left, 2);
        else if (m_mode == Mode::Multipart)
            batch = std::min(left, max_ranges_per_request);
        bool refused = false;
        auto done = request(std::span(ranges).subspan(next, batch), sink, refused);
        // Tested before done, because request returns success for a refusal. next stays put, so
        // the same ranges are asked for again, and no byte of them has reached the sink. A refusal
        // needs mode Unknown, so it cannot happen twice.
        if (refused) {
            // The server answers one range at a time: the rest go that way.
            m_mode = Mode::Single;
            continue;
        }
        if (!done)
            return done;
        if (m_mode == Mode::Unknown && batch > 1)
            m_mode = Mode::Multipart;
        next += batch;
    }
    return {};
}

disk::Result<void> RangeFetcher::fetch(ByteRange range, const RangeSink& sink) {
    // The lambda may hold sink by reference because the call returns only when the fetch is over.
    return fetch(std::vector{range},
                 [&sink](std::uint64_t, std::span<const char> bytes) { return sink(bytes); });
}

// Success means that every range was delivered in full, or that multipart_refused was set and
// nothing was delivered. The caller must look at the flag first.
disk::Result<void> RangeFetcher::request(std::span<const ByteRange> ranges, const BatchSink& sink,
                                         bool& multipart_refused) {
    http::Request request;
    request.url = m_url;
    request.redirects = http::Redirects::Follow;
    request.headers.push_back({"Range", range_header(ranges)});
    m_validator.add_if_range(request);
    ++m_requests;

    ReplyHeaders reply;
    std::optional<disk::InstallError> failure;
    std::optional<ByterangesReader> parts;
    std::size_t part = 0;       // the range the bytes now belong to
    std::uint64_t at = 0;       // the file offset of the next byte
    std::uint64_t part_end = 0; // one past the current range's last byte
    bool in_part = false;

    // Bytes are accepted only inside an open range and up to its end. at moves on only after the
    // sink has taken them, so m_bytes counts accepted file bytes and leaves out multipart framing.
    auto take = [&](std::span<const char> bytes) {
        if (!in_part || bytes.size() > part_end - at) {
            failure = server_failure("the server sent more than the part asked for");
            return false;
        }
        if (auto taken = sink(at, bytes); !taken) {
            failure = std::move(taken.error());
            return false;
        }
        at += bytes.size();
        m_bytes += bytes.size();
        // A full range closes itself, and part then points to the range that must come next.
        if (at == part_end) {
            in_part = false;
            ++part;
        }
        return true;
    };
    // Parts must arrive in the order asked for and match exactly: for {200, 50} only 200-249 with
    // the complete length m_size will do. The text in otherwise lets plain and multipart replies
    // fail with different messages.
    auto begin_part = [&](const ContentRange& range, const char* otherwise) {
        if (part >= ranges.size() || range.first != ranges[part].first ||
            range.last != ranges[part].end() - 1 || range.complete != m_size) {
            failure = server_failure(otherwise);
            return false;
        }
        at = range.first;
        part_end = range.last + 1;
        in_part = true;
        return true;
    };

    http::Receiver receiver;
    receiver.on_header = [&](std::string_view name, std::string_view value) {
        reply.take(name, value);
    };
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t>) {
        // Compared before anything is learned from this reply, so a new validator cannot replace
        // the old one unnoticed.
        if (m_validator.changed_in(reply)) {
            failure = server_failure("the archive changed on the server");
            return false;
        }
        // The server sent the whole file for the pair, so its body is dropped and single ranges
        // are tried. If the cause was a changed file, the single request gets a 200 again and
        // fails below.
        if (status == 200 && ranges.size() > 1 && m_mode == Mode::Unknown) {
            multipart_refused = true;
            return false;
        }
        if (status != 206) {
            // With If-Range sent, a whole file means the validator no longer matches.
            failure = server_failure(status >= 400 ? http::status_description(status)
                                     : status == 200 && !m_validator.empty()
                                         ? "the archive changed on the server"
                                         : not_as_asked);
            return false;
        }
        m_validator.learn(reply);
        if ((parts = ByterangesReader::create(reply.content_type))) {
            // A server answers a single range with that range alone, never as a multipart body.
            if (ranges.size() == 1) {
                failure = server_failure(not_as_asked);
                return false;
            }
            parts->on_part = [&](const ContentRange& range) {
                return begin_part(range, another_part);
            };
            parts->on_data = take;
            return true;
        }
        auto range = parse_content_range(reply.content_range);
        // Only the start is compared: for 0-99,200-249 both an answer of 0-99 and one of 0-249
        // count as a refusal.
        if (ranges.size() > 1 && m_mode == Mode::Unknown && range &&
            range->first == ranges[0].first) {
            // One part for several ranges: the server does single ranges only.
            multipart_refused = true;
            return false;
        }
        if (ranges.size() > 1) {
            failure = server_failure(another_part);
            return false;
        }
        if (!range) {
            failure = server_failure(not_as_asked);
            return false;
        }
        return begin_part(*range, not_as_asked);
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (m_stop.stop_requested()) {
            failure = disk::InstallError::cancelled();
            return false;
        }
        if (!parts) {
            if (!take(frame))
                return false;
        } else if (auto fed = parts->feed(frame); !fed) {
            // feed runs the callbacks above, which may have stored a more exact reason, such as
            // the sink's own error. The reader's text is used only when they did not.
            if (!failure)
                failure = server_failure(fed.error());
            return false;
        }
        // The multipart framing counts against the limit too: it came over the same line.
        if (!m_pacer.received(frame.size())) {
            failure = disk::InstallError::cancelled();
            return false;
        }
        return true;
    };
    receiver.keep_going = [&] {
        if (!m_stop.stop_requested())
            return true;
        failure = disk::InstallError::cancelled();
        return false;
    };

    auto streamed = m_connection->connection.stream(request, receiver);
    // A refusal ends the transfer on purpose, so it must be handled before the transfer's result
    // can be taken for a network error.
    if (multipart_refused)
        return {};
    if (failure)
        return std::unexpected(std::move(*failure));
    if (m_stop.stop_requested())
        return std::unexpected(disk::InstallError::cancelled());
    if (!streamed)
        return std::unexpected(server_failure(streamed.error().text()));
    if (parts) {
        if (auto finished = parts->finish(); !finished)
            return std::unexpected(server_failure(finished.error()));
    }
    // The current range was opened but not filled. The next check catches ranges that were never
    // opened: three asked for and two delivered leaves part at 2.
    if (in_part)
        return std::unexpected(server_failure("the server sent less than the part asked for"));
    if (part != ranges.size())
        return std::unexpected(
            server_failure("the server's answer ended before every range asked for"));
    return {};
}

std::vector<ByteRange> merge_close_ranges(std::vector<ByteRange> ranges, std::uint64_t gap) {
    // Sorting by start means each range needs comparing only with the last merged one.
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const auto& range : ranges) {
        if (range.length == 0)
            continue;
        // With gap 10, {0, 100} and {110, 50} become {0, 160}, while a start of 111 stays
        // separate. Overlapping ranges and duplicates are merged too, so the result meets what
        // fetch requires of its list.
        if (!merged.empty() && range.first <= merged.back().end() + gap) {
            // The larger end is kept because a range may lie wholly inside the one before it: {20,
            // 10} after {0, 100} must not shorten it.
            auto end = std::max(merged.back().end(), range.end());
            merged.back().length = end - merged.back().first;
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

} // namespace lumbrin::fetch
