// Fetches byte ranges of one file on a server with as few requests as the server allows:
// several ranges per request where it answers multipart/byteranges, one per request over one
// kept connection where it does not. Every reply is checked against what was asked (status,
// Content-Range, the file's complete length, its validator); the first reply's validator is
// sent back in If-Range with every later request, so a file replaced on the server midway is
// seen at once (a 200 with the whole file) and never mixed with the bytes before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sys/stop.hpp"

namespace lumbrin::fetch {

struct ByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return offset + length; }
};

// Why fetching stopped; the text names what the server did.
struct RangeFailure {
    enum class Kind {
        Server,    // the server answered other than asked, or the file changed
        Network,   // the connection failed
        Receiver,  // the sink said no (its own reason is its own)
        Cancelled, // the stop token was triggered
    };
    Kind kind = Kind::Server;
    std::string text;
};

// Receives the bytes fetched, in ascending offsets within one fetch call; false stops.
using BatchSink = std::function<bool(std::uint64_t offset, std::span<const char> bytes)>;

class RangeFetcher {
  public:
    // For the file at `url`, which must be `file_size` bytes long.
    RangeFetcher(std::string url, std::uint64_t file_size, sys::StopToken stop = {});
    ~RangeFetcher();
    RangeFetcher(const RangeFetcher&) = delete;
    RangeFetcher& operator=(const RangeFetcher&) = delete;

    // The most ranges one request asks for.
    static constexpr std::size_t max_ranges_per_request = 100;

    // Fetches `ranges` (ascending, not overlapping, not empty, inside the file) and hands their
    // bytes to `sink` in order. The first call of several ranges asks for two of them at once
    // to learn how the server answers; from then on either batches of up to
    // max_ranges_per_request ranges or single ranges.
    std::optional<RangeFailure> fetch(const std::vector<ByteSpan>& ranges, const BatchSink& sink);

    // Figures for the progress and the benchmark: requests sent, file bytes received.
    std::uint64_t requests() const { return m_requests; }
    std::uint64_t bytes_received() const { return m_bytes; }
    // Whether the server was found to answer several ranges in one reply.
    bool multipart() const { return m_mode == Mode::Multipart; }

  private:
    enum class Mode { Unknown, Multipart, Single };
    struct Reply;
    std::optional<RangeFailure> request(std::span<const ByteSpan> ranges, const BatchSink& sink,
                                        bool& multipart_refused);

    std::string m_url;
    std::uint64_t m_size;
    sys::StopToken m_stop;
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    Mode m_mode = Mode::Unknown;
    // The file's validator as the first reply gave it; sent in If-Range from then on.
    std::optional<std::string> m_etag;
    std::optional<std::string> m_last_modified;
    std::uint64_t m_requests = 0;
    std::uint64_t m_bytes = 0;
};

// Merges ranges closer than `gap` bytes to each other into one (the bytes between are fetched
// too: cheaper than another range's framing), in ascending order.
std::vector<ByteSpan> merge_close_ranges(std::vector<ByteSpan> ranges, std::uint64_t gap);

} // namespace lumbrin::fetch
