// Byte ranges of a granted archive, fetched over the shared HTTP client with explicit Range
// requests ("bytes=first-last", never a suffix). Every answer is checked before a byte of it
// is used: status 206, a Content-Range naming exactly the range asked for and the archive's
// whole size, and exactly that many bytes.
#pragma once

#include "disk/install_error.hpp"
#include "sys/stop.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbrin::fetch {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// The parts of "Content-Range: bytes <first>-<last>/<complete or *>"; nothing for any other
// form (an unsatisfied "bytes */n" included).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Where the bytes go as they arrive, in order; an error stops the transfer and is the result.
using RangeSink = std::function<disk::Result<void>(std::span<const char> bytes)>;

struct RangeRequest {
    std::string url;
    // The archive's size as the grant gave it: every answer must name it.
    std::uint64_t file_size = 0;
    // Sent as If-Range when not empty, so that a changed file answers 200 and is refused.
    std::string validator;
};

// Fetches `range` (not empty, inside the file) and hands its bytes to `sink`. Download when the
// server cannot be reached, answers anything but the range asked for, or sends more or fewer
// bytes; Cancelled once `stop` is requested; the sink's own error when it refuses bytes.
disk::Result<void> fetch_range(const RangeRequest& request, ByteRange range, const RangeSink& sink,
                               sys::StopToken stop = {});

} // namespace lumbrin::fetch
