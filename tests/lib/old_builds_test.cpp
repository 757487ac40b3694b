// The old-build commands as the page and the command line call them: their answers, and
// their place behind OpLock beside update and play.
#include "install/layout.hpp"
#include <chrono>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/store.hpp"
#include "install/tree_size.hpp"
#include "lib/commands.hpp"
#include "lib/locks.hpp"
#include "lib/managed_dir.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::IsOk;

class OldBuildCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto managed = managed_dir();
        ASSERT_THAT(managed, IsOk());
        dir = *managed;
    }

    // A build of `bytes` bytes in one file; its room on disk as the commands count it.
    std::uint64_t add_build(const std::string& tag, std::size_t bytes) {
        test::write_file(dir / "versions" / tag / "Lumbrin.app/Contents/MacOS/Lumbrin",
                         std::string(bytes, 'x'));
        auto size = install::tree_size(dir / "versions" / tag);
        EXPECT_THAT(size, IsOk());
        return size.value_or(0);
    }

    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    fs::path dir;
    test::NoEvents events;
};

TEST_F(OldBuildCommands, ListAndRemoveAnswerWhatTheyFoundAndDid) {
    auto empty = old_builds(events);
    ASSERT_THAT(empty, IsOk());
    EXPECT_EQ(empty->dump(), R"({"builds":[],"bytes":0})");

    auto first = add_build("1.0.0", 100000);
    auto second = add_build("1.1.0", 300000);
    add_build("1.2.0", 10);
    ASSERT_THAT(install::Layout(dir).write_record({"1.2.0", dir / "versions" / "1.2.0"}), IsOk());
    fs::create_directory_symlink(dir / "versions" / "1.2.0", dir / "versions" / "1.1.5");

    auto listed = old_builds(events);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(*listed, nlohmann::ordered_json::parse(
                           R"({"builds":[{"version":"1.0.0","bytes":)" + std::to_string(first) +
                           R"(},{"version":"1.1.0","bytes":)" + std::to_string(second) +
                           R"(}],"bytes":)" + std::to_string(first + second) + "}"));

    auto removed = remove_old_builds(events);
    ASSERT_THAT(removed, IsOk());
    EXPECT_EQ(
        *removed,
        nlohmann::ordered_json::parse(
            R"({"removed":[{"version":"1.0.0","bytes":)" + std::to_string(first) +
            R"(},{"version":"1.1.0","bytes":)" + std::to_string(second) +
            R"(}],"kept":[{"version":"1.1.5","bytes":0,"reason":"it is a symbolic link, not a build folder"}],"bytes":)" +
            std::to_string(first + second) + "}"));
    EXPECT_TRUE(fs::is_directory(dir / "versions" / "1.2.0" / "Lumbrin.app"));
    EXPECT_EQ(old_builds(events)->dump(), R"({"builds":[],"bytes":0})");
}

TEST_F(OldBuildCommands, WaitForTheOperationLockThatUpdateAndPlayHold) {
    add_build("1.0.0", 10);
    add_build("1.1.0", 10);
    ASSERT_THAT(install::Layout(dir).write_record({"1.1.0", dir / "versions" / "1.1.0"}), IsOk());
    std::future<CommandResult<nlohmann::ordered_json>> removal;
    {
        auto held = OpLock::wait(events);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        removal = std::async(std::launch::async, [this] { return remove_old_builds(events); });
        // An update holding the lock may be unpacking a build this would take for an old one.
        EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout);
        EXPECT_TRUE(fs::exists(dir / "versions" / "1.0.0"));
    }
    auto answer = removal.get();
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ((*answer)["removed"].size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "versions" / "1.0.0"));
}

} // namespace
} // namespace lumbrin::lib
