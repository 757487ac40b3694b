/*
 * Pins the help text of the command line. The test captures what print_help writes to standard
 * output and compares it with one literal, so a changed command name, description, column or blank
 * line fails until the literal is changed to match.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

namespace lumbrin::cli {
namespace {

// The help is made from the command table; this is the text it must keep, byte for byte.
constexpr const char* expected_help = R"(Usage: lumbrin-launcher [<command> [<arguments>]]

Without a command the launcher opens its window (when built with one).

Commands for people:
  status            show the installed and the latest game version and who is signed in
  sign-in           sign in with Discord in your browser
  sign-out          forget the saved sign-in on this computer
  redeem <code>     redeem an invite code for your account
  rename <name>     change your display name (3-16 letters, digits, spaces, _ and -)
  update [--limit-rate <size|off>] download and install the latest game build, with a progress bar
  play              start the game
  verify            read every file of the installed game and list the damaged ones
  repair [--limit-rate <size|off>] restore only the damaged and missing files of the game
  old-builds        list the game builds kept besides the installed one, with their sizes
  remove-old-builds remove the old builds, except any the game is running from
  logs              show the folder of the launcher's log files
  settings          show the launcher's settings
  settings download-limit <size|off> limit the download speed (500K, 5M, 1.5M per second) or turn it off
  --json            with any of the above: print the command's raw JSON result

Commands for tools:
  invoke <command> [<json-args>]
                    run one command exactly as the window's page does: the JSON result on
                    standard output, the error text on standard error (exit status 1), each
                    event as a line "event <name> <json>" on standard error; the commands:
                    get_status, sign_in, sign_out, redeem_invite, change_name, update,
                    get_download_info, play, verify_game, repair_game, old_builds,
                    remove_old_builds, logs_folder, open_logs_folder, get_settings,
                    set_settings, updater.check, updater.download_and_install, cancel,
                    cancel_update
  bridge            read one JSON request per line on standard input
                    ({"id":…,"cmd":…,"args":{…}}), run them concurrently, and answer each with
                    one JSON line on standard output ({"id":…,"ok":true,"value":…} or
                    {"id":…,"ok":false,"error":"…"}); events appear as
                    {"event":…,"payload":…}; ends when standard input closes and all calls
                    have answered

  --help            show this help
  --version         show the launcher's version

The environment variable LUMBRIN_GATE_URL points the launcher at another gate.
Exit status: 0 success, 1 the command failed, 2 the command line was not understood.
)";

// Rewording the help means editing expected_help in the same change. Spaces and line ends count
// too: the raw literal starts at "Usage" with no newline before it and ends with one newline after
// the exit status line. The ellipses in the bridge entry are compared as stored bytes, so the
// encoding of this source matters.
TEST(Help, ListsTheCommandsOfTheTableInTheirFixedText) {
    ::testing::internal::CaptureStdout();
    // The capture must already be running here, or the text would go to the real standard output
    // and the comparison would see nothing of it.
    print_help();
    // Fetching the text also ends the capture and restores standard output. One side is a
    // std::string, so the characters are compared, not the pointers.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected_help);
}

} // namespace
} // namespace lumbrin::cli
