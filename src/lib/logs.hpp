// The launcher's log files, in "logs" of the managed directory (mode 0700, files 0600), for a
// player to send to whoever helps them: "launcher.log" (the diagnostics sink writes it, see
// sys/diagnostics.hpp) and one "game-<UTC time>.log" per start of the game whose output would
// otherwise go nowhere.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "sys/unique_fd.hpp"

namespace lumbrin::lib {

// How many game logs are kept; the oldest go when a new one is made.
inline constexpr int kept_game_logs = 10;

// Where the folder is, without making it or the managed directory: the launcher's log makes
// it at its first line, so a start that writes nothing leaves no folder.
std::expected<std::filesystem::path, std::string> logs_folder_location();

// The folder, made (0700) with the managed directory when missing.
std::expected<std::filesystem::path, std::string> logs_folder();

// A new "game-20261217T203105Z.log" (mode 0600) for the game's standard output and error,
// opened for writing; the game logs beyond the newest `kept_game_logs` are removed.
std::expected<sys::UniqueFd, std::string> open_game_log();

} // namespace lumbrin::lib
