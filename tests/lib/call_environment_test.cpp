// The call environment against the real credential store (the suite's private Secret
// Service) and the local gate.
#include "lib/call_environment.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keychain/keychain.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;
using test::IsOk;

class CallEnvironmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_THAT(keychain::clear_session(), IsOk());
        gate = test::start_gate();
        url.set(gate->url());
    }
    void TearDown() override { (void)keychain::clear_session(); }

    fs::path folder() {
        CallEnvironment env(events);
        auto made = env.data_folder();
        EXPECT_TRUE(made.has_value()) << made.error();
        return made.value_or(fs::path());
    }

    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    test::ScopedEnv url{"LUMBRIN_GATE_URL", std::nullopt};
    std::unique_ptr<devgate::DevGate> gate;
    test::NoEvents events;
};

// "kind:value" of a credential, or the error's line prefixed with "error:".
std::string described(const std::expected<gate::DownloadCredential, CommandError>& credential) {
    if (!credential) {
        const bool not_signed_in = credential.error().kind() == CommandError::Kind::NotSignedIn;
        return std::string(not_signed_in ? "not signed in: " : "error: ") +
               credential.error().text();
    }
    const bool session = credential->kind() == gate::DownloadCredential::Kind::Session;
    return std::string(session ? "session:" : "invite key:") + credential->value();
}

TEST_F(CallEnvironmentTest, TheCredentialIsTheSessionElseTheInviteKey) {
    const struct {
        const char* name;
        std::optional<std::string> session;
        std::optional<std::string> invite_key_file;
        std::string expected;
    } cases[] = {
        {"session only", "token-1", std::nullopt, "session:token-1"},
        {"session beside an invite key", "token-1", "KEY-1\n", "session:token-1"},
        {"invite key only, trimmed", std::nullopt, " \tKEY-1\r\n", "invite key:KEY-1"},
        {"a blank invite key", std::nullopt, " \n",
         "not signed in: " + std::string("sign in with Discord before "
                                         "downloading the game")},
        {"neither", std::nullopt, std::nullopt,
         "not signed in: sign in with Discord before downloading the game"},
    };
    const auto key_file = folder() / "invite_key";
    for (const auto& c : cases) {
        ASSERT_THAT(c.session ? keychain::store_session(*c.session) : keychain::clear_session(),
                    IsOk());
        fs::remove(key_file);
        if (c.invite_key_file)
            test::write_file(key_file, *c.invite_key_file);
        CallEnvironment env(events);
        EXPECT_EQ(described(env.download_credential()), c.expected) << c.name;
    }
    EXPECT_TRUE(gate->requests().empty());
}

// Once chosen, a call keeps its credential; the next call chooses again.
TEST_F(CallEnvironmentTest, TheCredentialIsChosenOncePerCall) {
    test::write_file(folder() / "invite_key", "KEY-1\n");
    CallEnvironment first(events);
    EXPECT_EQ(described(first.download_credential()), "invite key:KEY-1");
    ASSERT_THAT(keychain::store_session("token-2"), IsOk());
    EXPECT_EQ(described(first.download_credential()), "invite key:KEY-1");
    CallEnvironment second(events);
    EXPECT_EQ(described(second.download_credential()), "session:token-2");
}

// A store that cannot be read is the store's own line, not a missing sign-in, even with an
// invite key at hand. Runs in a fresh copy of the test program, with no fixture, so that no
// connection to the store exists yet.
TEST(CallEnvironmentDeathTest, AnUnreadableStoreAnswersItsOwnLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::TempDir temp;
            test::ScopedEnv data("LUMBRIN_TEST_DATA_HOME", temp.path().string());
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrin-bus", 1);
            test::NoEvents events;
            CallEnvironment env(events);
            test::write_file(env.data_folder().value() / "invite_key", "KEY-1\n");
            const auto& credential = env.download_credential();
            auto store = keychain::load_session();
            const bool same_line = !store && !credential &&
                                   credential.error().kind() == CommandError::Kind::Failed &&
                                   credential.error().text() == store.error().text();
            std::_Exit(same_line ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CallEnvironmentTest, TheManifestIsFetchedAtMostOncePerCall) {
    {
        CallEnvironment env(events);
        const auto& manifest = env.manifest();
        ASSERT_THAT(manifest, IsOk());
        EXPECT_EQ(manifest->version, gate->current_build().version);
        // Judging the installed build asks for the manifest again.
        EXPECT_EQ(env.build_state(), BuildState::NotInstalled);
        EXPECT_EQ(&env.manifest(), &manifest);
    }
    EXPECT_EQ(gate->requests_to("/manifest").size(), 1u);

    // A failed fetch is the call's answer too: it is not tried again within the call.
    gate->set_reply("/manifest", test::reply(503, "busy", "text/plain"));
    {
        CallEnvironment env(events);
        ASSERT_FALSE(env.manifest().has_value());
        EXPECT_EQ(env.manifest().error().text(), "gate returned HTTP 503");
        // Without a manifest the installed build cannot be judged.
        EXPECT_EQ(env.build_state(), std::nullopt);
        EXPECT_FALSE(env.manifest().has_value());
    }
    EXPECT_EQ(gate->requests_to("/manifest").size(), 2u);

    // Nothing is kept from one call to the next.
    gate->clear_reply("/manifest");
    CallEnvironment next(events);
    EXPECT_THAT(next.manifest(), IsOk());
    EXPECT_EQ(gate->requests_to("/manifest").size(), 3u);
}

// The gate's address is read once: a call already running keeps the gate it started with.
TEST_F(CallEnvironmentTest, TheGateAddressIsReadOncePerCall) {
    CallEnvironment env(events);
    EXPECT_EQ(env.gate_url(), gate->url());
    url.set("http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(env.gate_url(), gate->url());
    EXPECT_THAT(env.manifest(), IsOk());
    CallEnvironment next(events);
    EXPECT_NE(next.gate_url(), gate->url());
}

} // namespace
} // namespace lumbrin::lib
