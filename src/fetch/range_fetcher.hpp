// Fetches byte ranges of one file on a server with as few requests as the server allows:
// several ranges per request where it answers multipart/byteranges, one per request over one
// kept connection where it does not. Every reply is checked against what was asked (status,
// Content-Range, the file's complete length, its validator) before a byte of it is used; the
// first reply's validator is sent back in If-Range with every later request, so a file
// replaced on the server midway is seen at once (a 200 with the whole file) and never mixed
// with the bytes before. Ranges are always explicit ("bytes=first-last"), never a suffix.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/install_error.hpp"
#include "fetch/reply_policy.hpp"
#include "http/pace.hpp"
#include "sys/stop.hpp"

namespace lumbrin::fetch {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return first + length; }
};

// Receives the bytes fetched, in ascending offsets within one fetch call; an error stops the
// fetch and is its result.
using BatchSink =
    std::function<disk::Result<void>(std::uint64_t offset, std::span<const char> bytes)>;
// Receives the bytes of one range, in order.
using RangeSink = std::function<disk::Result<void>(std::span<const char> bytes)>;

class RangeFetcher {
  public:
    // For the file at `url`, which must be `file_size` bytes long. A stop requested through
    // `stop` ends the fetch within a second, as Cancelled. Every reply's bytes are received at
    // no more than `limit` allows, across all the requests of this fetcher. `known`: how the
    // server identified the file in a reply received before this fetcher's first (sent back
    // from the first request on).
    RangeFetcher(std::string url, std::uint64_t file_size, sys::StopToken stop = {},
                 http::RateLimit limit = {}, Validator known = {});
    ~RangeFetcher();
    RangeFetcher(const RangeFetcher&) = delete;
    RangeFetcher& operator=(const RangeFetcher&) = delete;

    // The most ranges one request asks for.
    static constexpr std::size_t max_ranges_per_request = 100;

    // Fetches `ranges` (ascending, not overlapping, not empty, inside the file) and hands their
    // bytes to `sink` in order. The first call of several ranges asks for two of them at once
    // to learn how the server answers; from then on either batches of up to
    // max_ranges_per_request ranges or single ranges. Download when the server cannot be
    // reached, answers anything but what was asked, or the file changed; Cancelled on a stop;
    // the sink's own error when it refuses bytes.
    disk::Result<void> fetch(const std::vector<ByteRange>& ranges, const BatchSink& sink);
    // One range, its bytes handed on without their offset.
    disk::Result<void> fetch(ByteRange range, const RangeSink& sink);

    // Figures for the progress and the benchmark: requests sent, file bytes received.
    std::uint64_t requests() const { return m_requests; }
    std::uint64_t bytes_received() const { return m_bytes; }
    // Whether the server was found to answer several ranges in one reply.
    bool multipart() const { return m_mode == Mode::Multipart; }

  private:
    enum class Mode { Unknown, Multipart, Single };
    disk::Result<void> request(std::span<const ByteRange> ranges, const BatchSink& sink,
                               bool& multipart_refused);

    std::string m_url;
    std::uint64_t m_size;
    sys::StopToken m_stop;
    http::Pacer m_pacer;
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    Mode m_mode = Mode::Unknown;
    // The file's validator as the first reply gave it; sent in If-Range from then on.
    Validator m_validator;
    std::uint64_t m_requests = 0;
    std::uint64_t m_bytes = 0;
};

// Merges ranges closer than `gap` bytes to each other into one (the bytes between are fetched
// too: cheaper than another range's framing), in ascending order.
std::vector<ByteRange> merge_close_ranges(std::vector<ByteRange> ranges, std::uint64_t gap);

} // namespace lumbrin::fetch
