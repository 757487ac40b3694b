// The saved session in this platform's real credential store, through the launcher's own calls
// alone: the Secret Service of the test session on Linux (scripts/with-secret-service), the
// default keychain on a Mac (the macOS workflow makes a throw-away one). An item the launcher
// made is the one it reads: no other program's item is involved, so the Mac asks nobody.
#include "keychain/keychain.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace lumbrin::keychain {
namespace {

using test::IsOk;

class SessionStore : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_THAT(clear_session(), IsOk())
            << "the credential store cannot be used here (on Linux, run the suite through "
               "scripts/with-secret-service)";
    }
    void TearDown() override { (void)clear_session(); }
};

TEST_F(SessionStore, KeepsEachTokenByteForByteUntilReplacedOrCleared) {
    auto none = load_session();
    ASSERT_THAT(none, IsOk());
    EXPECT_EQ(*none, std::nullopt);

    const std::vector<std::string> tokens = {
        "abc.def-ghi_jkl", "  leading and trailing spaces  ", "tab\tinside and\nnewline",
        "ünïcødé ✓ 鍵",    std::string(8192, 'x') + "end",
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 40));
        ASSERT_THAT(store_session(token), IsOk());
        auto loaded = load_session();
        ASSERT_THAT(loaded, IsOk());
        EXPECT_EQ(*loaded, token);
    }

    ASSERT_THAT(clear_session(), IsOk());
    auto cleared = load_session();
    ASSERT_THAT(cleared, IsOk());
    EXPECT_EQ(*cleared, std::nullopt);
    EXPECT_THAT(clear_session(), IsOk()) << "clearing nothing succeeds";
}

} // namespace
} // namespace lumbrin::keychain
