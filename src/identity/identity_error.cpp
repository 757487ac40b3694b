/*
 * Words gate failures as text for people. IdentityError::text picks a sentence by kind, while
 * gate_message builds one from an HTTP reply: the JSON body's "error" string, plus a wait when
 * "retry_after" holds a usable one. A body without such a string falls back to the bare status.
 */
#include "identity/identity_error.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "text/quote.hpp"
#include "json/json.hpp"

namespace lumbrin::identity {

std::string IdentityError::text() const {
    switch (m_kind) {
    case Kind::SessionExpired:
        return "your sign-in has expired — sign in again";
    case Kind::GateMessage:
        return m_detail;
    case Kind::Unreachable:
        return "could not reach the gate: " + m_detail;
    case Kind::BadReply:
        return "the gate sent a reply this launcher does not understand";
    }
    return {};
}

namespace {

// "42 s", "3 min", "2 h", "2 h 5 min"; `seconds` is at least 1.
std::string wait_wording(std::int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min";
    const std::int64_t hours = seconds / 3600;
    // Division drops the remainder: 7500 s leaves 300 s past 2 h, giving "2 h 5 min", while 7230 s
    // leaves 30 s and gives "2 h".
    const std::int64_t minutes = seconds % 3600 / 60;
    if (minutes >= 1)
        return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    return std::to_string(hours) + " h";
}

// A JSON integer that fits a signed 64-bit integer; fractions and larger numbers are no wait.
std::optional<std::int64_t> retry_after(const json::Value& body) {
    auto it = body.find("retry_after");
    if (it == body.end())
        return std::nullopt;
    // is_number_integer is also true for unsigned values, so those are left to the range check
    // below.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // Compared while still unsigned, because a larger value would turn negative in the cast.
        if (value <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

} // namespace

std::string gate_message(std::uint16_t status, std::string_view body) {
    const std::string fallback = "the gate returned HTTP " + std::to_string(status);
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return fallback;
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string())
        return fallback;
    // The gate's own words, but never more than one short line of them.
    std::string message = text::quote(error->get<std::string>());
    auto wait = retry_after(*parsed);
    // A zero or negative wait is dropped, which keeps wait_wording's minimum of 1. A wait of 90
    // ends the message with "try again in 1 min."
    if (!wait || *wait < 1)
        return message;
    return message + " — try again in " + wait_wording(*wait) + ".";
}

} // namespace lumbrin::identity
