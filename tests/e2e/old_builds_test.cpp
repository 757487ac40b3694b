// The old-build commands of the command line, after two real updates from the local gate have
// left the first build behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "support/matchers.hpp"

namespace lumbrin::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Installs 1.0.0 and then 1.1.0 through the gate, and follows the replaced build from listing to
// removal. Both the update and the two listings must leave its directory in place; only
// remove-old-builds deletes it, and the installed 1.1.0 must still count as up to date afterwards.
// The steps build on each other, so none can be moved.
TEST(OldBuilds, TheBuildAnUpdateReplacedIsListedAndRemovedOnRequestOnly) {
    World world;
    world.gate().add_player({"200000000000000003", "Old Builds", "0003", true, {}});
    // The session is saved directly, so the updates run signed in without a sign_in command.
    save_session(world.gate().create_session("200000000000000003"));
    ASSERT_EQ(world.run({"update"}).status, 0);
    // The only build is the installed one, which is never listed as old.
    EXPECT_EQ(world.run({"old-builds"}).out, "No old builds.\n");

    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_THAT(devgate::write_sample_build(zip), test::IsOk());
    ASSERT_THAT(world.gate().add_build("1.1.0", zip), test::IsOk());
    auto updated = world.run({"update"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    // The update itself removed nothing.
    ASSERT_TRUE(fs::is_directory(world.managed() / "versions/1.0.0/Lumbrin.app"));

    auto listed = world.run({"old-builds", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto answer = parse_json(listed.out);
    ASSERT_EQ(answer["builds"].size(), 1u) << listed.out;
    EXPECT_EQ(answer["builds"][0]["version"], "1.0.0");
    EXPECT_GT(answer["builds"][0]["bytes"].get<std::uint64_t>(), 0u);
    // With a single old build, the total must equal that build's own size.
    EXPECT_EQ(answer["bytes"], answer["builds"][0]["bytes"]);

    auto friendly = world.run({"old-builds"});
    ASSERT_EQ(friendly.status, 0) << friendly.err;
    EXPECT_THAT(friendly.out, StartsWith("  1.0.0  "));
    EXPECT_THAT(friendly.out, HasSubstr("\nOld builds use "));
    EXPECT_THAT(friendly.out, HasSubstr(" (run: remove-old-builds)\n"));
    EXPECT_TRUE(fs::exists(world.managed() / "versions/1.0.0"));

    auto removed = world.run({"remove-old-builds"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_THAT(removed.out, StartsWith("Removed 1.0.0 ("));
    EXPECT_THAT(removed.out, HasSubstr("\nFreed "));
    EXPECT_FALSE(fs::exists(world.managed() / "versions/1.0.0"));
    EXPECT_EQ(parse_json(world.invoke("get_status").out)["status"], "upToDate");
    EXPECT_EQ(world.run({"old-builds"}).out, "No old builds.\n");
    // Removing again with nothing left gives the same plain answer as listing.
    EXPECT_EQ(world.run({"remove-old-builds"}).out, "No old builds.\n");
}

} // namespace
} // namespace lumbrin::e2e
