/*
 * Runs the identity requests against a local gate and checks both directions: the method, headers
 * and exact body that arrive there, and how a reply turns into a record or an IdentityError. Rules
 * shared by all the requests are tested by wrapping each one in the same shape and running it over
 * a table of prepared replies. The remaining tests take one request at a time, partly with the
 * gate's real behaviour and partly with prepared replies. Tests that need a gate start their own,
 * so recorded requests and prepared replies do not carry over.
 */
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/fixture.hpp"
#include "identity/requests.hpp"
#include "identity/send_json.hpp"
#include "identity/sign_in.hpp"
#include "support/matchers.hpp"

namespace lumbrin::identity {
namespace {

using lumbrin::test::FailsWith;
using lumbrin::test::IsOk;
using test::ann;
using test::Gate;
using test::start_gate;

// The gate's player reduced to the four fields of a client record, for direct comparison. It can
// be built from `ann` at start-up because that inline variable is defined earlier in this
// translation unit.
const records::GatePlayer ann_player{ann.discord_id, ann.name, ann.tag, ann.has_invite};

// Only slashes at the end of the base are dropped, so the pair after "https:" stays. A base made
// of nothing but slashes becomes empty, leaving the path alone.
TEST(RequestUrl, EveryTrailingSlashGoes) {
    EXPECT_EQ(request_url("https://g.example", "/me"), "https://g.example/me");
    EXPECT_EQ(request_url("https://g.example/", "/me"), "https://g.example/me");
    EXPECT_EQ(request_url("https://g.example//", "/me"), "https://g.example/me");
    EXPECT_EQ(request_url("https://g.example/v1///", "/me"), "https://g.example/v1/me");
    EXPECT_EQ(request_url("///", "/me"), "/me");
}

// Each identity request, run against the gate and reduced to "ok" or its error text, with
// the path it is sent to and whether it reads a record from a 2xx reply.
struct Call {
    std::string name;
    std::string path;
    bool expects_record;
    // Takes the whole gate because most requests need its token as well as its address.
    std::function<std::optional<IdentityError>(const Gate&)> run;
};

// Drops the value so that requests with different result types can be compared in one table;
// nullopt means success.
template<typename T> std::optional<IdentityError> outcome(const Result<T>& result) {
    if (result)
        return std::nullopt;
    return result.error();
}

// Each path must be the one its request really uses. The prepared reply is set for that path, and
// with a wrong one the gate's ordinary answer would be compared instead. The code and nonce of the
// handoff are made up, which works because a prepared reply answers them.
std::vector<Call> calls() {
    return {
        {"fetch_me", "/me", true,
         [](const Gate& g) { return outcome(fetch_me(g.url(), g.token)); }},
        {"change_name", "/me/name", true,
         [](const Gate& g) { return outcome(change_name(g.url(), g.token, "Annie")); }},
        {"redeem_invite", "/invite/redeem", false,
         [](const Gate& g) { return outcome(redeem_invite(g.url(), g.token, "demo")); }},
        {"request_game_token", "/auth/game-token", true,
         [](const Gate& g) { return outcome(request_game_token(g.url(), g.token)); }},
        {"exchange_handoff", "/auth/handoff", true,
         [](const Gate& g) { return outcome(exchange_handoff(g.url(), "code", "nonce")); }},
    };
}

// Runs all five requests over all nine replies. The two expectations differ only for 2xx: a
// request that needs a record rejects an empty, malformed or duplicate-key body, while
// redeem_invite reads no record and succeeds. A 401 means an expired session whatever its body
// says. Other statuses go through the gate message rules, so 125 s becomes "2 min".
TEST(ReplyRule, StatusesAndBodies) {
    const auto bad_reply = IdentityError::bad_reply();
    const struct {
        devgate::Reply reply;
        std::optional<IdentityError> for_record; // what a request expecting a record gets
        std::optional<IdentityError> for_none;   // what redeem_invite gets
    } cases[] = {
        {test::reply(204, ""), bad_reply, std::nullopt},
        {test::reply(200, "not json"), bad_reply, std::nullopt},
        {test::reply(200, R"({"discord_id":"1","discord_id":"2"})"), bad_reply, std::nullopt},
        {test::reply(202, "[]"), bad_reply, std::nullopt},
        {test::reply(401, R"({"error":"who are you"})"), IdentityError::session_expired(),
         IdentityError::session_expired()},
        {test::reply(403, R"({"error":"banned"})"), IdentityError::gate_message("banned"),
         IdentityError::gate_message("banned")},
        {test::reply(429, R"({"error":"slow down","retry_after":125})"),
         IdentityError::gate_message("slow down — try again in 2 min."),
         IdentityError::gate_message("slow down — try again in 2 min.")},
        {test::reply(500, "<html>oops</html>", "text/html"),
         IdentityError::gate_message("the gate returned HTTP 500"),
         IdentityError::gate_message("the gate returned HTTP 500")},
        // Identity requests never follow a redirect: a 301 is the gate's answer.
        {test::reply(301, "", "text/plain", {{"Location", "http://127.0.0.1:9/elsewhere"}}),
         IdentityError::gate_message("the gate returned HTTP 301"),
         IdentityError::gate_message("the gate returned HTTP 301")},
    };
    Gate gate = start_gate();
    for (const auto& call : calls()) {
        for (const auto& c : cases) {
            gate->set_reply(call.path, c.reply);
            // The same reply is a failure or a success depending on whether this request reads a
            // record.
            const auto expected = call.expects_record ? c.for_record : c.for_none;
            EXPECT_EQ(call.run(gate), expected)
                << call.name << " answered " << c.reply.status << " " << c.reply.body;
        }
        gate->clear_reply(call.path);
    }
}

// An empty base leaves a URL that is only a path, with no host to connect to; it must be reported
// as Unreachable, just like a port where nothing listens.
TEST(ReplyRule, UnreachableGate) {
    const std::string closed = test::closed_gate_url();
    for (const std::string& base : {closed, std::string()}) {
        auto me = fetch_me(base, "t");
        // ASSERT rather than EXPECT, because calling error() on a result that holds a value is
        // undefined behaviour.
        ASSERT_FALSE(me.has_value()) << base;
        EXPECT_EQ(me.error().kind(), IdentityError::Kind::Unreachable);
        EXPECT_FALSE(me.error().detail().empty());
        // The detail is only required to be non-empty, and the full text is built from it here, so
        // the test does not depend on the exact wording of the connection failure.
        EXPECT_EQ(me.error().text(), "could not reach the gate: " + me.error().detail());
        auto handoff = exchange_handoff(base, "c", "n");
        ASSERT_FALSE(handoff.has_value());
        EXPECT_EQ(handoff.error().kind(), IdentityError::Kind::Unreachable);
    }
}

TEST(FetchMe, ReadsThePlayerWithTheBearerToken) {
    Gate gate = start_gate();
    // The two added slashes check that the request itself trims its base: the gate must still
    // record the path as exactly "/me".
    auto me = fetch_me(gate.url() + "//", gate.token);
    ASSERT_THAT(me, IsOk());
    EXPECT_EQ(*me, ann_player);
    const auto sent = gate->requests_to("/me");
    // Stops the test here when nothing was recorded, since the next lines index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + gate.token);
    EXPECT_EQ(sent[0].body, "");
}

// `has_invite` may be missing and then reads as false, and unknown keys such as `avatar` are
// ignored. A missing `tag`, or a value of the wrong type, spoils the whole record. A player
// written as an array is refused too, although the handoff reply may be one.
TEST(FetchMe, RecordsTheGateMaySend) {
    Gate gate = start_gate();
    const struct {
        std::string body;
        std::optional<records::GatePlayer> expected; // nothing: BadReply
    } cases[] = {
        {R"({"discord_id":"1","name":"n","tag":"t"})", records::GatePlayer{"1", "n", "t", false}},
        {R"({"discord_id":"1","name":"n","tag":"t","has_invite":true,"avatar":"x"})",
         records::GatePlayer{"1", "n", "t", true}},
        {R"({"discord_id":"1","name":"n"})", std::nullopt},
        {R"({"discord_id":1,"name":"n","tag":"t"})", std::nullopt},
        {R"({"discord_id":"1","name":"n","tag":"t","has_invite":"yes"})", std::nullopt},
        {R"(["1","n","t",true])", std::nullopt},
    };
    for (const auto& c : cases) {
        gate->set_reply("/me", test::reply(200, c.body));
        auto me = fetch_me(gate.url(), gate.token);
        if (c.expected)
            EXPECT_EQ(me, *c.expected) << c.body;
        else
            EXPECT_EQ(me, std::unexpected(IdentityError::bad_reply())) << c.body;
    }
}

// Uses the gate's own expiry instead of a prepared reply, so the real 401 is covered as well.
TEST(FetchMe, ExpiredSessionIs401) {
    Gate gate = start_gate();
    gate->expire_session(gate.token);
    EXPECT_EQ(fetch_me(gate.url(), gate.token), std::unexpected(IdentityError::session_expired()));
}

TEST(ChangeName, SendsCompactJsonAndReadsTheUpdatedPlayer) {
    Gate gate = start_gate();
    auto player = change_name(gate.url(), gate.token, "Ann \"B\" é");
    ASSERT_THAT(player, IsOk());
    EXPECT_EQ(player->name, "Ann \"B\" é");
    const auto sent = gate->requests_to("/me/name");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"name":"Ann \"B\" é"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + gate.token);
}

TEST(RedeemInvite, SendsTheCodeAsGivenAndTheGateUsesItOnce) {
    Gate gate = start_gate();
    gate->add_invite_code("ABC-123");
    EXPECT_THAT(redeem_invite(gate.url(), gate.token, "ABC-123"), IsOk());
    EXPECT_TRUE(gate->invite_code_used("ABC-123"));
    EXPECT_TRUE(gate->player(ann.discord_id)->has_invite);
    // at(0) throws when no request was recorded, where indexing would read past the end.
    EXPECT_EQ(gate->requests_to("/invite/redeem").at(0).body, R"({"code":"ABC-123"})");
    auto again = redeem_invite(gate.url(), gate.token, "ABC-123");
    // The second use is the gate's refusal, so it arrives as a GateMessage and not as an expired
    // session.
    EXPECT_THAT(again, FailsWith(IdentityError::Kind::GateMessage));
}

TEST(GameToken, RequestWithoutBodyAndTheTokenRecord) {
    Gate gate = start_gate();
    auto token = request_game_token(gate.url(), gate.token);
    ASSERT_THAT(token, IsOk());
    EXPECT_FALSE(token->discord_access_token.empty());
    const auto sent = gate->requests_to("/auth/game-token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // This POST carries no body at all, not even an empty JSON object.
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + gate.token);

    // `expires_at` may be missing and then reads as 0, and a negative integer is kept as it is. A
    // fraction is refused, and so is 9223372036854775808, one more than a signed 64-bit number
    // holds. The access token itself must be present and a string.
    const struct {
        std::string body;
        std::optional<GameToken> expected;
    } cases[] = {
        {R"({"discord_access_token":"d"})", GameToken{"d", 0}},
        {R"({"discord_access_token":"d","expires_at":-5,"scope":"x"})", GameToken{"d", -5}},
        {R"({"discord_access_token":"d","expires_at":1.5})", std::nullopt},
        {R"({"discord_access_token":"d","expires_at":9223372036854775808})", std::nullopt},
        {R"({"expires_at":1})", std::nullopt},
        {R"({"discord_access_token":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        gate->set_reply("/auth/game-token", test::reply(200, c.body));
        auto read = request_game_token(gate.url(), gate.token);
        if (c.expected)
            EXPECT_EQ(read, *c.expected) << c.body;
        else
            EXPECT_EQ(read, std::unexpected(IdentityError::bad_reply())) << c.body;
    }
}

// Follows a whole handoff: the gate issues a code tied to a player and a nonce, and sending both
// back yields a new session and the player. The request takes no session token, as the session is
// what it returns.
TEST(ExchangeHandoff, CodeThenNonceWithoutBearer) {
    Gate gate = start_gate();
    // value() throws if no nonce could be made, which ends the test before the gate is asked for a
    // code.
    const std::string nonce = make_nonce().value();
    const std::string code = gate->create_handoff(ann.discord_id, nonce);
    auto session = exchange_handoff(gate.url() + "///", code, nonce);
    ASSERT_THAT(session, IsOk());
    EXPECT_FALSE(session->session.empty());
    EXPECT_EQ(session->player, ann_player);
    // The issued session works for the player's own requests.
    EXPECT_EQ(fetch_me(gate.url(), session->session), ann_player);

    // Looked up by path, so the "/me" request just above is not counted.
    const auto sent = gate->requests_to("/auth/handoff");
    ASSERT_EQ(sent.size(), 1u);
    // Code and nonce are pasted in unescaped, so this comparison relies on neither containing a
    // character that JSON must escape.
    EXPECT_EQ(sent[0].body, R"({"code":")" + code + R"(","nonce":")" + nonce + R"("})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // nullopt means the header was absent, which is different from an empty value.
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);

    // A code works once.
    auto again = exchange_handoff(gate.url(), code, nonce);
    ASSERT_FALSE(again.has_value());
    // Only shows that the gate answered and refused; which kind of refusal it was is left open.
    EXPECT_NE(again.error().kind(), IdentityError::Kind::Unreachable);
}

// A handoff reply may also be an array read by position: the session first, then the player, who
// is still written as an object.
TEST(ExchangeHandoff, ArrayFormReply) {
    Gate gate = start_gate();
    gate->set_reply(
        "/auth/handoff",
        test::reply(200, R"(["s-1",{"discord_id":"9","name":"Bo","tag":"1","has_invite":true}])"));
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(exchange_handoff(gate.url(), "c", "n"),
              (HandoffSession{"s-1", records::GatePlayer{"9", "Bo", "1", true}}));
}

} // namespace
} // namespace lumbrin::identity
