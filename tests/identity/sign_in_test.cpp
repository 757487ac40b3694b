#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/sign_in.hpp"
#include "support/matchers.hpp"

namespace lumbrin::identity {
namespace {

using lumbrin::test::IsOk;

TEST(Nonce, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto nonce = make_nonce();
        ASSERT_TRUE(nonce.has_value()) << nonce.error();
        ASSERT_EQ(nonce->size(), 32u);
        EXPECT_EQ(nonce->find_first_not_of("0123456789abcdef"), std::string::npos) << *nonce;
        seen.insert(*nonce);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(SignInUrl, TrailingSlashesAreRemovedAndNothingElseChanges) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    const struct {
        std::string base;
        std::uint16_t port;
        std::string expected;
    } cases[] = {
        {"https://gate.example", 53219,
         "https://gate.example/auth/discord/start?port=53219&nonce=" + nonce},
        {"https://gate.example/", 1,
         "https://gate.example/auth/discord/start?port=1&nonce=" + nonce},
        {"https://gate.example///", 65535,
         "https://gate.example/auth/discord/start?port=65535&nonce=" + nonce},
        {"http://127.0.0.1:8080/base/", 80,
         "http://127.0.0.1:8080/base/auth/discord/start?port=80&nonce=" + nonce},
        {"", 9, "/auth/discord/start?port=9&nonce=" + nonce},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign_in_url(c.base, c.port, nonce), c.expected) << c.base;
}

json::Result<HandoffSession> read(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return read_handoff_session(*value);
}

TEST(HandoffSessionRecord, ObjectAndArrayForms) {
    const records::GatePlayer player{"42", "Ann", "0007", true};
    const HandoffSession expected{"tok en", player};
    const std::string player_json =
        R"({"discord_id":"42","name":"Ann","tag":"0007","has_invite":true})";
    const std::string accepted[] = {
        R"({"session":"tok en","player":)" + player_json + "}",
        R"({"player":)" + player_json + R"(,"session":"tok en"})",
        R"({"session":"tok en","extra":[1,2],"player":)" + player_json + "}",
        R"(["tok en",)" + player_json + "]",
    };
    for (const auto& text : accepted) {
        auto session = read(text);
        ASSERT_TRUE(session.has_value()) << text << ": " << session.error().text();
        EXPECT_EQ(*session, expected) << text;
    }
    auto no_invite = read(R"({"session":"s","player":{"discord_id":"1","name":"n","tag":"t"}})");
    ASSERT_THAT(no_invite, IsOk());
    EXPECT_FALSE(no_invite->player.has_invite);
}

TEST(HandoffSessionRecord, Refusals) {
    const std::string player_json = R"({"discord_id":"42","name":"Ann","tag":"0007"})";
    const std::string refused[] = {
        R"({"player":)" + player_json + "}",
        R"({"session":"s"})",
        R"({"session":7,"player":)" + player_json + "}",
        R"({"session":"s","player":{"discord_id":"42","name":"Ann"}})",
        R"({"session":"s","player":{"discord_id":42,"name":"Ann","tag":"1"}})",
        R"({"session":"a","session":"b","player":)" + player_json + "}",
        R"(["s"])",
        R"(["s",)" + player_json + R"(,"extra"])",
        R"([)" + player_json + R"(,"s"])",
        R"("s")",
        R"(null)",
    };
    for (const auto& text : refused)
        EXPECT_FALSE(read(text).has_value()) << text;
}

} // namespace
} // namespace lumbrin::identity
