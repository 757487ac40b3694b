// Where the data folder lives on Linux: the freedesktop base-directory rules, which the test
// build follows as the shipped launcher does, under its own folder's name.
#include "lib/managed_dir.hpp"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "lumbrin/config.hpp"

namespace lumbrin::lib {
namespace {

using test::IsOk;
using test::ScopedEnv;
using test::TempDir;

const std::string test_folder = std::string(config::bundle_identifier) + ".tests";

TEST(ManagedDirOnLinux, UsesXdgDataHome) {
    TempDir temp;
    ScopedEnv own("LUMBRIN_TEST_DATA_HOME", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "a" / "b").string());
    auto dir = managed_dir();
    ASSERT_THAT(dir, IsOk());
    EXPECT_EQ(*dir, temp.path() / "a" / "b" / test_folder);
}

TEST(ManagedDirOnLinux, FallsBackToLocalShareUnderHome) {
    TempDir temp;
    ScopedEnv home("HOME", temp.path().string());
    for (std::optional<std::string> data :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/dir")}) {
        // Only an absolute folder counts, for either variable.
        ScopedEnv own("LUMBRIN_TEST_DATA_HOME", data);
        ScopedEnv xdg("XDG_DATA_HOME", data);
        auto dir = managed_dir();
        ASSERT_THAT(dir, IsOk());
        EXPECT_EQ(*dir, temp.path() / ".local" / "share" / test_folder);
    }
}

} // namespace
} // namespace lumbrin::lib
