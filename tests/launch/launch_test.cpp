#include "launch/launch.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::launch {
namespace {

namespace fs = std::filesystem;

using test::IsOk;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr auto exec_perms = fs::perms::owner_all | fs::perms::group_read;
constexpr auto plain_perms = fs::perms::owner_read | fs::perms::owner_write;

TEST(ResolveMacBinary, FindsTheExecutableByFileSystemRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, fs::perms>> files; // relative to the build dir
        std::vector<std::string> dirs;
        std::optional<std::string> expected; // relative; nullopt: BinaryNotFound
    } cases[] = {
        {"bundle at the top",
         {{"Lumbrin.app/Contents/MacOS/Lumbrin", exec_perms}},
         {},
         "Lumbrin.app/Contents/MacOS/Lumbrin"},
        {"named binary need not be executable",
         {{"Lumbrin.app/Contents/MacOS/Lumbrin", plain_perms},
          {"Lumbrin.app/Contents/MacOS/helper", exec_perms}},
         {},
         "Lumbrin.app/Contents/MacOS/Lumbrin"},
        {"bundle one level down, first sub-directory in byte order wins",
         {{"b/Lumbrin.app/Contents/MacOS/Lumbrin", exec_perms},
          {"B/Lumbrin.app/Contents/MacOS/Lumbrin", exec_perms},
          {"a/Lumbrin.app/Contents/MacOS/Lumbrin", exec_perms}},
         {"A"},
         "B/Lumbrin.app/Contents/MacOS/Lumbrin"},
        {"archiver junk skipped, prefixed name taken",
         {{"Lumbrin.app/Contents/MacOS/._Lumbrin", exec_perms},
          {"Lumbrin.app/Contents/MacOS/LumbrinGame", plain_perms},
          {"Lumbrin.app/Contents/MacOS/other", exec_perms}},
         {},
         "Lumbrin.app/Contents/MacOS/LumbrinGame"},
        {"the one executable file",
         {{"Lumbrin.app/Contents/MacOS/game", exec_perms},
          {"Lumbrin.app/Contents/MacOS/notes.txt", plain_perms}},
         {"Lumbrin.app/Contents/MacOS/Lumbrin"}, // a directory, not the binary
         "Lumbrin.app/Contents/MacOS/game"},
        {"two executables, neither prefixed",
         {{"Lumbrin.app/Contents/MacOS/game", exec_perms},
          {"Lumbrin.app/Contents/MacOS/tool", exec_perms}},
         {},
         std::nullopt},
        {"no executable at all",
         {{"Lumbrin.app/Contents/MacOS/notes.txt", plain_perms}},
         {},
         std::nullopt},
        {"bundle without Contents/MacOS", {}, {"Lumbrin.app/Contents"}, std::nullopt},
        {"no bundle", {{"other/readme", plain_perms}}, {"x/y/Lumbrin.app"}, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir temp;
        auto build = temp.path() / "versions" / "1.4.0";
        fs::create_directories(build);
        for (const auto& [file, perms] : c.files)
            write_file(build / file, "x", perms);
        for (const auto& dir : c.dirs)
            fs::create_directories(build / dir);
        auto result = resolve_game_executable(build);
        if (c.expected) {
            ASSERT_THAT(result, IsOk()) << c.name;
            EXPECT_EQ(*result, build / *c.expected) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name << ": " << *result;
            EXPECT_EQ(result.error().kind(), LaunchError::Kind::BinaryNotFound);
            EXPECT_EQ(result.error().text(), "game binary not found under " + build.string() +
                                                 ": expected Lumbrin.app/Contents/MacOS/<binary>")
                << c.name;
        }
    }
}

TEST(ReadDirs, SortsSubDirectoriesByBytesAndFollowsLinks) {
    TempDir temp;
    for (const char* name : {"b", "B", "a", "\xC3\xA9", "Z", "a.b", "a-b"})
        fs::create_directories(temp.path() / name);
    write_file(temp.path() / "file", "x", plain_perms);
    fs::create_directory_symlink(temp.path() / "b", temp.path() / "link");
    fs::create_symlink(temp.path() / "file", temp.path() / "filelink");

    std::vector<std::string> names;
    for (const auto& dir : read_dirs(temp.path()))
        names.push_back(dir.filename().string());
    EXPECT_EQ(names,
              (std::vector<std::string>{"B", "Z", "a", "a-b", "a.b", "b", "link", "\xC3\xA9"}));
    EXPECT_TRUE(read_dirs(temp.path() / "missing").empty());
    EXPECT_TRUE(read_dirs(temp.path() / "file").empty());
}

TEST(FindAppBundle, TakesTheFirstEntryHoldingTheBundle) {
    TempDir temp;
    fs::create_directories(temp.path() / "b" / "Lumbrin.app");
    fs::create_directories(temp.path() / "c" / "Lumbrin.app");
    write_file(temp.path() / "a" / "Lumbrin.app", "not a directory", plain_perms);
    auto found = find_app_bundle({temp.path() / "a", temp.path() / "c", temp.path() / "b"});
    EXPECT_EQ(found, temp.path() / "c" / "Lumbrin.app");
    EXPECT_EQ(find_app_bundle({temp.path() / "a"}), std::nullopt);
}

// Waits until the game has written its record (it runs on its own, the launcher never
// waits for it).
std::string wait_for_record(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        auto text = read_file(path);
        if (text.ends_with("end\n"))
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(path);
}

TEST(LaunchGame, StartsTheBinaryDirectlyWithItsArgumentDirectoryAndEnvironment) {
    TempDir temp;
    auto build = temp.path() / "versions" / "1.4.0";
    auto record = temp.path() / "record";
    auto marker = temp.path() / "injected";
    write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin",
               "#!/bin/sh\n"
               "{ echo \"argc=$#\"; echo \"arg=$1\"; echo \"cwd=$(pwd)\";\n"
               "  echo \"gate=$LUMBRIN_GATE_URL\"; echo \"name=$LUMBRIN_PLAYER_NAME\";\n"
               "  echo \"kept=$LUMBRIN_LAUNCH_TEST_KEPT\"; echo end; } > \"$RECORD\"\n",
               exec_perms);
    test::ScopedEnv stale_gate("LUMBRIN_GATE_URL", "https://stale.example");
    test::ScopedEnv kept("LUMBRIN_LAUNCH_TEST_KEPT", "kept value");

