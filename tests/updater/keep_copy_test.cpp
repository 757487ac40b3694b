/*
 * Copies a launcher bundle with keep_copy and checks that the copy runs, keeps its framework link
 * as a link, and has nothing beside it; a missing source must fail and leave nothing behind.
 */
#include "updater/keep_copy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;

// A kept copy is whole or absent, links kept as links.
TEST(KeepCopy, AKeptCopyIsWhole) {
    TempDir dir;
    const auto target = dir / "Applications/Lumbrin Launcher.app";
    make_bundle(target, "0.3.1");
    const auto kept = dir / "managed/kept-0.3.1/Lumbrin Launcher.app";
    ASSERT_THAT(keep_copy(target, kept), IsOk());
    EXPECT_EQ(run_launcher(kept / "Contents/MacOS/lumbrin-launcher"), "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(fs::read_symlink(kept / "Contents/Frameworks/Kit.framework/Versions/Current"), "A");
    // An exact listing, so a partial copy or a temporary name left next to the bundle would fail
    // here.
    EXPECT_EQ(list_names(dir / "managed/kept-0.3.1"),
              std::vector<std::string>{"Lumbrin Launcher.app"});
    EXPECT_FALSE(keep_copy(dir / "missing", dir / "managed/kept-0.3.2/missing"));
    EXPECT_TRUE(list_names(dir / "managed/kept-0.3.2").empty());
}

} // namespace
} // namespace lumbrin::updater
