// One request read as its bytes arrive, so that the listener can serve many connections on one
// thread without waiting on any of them. Internal to the module.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "loopback/loopback.hpp"

namespace lumbrin::loopback {

struct Request {
    RequestHead head;
    std::string body;
};

// Bytes that may arrive without a blank line before the connection is dropped.
inline constexpr std::size_t max_head_bytes = 8192;

class RequestReader {
  public:
    enum class Progress { NeedMore, Complete, Invalid };

    // Takes the bytes of one read. Invalid once more than `max_head_bytes` have arrived without
    // a blank line, or when the head is not UTF-8 text or not parseable; Complete once the head
    // and as many body bytes as it declares have arrived (bytes past those are dropped). After
    // Complete or Invalid, further bytes change nothing.
    Progress feed(std::string_view bytes);

    // The request, once `feed` has answered Complete.
    Request take() { return {std::move(*m_head), std::move(m_body)}; }

  private:
    Progress take_head(std::size_t head_end);
    Progress append_body(std::string_view bytes);

    Progress m_progress = Progress::NeedMore;
    std::string m_received;
    std::optional<RequestHead> m_head;
    std::string m_body;
};

} // namespace lumbrin::loopback
