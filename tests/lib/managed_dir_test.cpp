#include "lib/managed_dir.hpp"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "lumbrin/config.hpp"

namespace lumbrin::lib {
namespace {

using test::IsOk;

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(ManagedDir, UsesXdgDataHomeAndCreatesTheDirectoryWithItsParents) {
    TempDir temp;
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "a" / "b").string());
    auto dir = managed_dir();
    ASSERT_THAT(dir, IsOk());
    EXPECT_EQ(*dir, temp.path() / "a" / "b" / std::string(config::bundle_identifier));
    EXPECT_TRUE(fs::is_directory(*dir));
    // An existing directory is fine.
    EXPECT_EQ(managed_dir(), dir);
}

TEST(ManagedDir, FallsBackToLocalShareUnderHome) {
    TempDir temp;
    ScopedEnv home("HOME", temp.path().string());
    for (std::optional<std::string> data :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/dir")}) {
        ScopedEnv xdg("XDG_DATA_HOME", data);
        auto dir = managed_dir();
        ASSERT_THAT(dir, IsOk());
        EXPECT_EQ(*dir, temp.path() / ".local" / "share" / std::string(config::bundle_identifier));
    }
}

TEST(ManagedDir, ReportsTheSystemErrorWhenTheDirectoryCannotBeMade) {
    TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "file").string());
    auto dir = managed_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "Not a directory");
}

} // namespace
} // namespace lumbrin::lib
