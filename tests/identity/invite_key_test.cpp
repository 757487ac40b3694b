/*
 * Tests how an old invite code is read from a file and redeemed at the gate once. The migration
 * tests run against a real local gate and look at four things afterwards: the returned player,
 * what was written to standard error, the marker file and the requests the gate recorded. The
 * marker is what stops a second attempt: it appears after a success, a refusal or when there is
 * nothing to redeem, but not when the gate could not be reached.
 */
#include <gtest/gtest.h>

#include "identity/fixture.hpp"
#include "identity/invite_key.hpp"
#include "keychain/keychain.hpp"

namespace lumbrin::identity {
namespace {

using test::ann;
using test::Gate;
using test::read_file;
using test::start_gate;
using test::TempDir;
using test::write_file;

namespace fs = std::filesystem;

// Trimming covers Unicode white space as well as ASCII: the no-break space and U+2028 around "CODE
// 1" go, while the space inside it stays. A file with nothing left after trimming reads the same
// as no file.
TEST(ReadInviteKey, WhatCountsAsALegacyCode) {
    const struct {
        std::optional<std::string> content; // nothing: no file
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},         {" \r\n\t\u3000", std::nullopt},
        {"CODE-1", "CODE-1"},         {"  CODE-1\r\n", "CODE-1"}, {"\u00a0CODE 1\u2028", "CODE 1"},
        {"CODE\xFF", std::nullopt}, // not UTF-8
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps the "no file" row from finding another row's file.
        TempDir dir;
        if (c.content)
            write_file(dir.path() / "invite_key", *c.content);
        EXPECT_EQ(read_invite_key(dir.path()), c.expected) << c.content.value_or("(no file)");
    }
    TempDir dir;
    // A directory under the file's name reads as no code instead of raising an error.
    fs::create_directory(dir.path() / "invite_key");
    EXPECT_EQ(read_invite_key(dir.path()), std::nullopt);
}

TEST(MarkMigrated, CreatesOrEmptiesTheMarker) {
    TempDir dir;
    mark_migrated(dir.path());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "invite_key_migrated"));
    // Old content must be emptied, not kept: the size check below expects 0 bytes.
    write_file(dir.path() / "invite_key_migrated", "left over");
    mark_migrated(dir.path());
    EXPECT_EQ(fs::file_size(dir.path() / "invite_key_migrated"), 0u);
    // A directory that does not exist: ignored.
    mark_migrated(dir.path() / "missing");
}

// GoogleTest builds a new fixture object for each test, so the directory, the marker and the
// gate's request log start empty every time.
class Migration : public ::testing::Test {
  protected:
    void SetUp() override { m_gate = start_gate(); }

    fs::path marker() const { return m_dir.path() / "invite_key_migrated"; }
    fs::path legacy() const { return m_dir.path() / "invite_key"; }
    records::GatePlayer player(bool has_invite = false) const {
        return {ann.discord_id, ann.name, ann.tag, has_invite};
    }
    // Runs the migration, keeping what it wrote to standard error.
    records::GatePlayer migrate(std::string_view base, records::GatePlayer who,
                                std::string& diagnostics) {
        ::testing::internal::CaptureStderr();
        // The capture has to be closed by GetCapturedStderr before another can begin, so both stay
        // together in this helper.
        records::GatePlayer result =
            migrate_legacy_invite_key(m_dir.path(), base, m_gate.token, who);
        diagnostics = ::testing::internal::GetCapturedStderr();
        return result;
    }

    TempDir m_dir;
    Gate m_gate;
};

TEST_F(Migration, NothingToDoFinishesWithoutARequest) {
    const struct {
        std::string label;
        std::optional<std::string> legacy;
        bool has_invite;
    } cases[] = {
        {"player already has an invite", "demo\n", true},
        {"blank legacy file", " \n\t", false},
        {"no legacy file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The fixture's directory is not used here: a marker left by one row would end the next
        // before its own case was reached.
        TempDir dir;
        if (c.legacy)
            write_file(dir.path() / "invite_key", *c.legacy);
        ::testing::internal::CaptureStderr();
        auto result =
            migrate_legacy_invite_key(dir.path(), m_gate.url(), m_gate.token, player(c.has_invite));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
        EXPECT_EQ(result, player(c.has_invite)) << c.label;
        EXPECT_TRUE(fs::exists(dir.path() / "invite_key_migrated")) << c.label;
        if (c.legacy) { // never changed by the migration
            EXPECT_EQ(read_file(dir.path() / "invite_key"), *c.legacy) << c.label;
        }
    }
    EXPECT_TRUE(m_gate->requests().empty());
    // The gate accepts "demo" without it being added first, as the redeeming test shows, so an
    // unwanted redemption would be visible here.
    EXPECT_FALSE(m_gate->invite_code_used("demo"));
}

// Only the marker's existence counts; a directory of that name works as well as a file. The legacy
// file holds a redeemable code throughout, so nothing but the marker can hold the request back.
TEST_F(Migration, MarkerPresentMeansNoRequestWhateverTheFile) {
    write_file(legacy(), "demo\n");
    for (bool as_directory : {false, true}) {
        // The second round needs the first round's file gone before it can create a directory
        // there; on the first round there is nothing to remove, which is not an error.
        fs::remove_all(marker());
        if (as_directory)
            fs::create_directory(marker());
        else
            write_file(marker(), "");
        EXPECT_EQ(plan_invite_migration(m_dir.path(), false), std::nullopt);
        std::string diagnostics;
        EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player());
        EXPECT_EQ(diagnostics, "");
    }
    EXPECT_TRUE(m_gate->requests().empty());
}

