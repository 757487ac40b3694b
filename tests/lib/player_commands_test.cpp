#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/fixture.hpp"
#include "keychain/keychain.hpp"
#include "lib/commands.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"

namespace lumbrin::lib {
namespace {

using test::IsOk;

using identity::test::ann;
using identity::test::Gate;
using identity::test::start_gate;

// Without a saved session both commands answer the kind the page can act on, with the line it
// always showed.
const CommandError not_signed_in = CommandError::not_signed_in("sign in with Discord first");

// The commands read the gate's address from the environment, as the launcher does.
CommandResult<nlohmann::ordered_json> redeem_at(const std::string& base_url,
                                                std::string_view code) {
    test::ScopedEnv gate("LUMBRIN_GATE_URL", base_url);
    return redeem_invite(code);
}

CommandResult<nlohmann::ordered_json> rename_at(const std::string& base_url,
                                                std::string_view name) {
    test::ScopedEnv gate("LUMBRIN_GATE_URL", base_url);
    return change_name(name);
}

// Runs against the real Secret Service: each test starts and ends with no saved session.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_THAT(keychain::clear_session(), IsOk());
        m_gate = start_gate();
    }
    void TearDown() override { (void)keychain::clear_session(); }

    void sign_in() { ASSERT_THAT(keychain::store_session(m_gate.token), IsOk()); }
    std::optional<std::string> saved() {
        auto session = keychain::load_session();
        EXPECT_TRUE(session.has_value());
        return session ? *session : std::nullopt;
    }

    Gate m_gate;
};

TEST_F(Commands, RedeemSendsTheTrimmedCodeAndAnswersTheFreshPlayer) {
    sign_in();
    m_gate->add_invite_code("WELCOME-1");
    auto info = redeem_at(m_gate.url(), " \t WELCOME-1\r\n\u3000");
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->dump(), R"({"discordId":"4242","name":"Ann","tag":"0007","hasInvite":true})");
    EXPECT_EQ(m_gate->requests_to("/invite/redeem").at(0).body, R"({"code":"WELCOME-1"})");
    EXPECT_TRUE(m_gate->invite_code_used("WELCOME-1"));
}

TEST_F(Commands, RedeemRefusalsBeforeAnyRequest) {
    EXPECT_EQ(redeem_at(m_gate.url(), " \n\u00a0 "), std::unexpected("enter your invite code"));
    EXPECT_EQ(redeem_at(m_gate.url(), "demo"), std::unexpected(not_signed_in));
    EXPECT_TRUE(m_gate->requests().empty());
}

TEST_F(Commands, RedeemUnknownCodeShowsTheGatesMessage) {
    sign_in();
    auto result = redeem_at(m_gate.url(), "NOPE");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().text().starts_with("the gate returned HTTP"))
        << result.error().text();
    m_gate->set_reply("/invite/redeem",
                      identity::test::reply(400, R"({"error":"that invite code is not valid"})"));
    EXPECT_EQ(redeem_at(m_gate.url(), "NOPE"), std::unexpected("that invite code is not valid"));
    EXPECT_EQ(saved(), m_gate.token);
}

TEST_F(Commands, ExpiredSessionIsClearedWithItsText) {
    sign_in();
    m_gate->expire_session(m_gate.token);
    EXPECT_EQ(redeem_at(m_gate.url(), "demo"),
              std::unexpected("your sign-in has expired — sign in again"));
    EXPECT_EQ(saved(), std::nullopt);

    sign_in();
    EXPECT_EQ(rename_at(m_gate.url(), "Annie"),
              std::unexpected("your sign-in has expired — sign in again"));
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(Commands, RedeemedButTheFollowingReadFails) {
    sign_in();
    m_gate->set_reply("/me", identity::test::reply(503, "busy", "text/plain"));
    EXPECT_EQ(redeem_at(m_gate.url(), "demo"), std::unexpected("the gate returned HTTP 503"));
    EXPECT_TRUE(m_gate->invite_code_used("demo"));
    EXPECT_TRUE(m_gate->player(ann.discord_id)->has_invite);
}

TEST_F(Commands, UnreachableGate) {
    sign_in();
    auto result = redeem_at(identity::test::closed_gate_url(), "demo");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().starts_with("could not reach the gate: "))
        << result.error().text();
    EXPECT_EQ(saved(), m_gate.token);
}

TEST_F(Commands, ChangeNameSendsTheTrimmedName) {
    sign_in();
    auto info = rename_at(m_gate.url() + "/", "\u2003 Ann  B \n");
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->dump(),
              R"({"discordId":"4242","name":"Ann  B","tag":"0007","hasInvite":false})");
    EXPECT_EQ(m_gate->requests_to("/me/name").at(0).body, R"({"name":"Ann  B"})");
    EXPECT_EQ(m_gate->player(ann.discord_id)->name, "Ann  B");
}

TEST_F(Commands, ChangeNameLocalRuleBeforeSessionAndRequest) {
    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {"  ab  ", "the name must be 3-16 characters"},
        {"Ann.B", "the name may only contain letters, digits, spaces, _ and -"},
        {"Ren\u00e9e", "the name may only contain letters, digits, spaces, _ and -"},
        {"", "the name must be 3-16 characters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rename_at(m_gate.url(), c.name), std::unexpected(c.error)) << c.name;
    EXPECT_EQ(rename_at(m_gate.url(), "  Abc  "), std::unexpected(not_signed_in));
    EXPECT_TRUE(m_gate->requests().empty());
}

TEST_F(Commands, ChangeNameRefusedByTheGate) {
    sign_in();
    m_gate->set_refused_names({"Taken"});
    auto refused = rename_at(m_gate.url(), "taken");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().text().starts_with("the gate returned HTTP"))
        << refused.error().text();

    // One change per period: the second answer carries the wait.
    m_gate->set_name_change_period(std::chrono::seconds(90));
    ASSERT_THAT(rename_at(m_gate.url(), "Annie"), IsOk());
    auto limited = rename_at(m_gate.url(), "Anna");
    ASSERT_FALSE(limited.has_value());
    EXPECT_TRUE(limited.error().text().ends_with(" — try again in 1 min."))
        << limited.error().text();
    EXPECT_EQ(m_gate->player(ann.discord_id)->name, "Annie");
}

} // namespace
} // namespace lumbrin::lib
