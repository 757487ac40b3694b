/*
 * Checks notice_for() against a table: for a call's name, its answer and where the player is
 * looking, either the exact notice or none. Each row stands alone, with no host or queue involved.
 * The rows pair the same answer with the window in front and behind, since a notice is expected
 * only when the player is elsewhere.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host_support.hpp"
#include "shell/notice.hpp"

namespace lumbrin::shell {

namespace {

using Result = std::expected<std::string, std::string>;

// An update's answer: the status report, the installed build in it.
constexpr std::string_view updated =
    R"({"signedIn":true,"player":null,"installedVersion":"1.2.0","latestVersion":"1.2.0",)"
    R"("status":"ready","blocked":null,"offline":false,"launcherOutdated":false,)"
    R"("updateSize":null,"canPlay":true})";

// One row of the table. The views point at string literals or at `updated`, which outlive the row.
struct Case {
    // Matched exactly, case included: "update" can give a notice, "Update" gives none.
    std::string_view call;
    // JSON text on success, the error line on failure. The text need not parse: "not json" still
    // expects a notice, without a version.
    Result result;
    Front front;
    // Empty when the player is to be told nothing.
    std::optional<Notice> notice;
};

// Value and error are both strings, so a plain string would turn into a success; std::unexpected
// marks it as the error.
Result failed(std::string_view line) {
    return std::unexpected(std::string(line));
}

// The body defaults to empty, as the success rows expect; the failure rows put the error line
// there unchanged.
Notice notice(std::string_view id, std::string_view title, std::string_view body = {}) {
    return {std::string(id), std::string(title), std::string(body)};
}

TEST(Notice, WhichCallWhichAnswerAndWhereThePlayerLooks) {
    // A cancelled call is silent only under its own name: "update cancelled" is dropped for
    // "update", while "repair cancelled" is dropped for "repair_game" but reported as a failure
    // for "update".
    const Case cases[] = {
        // The game's update.
        {"update", std::string(updated), Front::Elsewhere,
         notice("update", "Lumbrin 1.2.0 is ready to play")},
        {"update", std::string(updated), Front::Window, std::nullopt},
        {"update", failed("the gate returned HTTP 503"), Front::Elsewhere,
         notice("update", "The game's update failed", "the gate returned HTTP 503")},
        {"update", failed("the gate returned HTTP 503"), Front::Window, std::nullopt},
        // Paused by the player: nothing to tell.
        {"update", failed("update cancelled"), Front::Elsewhere, std::nullopt},
        // Another call's stop line is an ordinary failure here.
        {"update", failed("repair cancelled"), Front::Elsewhere,
         notice("update", "The game's update failed", "repair cancelled")},
        // An answer without the installed build still says something true.
        {"update", std::string(R"({"installedVersion":null})"), Front::Elsewhere,
         notice("update", "Lumbrin is ready to play")},
        {"update", std::string("not json"), Front::Elsewhere,
         notice("update", "Lumbrin is ready to play")},
        // The game's repair.
        {"repair_game", std::string(R"({"repaired":["Contents/Resources/a.txt"]})"),
         Front::Elsewhere, notice("repair_game", "The game's files are repaired")},
        {"repair_game", std::string(R"({"repaired":[]})"), Front::Window, std::nullopt},
        {"repair_game", failed("no version installed"), Front::Elsewhere,
         notice("repair_game", "The game's repair failed", "no version installed")},
        {"repair_game", failed("repair cancelled"), Front::Elsewhere, std::nullopt},
        // The launcher's own update.
        {"updater.download_and_install", std::string("null"), Front::Elsewhere,
         notice("updater.download_and_install", "The launcher update is installed")},
        {"updater.download_and_install", std::string("null"), Front::Window, std::nullopt},
        {"updater.download_and_install", failed("the update's signature does not verify"),
         Front::Elsewhere,
         notice("updater.download_and_install", "The launcher update failed",
                "the update's signature does not verify")},
        // Calls the player does not wait for, and names the page cannot call.
        {"verify_game", std::string(R"({"damaged":[]})"), Front::Elsewhere, std::nullopt},
        {"get_status", std::string(updated), Front::Elsewhere, std::nullopt},
        {"updater.check", failed("offline"), Front::Elsewhere, std::nullopt},
        {"repair", std::string("{}"), Front::Elsewhere, std::nullopt},
        {"Update", std::string(updated), Front::Elsewhere, std::nullopt},
        {"", std::string("null"), Front::Elsewhere, std::nullopt},
    };
    for (const auto& c : cases) {
        // Compares the whole optional, so an unexpected notice fails just as a missing or
        // misworded one does. EXPECT lets the remaining rows run, and the streamed text tells
        // which row failed.
        EXPECT_EQ(notice_for(c.call, c.result, c.front), c.notice)
            << c.call << " answering " << (c.result ? *c.result : "error " + c.result.error())
            << (c.front == Front::Window ? " in front" : " behind");
    }
}

} // namespace
} // namespace lumbrin::shell
