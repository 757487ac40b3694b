#include "lib/command_table.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/router.hpp"

namespace lumbrin::lib {
namespace {

TEST(CommandTable, EveryNameAndEveryFriendlyNameIsItsCommandsAlone) {
    std::set<std::string_view> names;
    std::set<std::string_view> friendly_names;
    for (const auto& command : command_table()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        EXPECT_NE(command.run, nullptr) << command.name;
        EXPECT_EQ(find_command(command.name), &command) << command.name;
        if (command.friendly) {
            EXPECT_TRUE(friendly_names.insert(command.friendly->name).second) << command.name;
            EXPECT_FALSE(command.friendly->help.empty()) << command.name;
        }
        if (command.progress) {
            EXPECT_FALSE(command.progress->event.empty()) << command.name;
            EXPECT_FALSE(command.progress->verb.empty()) << command.name;
        }
    }
    EXPECT_EQ(names.size(), Router::callable_names().size());
}

TEST(CommandTable, OnlyRunningCountsOfTheGameCoalesceToTheLatest) {
    for (const char* event : {"update-progress", "verify-progress", "repair-progress"})
        EXPECT_TRUE(coalesces_to_latest(event)) << event;
    // A retry notice and the pieces of the launcher's own download must each arrive.
    for (const char* event : {"update-retrying", "updater-progress", "Update-Progress", ""})
        EXPECT_FALSE(coalesces_to_latest(event)) << event;
}

TEST(CommandTable, UpdateIsCancellableAndShowsItsDownload) {
    const auto* update = find_command("update");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->cancellable, Cancellable::Yes);
    ASSERT_TRUE(update->progress.has_value());
    EXPECT_EQ(update->progress->event, "update-progress");
    EXPECT_EQ(update->progress->retry_event, "update-retrying");
    EXPECT_EQ(update->progress->verb, "downloaded");
    EXPECT_EQ(update->progress->resuming_event, "update-resuming");
    EXPECT_EQ(update->progress->superseded_event, "update-superseded");
    // Verifying and repairing stop as it does.
    for (const char* name : {"verify_game", "repair_game"})
        EXPECT_EQ(find_command(name)->cancellable, Cancellable::Yes) << name;
    // Its siblings on OpLock and the sign-in are not stopped by a cancel.
    for (const char* name : {"play", "sign_in", "cancel_update", "get_download_info"})
        EXPECT_EQ(find_command(name)->cancellable, Cancellable::No) << name;
}

} // namespace
} // namespace lumbrin::lib

namespace lumbrin::lib {
namespace {

// A stopped call answers with what it was; a call no cancel stops has no such line.
TEST(CommandTable, EachCancellableCommandNamesItselfWhenStopped) {
    for (const auto& command : command_table()) {
        if (command.cancellable == Cancellable::Yes)
            EXPECT_TRUE(command.cancelled.ends_with(" cancelled")) << command.name;
        else
            EXPECT_TRUE(command.cancelled.empty()) << command.name;
    }
    EXPECT_EQ(find_command("update")->cancelled, "update cancelled");
    EXPECT_EQ(find_command("verify_game")->cancelled, "verify cancelled");
    EXPECT_EQ(find_command("repair_game")->cancelled, "repair cancelled");
    for (const char* name : {"cancel", "cancel_update"})
        EXPECT_EQ(find_command(name)->cancellable, Cancellable::No) << name;
}

// The command line hands a command for people its words in order, as texts or as speeds
// ("5M", "off"): such a command declares those in their places as required, and an optional
// one only behind an option of its own ("--limit-rate 2M").
TEST(CommandTable, TheCommandsForPeopleTakeRequiredWordsAndOptionalOptions) {
    for (const auto& command : command_table()) {
        std::set<std::string_view> keys;
        std::set<std::string_view> options;
        for (const auto& argument : command.arguments) {
            EXPECT_TRUE(keys.insert(argument.key).second) << command.name << " " << argument.key;
            EXPECT_FALSE(argument.key.empty()) << command.name;
            if (!command.friendly)
                continue;
            EXPECT_TRUE(argument.type == ArgumentType::Text ||
                        argument.type == ArgumentType::ByteRate)
                << command.name << " " << argument.key;
            EXPECT_EQ(argument.presence == Presence::Optional, !argument.option.empty())
                << command.name << " " << argument.key;
            if (!argument.option.empty()) {
                EXPECT_TRUE(argument.option.starts_with("--")) << command.name;
                EXPECT_TRUE(options.insert(argument.option).second) << command.name;
            }
        }
    }
}

// A run's own speed limit reaches every command that downloads archive bytes for the game.
TEST(CommandTable, TheGamesDownloadsTakeTheirOwnSpeedLimit) {
    for (const char* name : {"update", "repair_game"}) {
        const auto* command = find_command(name);
        ASSERT_NE(command, nullptr) << name;
        ASSERT_EQ(command->arguments.size(), 1u) << name;
        EXPECT_EQ(command->arguments[0].key, "limitRate") << name;
        EXPECT_EQ(command->arguments[0].type, ArgumentType::ByteRate) << name;
        EXPECT_EQ(command->arguments[0].option, "--limit-rate") << name;
        EXPECT_EQ(command->arguments[0].min, 1) << name;
    }
    const auto* set = find_command("set_settings");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->arguments.size(), 1u);
    EXPECT_EQ(set->arguments[0].key, "downloadLimit");
    EXPECT_EQ(set->arguments[0].type, ArgumentType::ByteRate);
    EXPECT_EQ(set->arguments[0].presence, Presence::Required);
    EXPECT_EQ(set->arguments[0].min, 1);
}

} // namespace
} // namespace lumbrin::lib