TEST_F(Migration, RedeemsTheTrimmedCodeOnce) {
    write_file(legacy(), "  demo\r\n");
    // Planning returns the trimmed code, and the file keeps its original bytes, as the later read
    // shows.
    EXPECT_EQ(plan_invite_migration(m_dir.path(), false), "demo");
    EXPECT_FALSE(fs::exists(marker())); // planning alone does not finish it
    std::string diagnostics;
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player(true));
    EXPECT_EQ(diagnostics, "");
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(read_file(legacy()), "  demo\r\n");
    const auto sent = m_gate->requests_to("/invite/redeem");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"code":"demo"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + m_gate.token);
    EXPECT_TRUE(m_gate->player(ann.discord_id)->has_invite);

    // The caller again passes a player without an invite and gets that same player back: with the
    // marker present the gate is not asked, so the invite it already recorded does not show in the
    // result.
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player());
    EXPECT_EQ(m_gate->requests_to("/invite/redeem").size(), 1u);
}

TEST_F(Migration, UnreachableGateDefersWithoutMarker) {
    write_file(legacy(), "demo");
    const std::string closed = test::closed_gate_url();
    std::string diagnostics;
    EXPECT_EQ(migrate(closed, player(), diagnostics), player());
    const std::string prefix = "invite key migration deferred: ";
    EXPECT_TRUE(diagnostics.starts_with(prefix)) << diagnostics;
    // The client's own text, not the page text around it, on one line.
    EXPECT_EQ(diagnostics.find("could not reach the gate"), std::string::npos) << diagnostics;
    // The extra 1 is the final newline, so a larger size means there is some detail after the
    // prefix.
    EXPECT_GT(diagnostics.size(), prefix.size() + 1);
    EXPECT_TRUE(diagnostics.ends_with("\n"));
    // The first newline being the last character proves the message is a single line.
    EXPECT_EQ(diagnostics.find('\n'), diagnostics.size() - 1);
    EXPECT_FALSE(fs::exists(marker()));

    // The next run, with the gate back, redeems it.
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player(true));
    EXPECT_TRUE(fs::exists(marker()));
}

// A refusal is final, unlike an unreachable gate: the marker is written although nothing was
// redeemed, so the second run sends no request and the count stays at 1.
TEST_F(Migration, RefusedCodeIsTriedOnlyOnce) {
    write_file(legacy(), "OLD-KEY\n");
    m_gate->set_reply("/invite/redeem",
                      test::reply(400, R"({"error":"that invite code is not valid"})"));
    std::string diagnostics;
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player());
    EXPECT_EQ(diagnostics, "invite key migration failed: that invite code is not valid\n");
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player());
    EXPECT_EQ(m_gate->requests_to("/invite/redeem").size(), 1u);
}

TEST_F(Migration, ExpiredSessionFinishesButKeepsTheSavedSession) {
    // Saved beforehand so the end of the test can tell whether the 401 made the migration clear
    // it.
    ASSERT_TRUE(keychain::store_session(m_gate.token).has_value());
    write_file(legacy(), "demo");
    m_gate->expire_session(m_gate.token);
    std::string diagnostics;
    // An expired session ends the migration like a refusal: it is reported, the marker is written
    // and the player comes back unchanged.
    EXPECT_EQ(migrate(m_gate.url(), player(), diagnostics), player());
    EXPECT_EQ(diagnostics,
              "invite key migration failed: your sign-in has expired — sign in again\n");
    EXPECT_TRUE(fs::exists(marker()));
    auto session = keychain::load_session();
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(*session, m_gate.token);
    (void)keychain::clear_session();
}

} // namespace
} // namespace lumbrin::identity
