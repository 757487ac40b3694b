#include "lib/session.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "keychain/keychain.hpp"

namespace lumbrin::lib {
namespace {

// The page learns that the sign-in expired whether or not the saved session could be deleted.
// Runs in a fresh copy of the test program so that no connection to the store exists yet.
TEST(SessionDeathTest, ExpiredTextEvenWhenTheStoreCannotBeReached) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrin-bus", 1);
            auto cleared = keychain::clear_session();
            const bool store_down =
                !cleared && cleared.error().kind() == keychain::KeychainError::Kind::Unavailable;
            const bool text_kept =
                identity_failure(identity::IdentityError::session_expired()).error() ==
                "your sign-in has expired — sign in again";
            std::_Exit(store_down && text_kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Only an expired session is forgotten; every other failure keeps it.
TEST(Session, OnlyAnExpiredSessionIsForgotten) {
    ASSERT_TRUE(keychain::store_session("token-1").has_value());
    for (const auto& error : {identity::IdentityError::gate_message("name taken"),
                              identity::IdentityError::unreachable("Connection refused"),
                              identity::IdentityError::bad_reply()}) {
        EXPECT_EQ(identity_failure(error).error(), error.text());
        EXPECT_EQ(saved_session(), (std::expected<std::string, CommandError>("token-1")));
    }
    EXPECT_EQ(identity_failure(identity::IdentityError::session_expired()).error(),
              "your sign-in has expired — sign in again");
    EXPECT_EQ(saved_session(),
              std::unexpected(CommandError::not_signed_in("sign in with Discord first")));
}

} // namespace
} // namespace lumbrin::lib
