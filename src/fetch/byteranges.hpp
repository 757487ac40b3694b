// Reads a multipart/byteranges reply body as it arrives, frame by frame, without holding it:
// each part's Content-Range is read from its header, and exactly that many bytes are handed on
// as the part's data, so a boundary-like text inside the data cannot end a part early. The body
// comes from a server the launcher does not control: every framing fault is an error, and the
// parts' order and places are the caller's to check.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fetch/reply_policy.hpp"

namespace lumbrin::fetch {

class ByterangesReader {
  public:
    // The reader for a reply of this Content-Type; nothing when it is not multipart/byteranges
    // with a boundary of 1 to 70 characters.
    static std::optional<ByterangesReader> create(std::string_view content_type);

    // A part begins; false stops reading (feed then fails with the caller's reason untouched).
    std::function<bool(const ContentRange& range)> on_part;
    // The next bytes of the current part's data, in order.
    std::function<bool(std::span<const char> bytes)> on_data;

    // The next bytes of the body. An error text for a malformed body, or "stopped" when a
    // callback said no.
    std::expected<void, std::string> feed(std::span<const char> bytes);
    // The body ended: an error unless the closing boundary was read.
    std::expected<void, std::string> finish() const;

  private:
    explicit ByterangesReader(std::string boundary) : m_boundary(std::move(boundary)) {}
    std::expected<void, std::string> take_framing();

    enum class Stage { Delimiter, AfterDelimiter, Headers, Data, Closed };
    std::string m_boundary;
    Stage m_stage = Stage::Delimiter;
    bool m_first = true;
    std::string m_pending; // framing bytes not yet understood
    std::uint64_t m_left = 0;
};

} // namespace lumbrin::fetch
