// The player's choices, kept in "settings.json" of the managed folder (install::Layout): today
// the download speed limit. The launcher writes the file only through write_settings, which
// keeps whatever else the file holds (a newer launcher's keys), so that going back and forth
// between versions loses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lumbrin::lib {

struct Settings {
    // Bytes per second every download of archive bytes may receive at most; none: no limit.
    std::optional<std::uint64_t> download_limit;

    // {"downloadLimit": n | null}, the answer of get_settings and set_settings.
    nlohmann::ordered_json to_json() const;
};

// The largest settings file read; anything longer is not one the launcher wrote.
inline constexpr std::size_t max_settings_bytes = 64 * 1024;

// The settings in `file`. Missing: the defaults, silently. Anything else that is not a JSON
// object of at most max_settings_bytes in a regular file (a link or a pipe in its place is
// never followed or waited on), or one whose "downloadLimit" is neither null nor a positive
// integer: the defaults, after one diagnostic line saying the file was ignored and why.
Settings read_settings(const std::filesystem::path& file);

// Writes `settings` into `file` in one step (a temporary file renamed over it, so a reader sees
// the old file or the new, and whatever stood there, a link or a pipe included, is replaced,
// never written through). The other members of a readable file stay as they were. The line of
// the failure names the path.
std::expected<void, std::string> write_settings(const std::filesystem::path& file,
                                                const Settings& settings);

// The download limit of a settings file as a running download asks for it, several times a
// second: the file is looked at (one stat) at most every `recheck`, and read again only when it
// changed (another inode, size or time), so that a change from the window or from another
// launcher reaches a running download within a second. Safe to ask from any thread.
class SettingsWatch {
  public:
    static constexpr std::chrono::milliseconds recheck{300};

    explicit SettingsWatch(std::filesystem::path file) : m_file(std::move(file)) {}

    std::optional<std::uint64_t> download_limit();

  private:
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;

    std::filesystem::path m_file;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_checked;
    Stamp m_stamp;
    bool m_read = false;
    Settings m_settings;
};

} // namespace lumbrin::lib
