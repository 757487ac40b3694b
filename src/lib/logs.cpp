/*
 * Places the logs folder, makes it on demand, and opens one new file per game start for the game's
 * output. Callers that only need the path ask for the location and touch nothing on disk; the
 * others go through the managed directory, which is made first, and then the private folder inside
 * it. Old game logs are pruned only after a new one has been opened, so a failed open deletes
 * nothing.
 */
#include "lib/logs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/commands.hpp"
#include "lib/data_folder.hpp"
#include "lib/managed_dir.hpp"
#include "result/try.hpp"
#include "sys/log_file.hpp"

namespace lumbrin::lib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logs_name = "logs";
constexpr std::string_view game_prefix = "game-";
constexpr std::string_view game_suffix = ".log";

bool is_game_log(const std::string& name) {
    return name.starts_with(game_prefix) && name.ends_with(game_suffix);
}

// Named after its time, so that the names sort as the starts did.
std::string game_log_name() {
    return std::string(game_prefix) + sys::utc_time_stamp(sys::StampForm::FileName) +
           std::string(game_suffix);
}

// Oldest first, by name: the names carry their time.
void remove_old_game_logs(const fs::path& folder) {
    // Only regular files with both the prefix and the suffix are collected, so launcher.log is
    // never a candidate. A listing error ends the loop, and what was gathered so far is still
    // pruned.
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && is_game_log(it->path().filename().string()))
            logs.push_back(it->path());
    }
    if (logs.size() <= static_cast<std::size_t>(kept_game_logs))
        return;
    std::sort(logs.begin(), logs.end());
    // With 12 logs and 10 kept, i takes 0 and 1, the two oldest. The addition on the left avoids
    // an unsigned subtraction, and a file that cannot be removed is passed over.
    for (std::size_t i = 0; i + kept_game_logs < logs.size(); ++i)
        fs::remove(logs[i], ec);
}

} // namespace

std::expected<fs::path, std::string> logs_folder_location() {
    return TRY(detail::application_data_dir()) / logs_name;
}

std::expected<fs::path, std::string> logs_folder() {
    auto folder = TRY(managed_dir()) / logs_name;
    if (auto made = sys::make_private_folder(folder); !made)
        return std::unexpected(made.error().message());
    return folder;
}

std::expected<sys::UniqueFd, std::string> open_game_log() {
    auto folder = TRY(logs_folder());
    // Two starts within one millisecond: the second waits for the next one.
    for (int attempt = 1;; ++attempt) {
        const auto path = folder / game_log_name();
        // O_EXCL makes a taken name fail with EEXIST instead of reopening another start's log. Any
        // other error, or the hundredth collision, ends the attempts.
        sys::UniqueFd log(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (log) {
            remove_old_game_logs(folder);
            return log;
        }
        if (errno != EEXIST || attempt >= 100)
            return std::unexpected(std::error_code(errno, std::generic_category()).message());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CommandResult<nlohmann::ordered_json> show_logs_folder() {
    return TRY(logs_folder()).string();
}

CommandResult<void> open_logs_folder(Opener& opener) {
    TRY(opener.open_folder(TRY(logs_folder())));
    return {};
}

} // namespace lumbrin::lib
