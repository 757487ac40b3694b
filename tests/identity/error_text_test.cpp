/*
 * Pins the wording of identity errors: the text of the error kinds, and the message made from a
 * failed reply's status and body. The second part is a table of raw bodies, grouped by outcome:
 * the status alone, the gate's own message, or that message followed by a waiting time. A usable
 * `error` string is needed before the waiting time is considered at all.
 */
#include <gtest/gtest.h>

#include "identity/identity_error.hpp"

namespace lumbrin::identity {
namespace {

// A gate message passes through unchanged, while an unreachable error puts a fixed opening before
// its detail.
TEST(IdentityErrorText, EveryKindHasItsLine) {
    EXPECT_EQ(IdentityError::session_expired().text(), "your sign-in has expired — sign in again");
    EXPECT_EQ(IdentityError::gate_message("name taken").text(), "name taken");
    EXPECT_EQ(IdentityError::unreachable("Failed to connect to 127.0.0.1 port 9").text(),
              "could not reach the gate: Failed to connect to 127.0.0.1 port 9");
    EXPECT_EQ(IdentityError::bad_reply().text(),
              "the gate sent a reply this launcher does not understand");
}

struct GateMessageCase {
    std::uint16_t status;
    std::string body;
    std::string expected;
};

TEST(GateMessage, MessageWaitAndFallback) {
    const std::string E = "slow down";
    // A wait is added only for a positive JSON integer that fits a signed 64-bit number; 60.0 and
    // "60" are dropped while the message stays. Units round down: 119 s is 1 min, 3659 s is 1 h
    // with 59 s lost, 3660 s is 1 h 1 min, and 90000 s stays 25 h because there are no days. An
    // empty `error` is still a message, but a repeated key spoils the whole body. The long message
    // is cut to 200 characters and an ellipsis before the wait is added, so the wait survives the
    // cut.
    const GateMessageCase cases[] = {
        // No usable message: the status alone.
        {429, R"({"retry_after":30})", "the gate returned HTTP 429"},
        {500, "Internal Server Error", "the gate returned HTTP 500"},
        {400, "", "the gate returned HTTP 400"},
        {400, R"({"error":42})", "the gate returned HTTP 400"},
        {400, R"({"error":null})", "the gate returned HTTP 400"},
        {400, R"(["error","x"])", "the gate returned HTTP 400"},
        {400, R"("just a string")", "the gate returned HTTP 400"},
        {404, R"({"error":"a","error":"b"})", "the gate returned HTTP 404"},
        {400, R"({"error":"x"} trailing)", "the gate returned HTTP 400"},
        // The message alone.
        {400, R"({"error":"slow down"})", E},
        {400, R"({"error":""})", ""},
        {429, R"({"error":"slow down","retry_after":0})", E},
        {429, R"({"error":"slow down","retry_after":-5})", E},
        {429, R"({"error":"slow down","retry_after":1.5})", E},
        {429, R"({"error":"slow down","retry_after":60.0})", E},
        {429, R"({"error":"slow down","retry_after":"60"})", E},
        {429, R"({"error":"slow down","retry_after":null})", E},
        {429, R"({"error":"slow down","retry_after":9223372036854775808})", E},
        {429, R"({"error":"slow down","retry_after":18446744073709551616})", E},
        // The wait in words.
        {429, R"({"error":"slow down","retry_after":1})", E + " — try again in 1 s."},
        {429, R"({"error":"slow down","retry_after":59})", E + " — try again in 59 s."},
        {429, R"({"error":"slow down","retry_after":60})", E + " — try again in 1 min."},
        {429, R"({"error":"slow down","retry_after":119})", E + " — try again in 1 min."},
        {429, R"({"error":"slow down","retry_after":3599})", E + " — try again in 59 min."},
        {429, R"({"error":"slow down","retry_after":3600})", E + " — try again in 1 h."},
        {429, R"({"error":"slow down","retry_after":3659})", E + " — try again in 1 h."},
        {429, R"({"error":"slow down","retry_after":3660})", E + " — try again in 1 h 1 min."},
        {429, R"({"error":"slow down","retry_after":90000})", E + " — try again in 25 h."},
        {429, R"({"error":"slow down","retry_after":9223372036854775807})",
         E + " — try again in 2562047788015215 h 30 min."},
        {429, R"({"retry_after":61,"error":"slow down","other":true})",
         E + " — try again in 1 min."},
        // The gate's words stay on one short line.
        {400, R"({"error":"slow\ndown\r\u2028now"})", "slow\\ndown\\r\\u{2028}now"},
        {429, "{\"error\":\"" + std::string(1024 * 1024, 'w') + "\",\"retry_after\":5}",
         std::string(200, 'w') + "\u2026 — try again in 5 s."},
    };
    // Several rows share a status, so the body is printed too to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(gate_message(c.status, c.body), c.expected) << c.status << " " << c.body;
}

} // namespace
} // namespace lumbrin::identity
