#include "keychain/keychain_error.hpp"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace lumbrin::keychain {
namespace {

// Every kind renders to its one line; the texts are the ones the page has always shown.
TEST(KeychainError, EveryKindRendersItsFixedLine) {
    using Kind = KeychainError::Kind;
    const struct {
        Kind kind;
        std::string description;
        std::string text;
    } cases[] = {
        {Kind::Unavailable, "no Secret Service",
         "the OS credential store is unavailable: no Secret Service"},
        {Kind::Locked, "the keyring that holds the saved sign-in is locked",
         "the OS credential store is unavailable: the keyring that holds the saved sign-in is "
         "locked"},
        {Kind::ReadFailed, "the saved data is not valid UTF-8 text",
         "could not read the saved sign-in: the saved data is not valid UTF-8 text"},
        {Kind::EmptySession, "", "the gate returned an empty session"},
        {Kind::SaveFailed, "the session is not valid UTF-8 text",
         "could not save the sign-in: the session is not valid UTF-8 text"},
        {Kind::ClearFailed, "No such object", "could not clear the saved sign-in: No such object"},
    };
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(Kind::ClearFailed) + 1);
    for (const auto& c : cases) {
        const KeychainError error(c.kind, c.description);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_EQ(error.text(), c.text);
    }
}

} // namespace
} // namespace lumbrin::keychain
