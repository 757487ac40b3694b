// The test build's data folder: "<bundle identifier>.tests", so that the suites never touch a
// player's data, in the folder LUMBRIN_TEST_DATA_HOME names (each test its own).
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

const std::string test_folder = std::string(config::bundle_identifier) + ".tests";

TEST(ManagedDir, IsTheTestBuildsOwnFolderMadeWithItsParents) {
    TempDir temp;
    ScopedEnv data("LUMBRIN_TEST_DATA_HOME", (temp.path() / "a" / "b").string());
    auto dir = managed_dir();
    ASSERT_THAT(dir, IsOk());
    EXPECT_EQ(*dir, temp.path() / "a" / "b" / test_folder);
    EXPECT_NE(dir->filename(), std::string(config::bundle_identifier));
    EXPECT_TRUE(fs::is_directory(*dir));
    // An existing directory is fine.
    EXPECT_EQ(managed_dir(), dir);
}

TEST(ManagedDir, ReportsTheSystemErrorWhenTheDirectoryCannotBeMade) {
    TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    ScopedEnv data("LUMBRIN_TEST_DATA_HOME", (temp.path() / "file").string());
    auto dir = managed_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "Not a directory");
}

} // namespace
} // namespace lumbrin::lib
