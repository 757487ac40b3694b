// The errors of identity requests (player record, invites, names, sign-in hand-off, game
// token), each kind with its one line of text. What a command does about an expired session is
// the core's to decide, not this module's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumbrin::identity {

class [[nodiscard]] IdentityError {
  public:
    enum class Kind { SessionExpired, GateMessage, Unreachable, BadReply };

    static IdentityError session_expired() { return IdentityError(Kind::SessionExpired, {}); }
    // `message` as `gate_message` made it.
    static IdentityError gate_message(std::string message) {
        return IdentityError(Kind::GateMessage, std::move(message));
    }
    // `client_error` is the HTTP client's own description of the failure.
    static IdentityError unreachable(std::string client_error) {
        return IdentityError(Kind::Unreachable, std::move(client_error));
    }
    static IdentityError bad_reply() { return IdentityError(Kind::BadReply, {}); }

    Kind kind() const { return m_kind; }
    // The carried text: the gate's message or the client's error; empty for the other kinds.
    const std::string& detail() const { return m_detail; }
    // The one line that describes the error, e.g. "could not reach the gate: <client error>".
    std::string text() const;

    bool operator==(const IdentityError&) const = default;

  private:
    IdentityError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

template<typename T> using Result = std::expected<T, IdentityError>;

// The text of a refused identity request: the body's "error" string, with the wait of its
// "retry_after" ("… — try again in 2 h 5 min.") when that is a whole number of at least 1;
// "the gate returned HTTP <status>" when the body holds no such message.
std::string gate_message(std::uint16_t status, std::string_view body);

} // namespace lumbrin::identity
