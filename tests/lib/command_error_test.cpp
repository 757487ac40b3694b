/*
 * Checks how failures from different layers become a CommandError with a kind and a line of text.
 * One test feeds a table of factory results, lower-layer errors and plain strings through the
 * conversions and compares both parts. The other sends a cancelled installation through TRY and
 * checks that the caller can still tell it from an ordinary failure.
 */
#include "lib/command_error.hpp"

#include <gtest/gtest.h>

#include "disk/install_error.hpp"
#include "gate/gate_error.hpp"
#include "lib/commands.hpp"
#include "result/try.hpp"

namespace lumbrin::lib {
namespace {

using Kind = CommandError::Kind;

TEST(CommandError, EachFailureKeepsItsKindAndItsLine) {
    const struct {
        // Each row copy-initialises this member, so the rows that hold another type compile only
        // while CommandError converts from it implicitly. The bare literal needs a direct
        // conversion, because going through std::string would take two user-defined steps.
        CommandError error;
        Kind kind;
        std::string text;
    } cases[] = {
        {CommandError::cancelled(), Kind::Cancelled, "update cancelled"},
        {disk::InstallError::cancelled(), Kind::Cancelled, "update cancelled"},
        {disk::InstallError::io("disk on fire"), Kind::Failed, "io error: disk on fire"},
        {gate::GateError::http_status(503), Kind::Failed, "gate returned HTTP 503"},
        {CommandError::busy("a sign-in is already running — finish it in your browser"), Kind::Busy,
         "a sign-in is already running — finish it in your browser"},
        {CommandError::not_signed_in("sign in with Discord before downloading the game"),
         Kind::NotSignedIn, "sign in with Discord before downloading the game"},
        {CommandError::damaged("the installed build failed validation — press Update to repair it"),
         Kind::Damaged, "the installed build failed validation — press Update to repair it"},
        {std::string("no version installed"), Kind::Failed, "no version installed"},
        {"enter your invite code", Kind::Failed, "enter your invite code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.text(), c.text);
    }
}

CommandResult<int> stopped_installation() {
    // Already holds an error, so TRY leaves the function with it converted to the CommandError of
    // the return type.
    disk::Result<int> installed = std::unexpected(disk::InstallError::cancelled());
    return TRY(installed);
}

// A stop that the installer reports reaches the command's caller as a kind, not only as text.
TEST(CommandError, TryPassesACancelledInstallationUpAsCancelled) {
    auto result = stopped_installation();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Cancelled);
    EXPECT_EQ(result.error(), CommandError::cancelled());
}

} // namespace
} // namespace lumbrin::lib
