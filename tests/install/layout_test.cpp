#include "install/layout.hpp"

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::install {
namespace {

namespace fs = std::filesystem;
using lumbrin::test::IsOk;

// Players' folders have this shape from earlier launchers: a path that moves here is one the
// launcher no longer finds there.
TEST(Layout, NamesTheManagedFolderAsPlayersFoldersHoldIt) {
    const Layout layout("/data/Lumbrin");
    struct Case {
        fs::path path;
        const char* expected;
    } cases[] = {
        {layout.record(), "/data/Lumbrin/current.json"},
        {layout.versions(), "/data/Lumbrin/versions"},
        {layout.build("1.2.0"), "/data/Lumbrin/versions/1.2.0"},
        {layout.staging(), "/data/Lumbrin/tmp"},
        {layout.archives(), "/data/Lumbrin/archives"},
        {layout.index("v1.2"), "/data/Lumbrin/indexes/v1.2.index"},
        {layout.operation_lock(), "/data/Lumbrin/operation.lock"},
        {fs::path(Layout::archive_name("1.2.0")), "Lumbrin-1.2.0.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, fs::path(c.expected));
}

TEST(Layout, TheRecordIsThereWhateverStandsInItsPlace) {
    test::TempDir dir;
    const Layout layout(dir.path());
    EXPECT_EQ(layout.record_exists(), false);

    // Unreadable as a record, yet there: a caller that removes builds must not take it for none.
    fs::create_symlink("nowhere", layout.record());
    EXPECT_EQ(layout.record_exists(), true);
    EXPECT_EQ(layout.read_record(), std::nullopt);

    fs::remove(layout.record());
    ASSERT_THAT(layout.write_record({"1.2.0", layout.build("1.2.0")}), IsOk());
    EXPECT_EQ(layout.record_exists(), true);
    EXPECT_EQ(layout.read_record(), (CurrentInstall{"1.2.0", layout.build("1.2.0")}));
}

} // namespace
} // namespace lumbrin::install
