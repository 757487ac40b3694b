// The rollback record, read and written where the launcher keeps it; the real updates that write
// it are in rollback_linux_test.cpp (Linux's probe) and rollback_swap_macos_test.cpp (the Mac's
// bundle swap).
#include <gtest/gtest.h>

#include "updater/rollback.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using rollback::Record;

TEST(RollbackRecord, AMissingOrDamagedRecordIsNone) {
    TempDir dir;
    EXPECT_EQ(rollback::read_record(dir.path()), std::nullopt);
    write_file(dir / "record.json", "{\"state\":\"pending\"}");
    EXPECT_EQ(rollback::read_record(dir.path()), std::nullopt);
    write_file(dir / "record.json", "not json");
    EXPECT_EQ(rollback::read_record(dir.path()), std::nullopt);
}

TEST(RollbackRecord, OnlyTheLauncherAwaitedReportsItsStart) {
    TempDir dir;
    Record record{.previous_version = "0.3.1", .next_version = "0.3.2"};
    ASSERT_TRUE(rollback::write_record(dir.path(), record));
    rollback::report_started(dir.path(), "0.3.1");
    EXPECT_FALSE(fs::exists(dir / "started"));
    rollback::report_started(dir.path(), "0.3.2");
    EXPECT_TRUE(fs::exists(dir / "started"));

    fs::remove(dir / "started");
    record.state = Record::State::Started;
    ASSERT_TRUE(rollback::write_record(dir.path(), record));
    rollback::report_started(dir.path(), "0.3.2");
    EXPECT_FALSE(fs::exists(dir / "started"));
}

} // namespace
} // namespace lumbrin::updater