    // A server text a shell would act on must reach the game as one literal argument.
    std::string server = "play.example:7777 $(touch " + marker.string() + "); x";
    auto started = launch_game(build, server,
                               {{"LUMBRIN_GATE_URL", "http://127.0.0.1:1/"},
                                {"RECORD", record.string()},
                                {"LUMBRIN_PLAYER_NAME", "first"},
                                {"LUMBRIN_PLAYER_NAME", "Ada Lovelace"}});
    ASSERT_THAT(started, IsOk());
    auto text = wait_for_record(record);

    EXPECT_EQ(text, "argc=1\narg=" + server +
                        "\ncwd=" + (build / "Lumbrin.app/Contents/MacOS").string() +
                        "\ngate=http://127.0.0.1:1/\nname=Ada Lovelace\nkept=kept value\nend\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(LaunchGame, EmptyServerIsStillPassedAsTheOneArgument) {
    TempDir temp;
    auto build = temp.path() / "b";
    auto record = temp.path() / "record";
    write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin",
               "#!/bin/sh\n{ echo \"argc=$# arg=[$1]\"; echo end; } > \"$RECORD\"\n", exec_perms);
    ASSERT_THAT(launch_game(build, "", {{"RECORD", record.string()}}), IsOk());
    EXPECT_EQ(wait_for_record(record), "argc=1 arg=[]\nend\n");
}

// Both of the game's output streams go to the descriptor given, which stays the caller's.
TEST(LaunchGame, OutputGoesToTheDescriptorGiven) {
    TempDir temp;
    auto build = temp.path() / "b";
    auto log_path = temp.path() / "game.log";
    write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin",
               "#!/bin/sh\necho \"to stdout $1\"\necho 'to stderr' >&2\necho end >&2\n",
               exec_perms);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ASSERT_THAT(launch_game(build, "server", {}, {.fd = log}), IsOk());
    EXPECT_EQ(::fcntl(log, F_GETFD), FD_CLOEXEC) << "still open and still the caller's";
    ::close(log);
    EXPECT_EQ(wait_for_record(log_path), "to stdout server\nto stderr\nend\n");
}

TEST(LaunchGame, ReportsWhyTheGameCouldNotStart) {
    TempDir temp;
    auto build = temp.path() / "b";
    write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\n", plain_perms);
    auto refused = launch_game(build, "server", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LaunchError::Kind::SpawnFailed);
    EXPECT_EQ(refused.error().text(), "failed to start the game: Permission denied");

    auto missing = launch_game(temp.path() / "nothing", "server", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), LaunchError::Kind::BinaryNotFound);
}

} // namespace
} // namespace lumbrin::launch
