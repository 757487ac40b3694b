// The one-shot HTTP/1.1 listener on 127.0.0.1 that the browser, or a script on the gate's
// page, comes back to at the end of a sign-in, on the path "/callback":
//   GET  /callback?handoff=<code>&nonce=<nonce>   answered with a small HTML page
//   POST /callback with {"session","nonce","player"} answered with JSON and CORS headers
//   OPTIONS /callback (the browser's pre-flight)  answered with 204
// Non-blocking sockets served together on one thread, every connection closed after one
// answer or when its budget is spent. Refused, malformed or unrelated requests are answered (or
// dropped) and the wait goes on; only a valid callback or the deadline ends it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "records/player.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::loopback {

class [[nodiscard]] LoopbackError {
  public:
    enum class Kind { Bind, TimedOut };

    static LoopbackError bind_failed(std::error_code error) { return {Kind::Bind, error}; }
    static LoopbackError timed_out() { return {Kind::TimedOut, {}}; }

    Kind kind() const { return m_kind; }
    // The system's error behind a Bind failure.
    const std::error_code& system_error() const { return m_system_error; }
    // "could not open a local port for the sign-in callback: <system error>" or
    // "sign-in timed out — the browser never came back. Try again."
    std::string text() const;

  private:
    LoopbackError(Kind kind, std::error_code error) : m_kind(kind), m_system_error(error) {}
    Kind m_kind;
    std::error_code m_system_error;
};

// The body of a POST callback; the field order is also the order of its array form.
struct CallbackPayload {
    std::string session;
    std::string nonce;
    records::GatePlayer player;

    bool operator==(const CallbackPayload&) const = default;
};

// A GET callback's handoff code (16 to 128 of A-Z a-z 0-9 - _), to exchange at the gate.
struct Handoff {
    std::string code;

    bool operator==(const Handoff&) const = default;
};

using CallbackDelivery = std::variant<Handoff, CallbackPayload>;

// A TCP listener on 127.0.0.1 with a port the system chose, in non-blocking mode. Move-only;
// its socket is closed when `wait` returns (whichever way) or when it is destroyed.
class [[nodiscard]] CallbackListener {
  public:
    static std::expected<CallbackListener, LoopbackError> bind();

    std::uint16_t port() const { return m_port; }

    // Blocks the calling thread until a valid callback (checked against `nonce`) has been
    // answered, or until `timeout` has passed, whatever the connections still held are doing
    // (TimedOut is the only error). `allowed_origin` is announced in the cross-origin headers
    // of the JSON answers, after sanitize_origin. Consumes the listener.
    std::expected<CallbackDelivery, LoopbackError> wait(std::string_view nonce,
                                                        std::string_view allowed_origin,
                                                        std::chrono::milliseconds timeout) &&;

  private:
    CallbackListener(sys::UniqueFd fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}

    sys::UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

// Time from accept within which a connection must have sent its whole request and taken its
// answer, else it is closed without one. A browser sends its request at once, in
// milliseconds; a program that connects and trickles or says nothing loses its place soon.
inline constexpr std::chrono::milliseconds connection_budget{3000};

// Connections held at once. A browser opens a few to one host; when the table is full and
// another connection waits, the oldest held one that has sent nothing is closed to make room
// for it (the newcomer, when every held one has sent bytes).
inline constexpr std::size_t max_held_connections = 32;

// The parsed head of one request.
struct RequestHead {
    std::string method; // ASCII upper case
    std::string path;   // exactly as sent, fragment and query removed
    std::string query;  // empty when absent
    std::uint64_t content_length = 0;

    bool operator==(const RequestHead&) const = default;
};

// Largest "content-length" a head may declare.
inline constexpr std::uint64_t max_body_length = 16384;

// The head without its final CR LF CR LF; nothing when it is malformed: a request line
// "METHOD TARGET HTTP/..." (split at single spaces), header lines that each hold ":", and a
// "content-length" (any case; the last one counts) of decimal digits no larger than 16384.
std::optional<RequestHead> parse_head(std::string_view head);

// The decoded value of the first "key=value" pair named `key` ("+" is a space, %XX a byte,
// other "%" literal, invalid UTF-8 replaced by U+FFFD), or nothing.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// Why a callback was refused: 400 "Bad Request" or 403 "Forbidden".
enum class Rejection { BadRequest, Forbidden };

// A GET callback's query: the handoff code, BadRequest for a missing or malformed code or
// nonce, Forbidden for a nonce that differs from `expected_nonce`.
std::expected<std::string, Rejection> parse_handoff_redirect(std::string_view query,
                                                             std::string_view expected_nonce);

// A POST callback's body: the payload, BadRequest when it is not one (object or
// three-element array, non-empty session, name and tag), Forbidden for a different nonce.
std::expected<CallbackPayload, Rejection> parse_callback(std::string_view body,
                                                         std::string_view expected_nonce);

// `allowed_origin` when it is 1 to 256 bytes of "!".."~" without ";" and ",", else "null".
std::string sanitize_origin(std::string_view allowed_origin);

// Complete answers, head and body, ready to write.
std::string html_response(int status, std::string_view reason, std::string_view heading,
                          std::string_view hint);
std::string json_response(int status, std::string_view reason, std::string_view body,
                          std::string_view allowed_origin);
std::string preflight_response(std::string_view allowed_origin);
std::string not_found_response();

} // namespace lumbrin::loopback
