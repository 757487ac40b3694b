// A log file that a helper can read after the fact: one line per event, each with its UTC time,
// appended by every thread and every launcher process at once, and kept to a few files of
// bounded size. Writing is best effort: a folder that cannot be written costs the log, never
// the launcher.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace lumbrin::sys {

// Makes `folder` (and any missing parents, 0777 before the umask) and gives the folder itself
// mode 0700, also when it was there already: what it holds is for this user alone.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// The UTC time now, to the millisecond: "2026-12-17T20:31:05.123Z" before a line, or the basic
// form "20261217T203105.123Z" in a file's name, which sorts as time does and has no colon (the
// Finder shows one as a slash).
enum class StampForm { Line, FileName };
std::string utc_time_stamp(StampForm form = StampForm::Line);

class LogFile {
  public:
    struct Limits {
        // A line that would take the file past this starts a new file.
        std::uint64_t file_size = 1024 * 1024;
        // The file written now and the older ones, together: "launcher.log", "launcher.log.1", …
        int files = 3;
    };

    // Nothing is touched until the first line: the folder (see make_private_folder) and the
    // file (mode 0600) are made then.
    LogFile(std::filesystem::path folder, std::string name, Limits limits);
    LogFile(std::filesystem::path folder, std::string name)
        : LogFile(std::move(folder), std::move(name), Limits{}) {}

    // Appends "<time stamp> <line>\n" in one write, so lines of other threads and of other
    // launchers writing the same file never mix. `line` holds no line feed of its own (the
    // caller escapes). Failures are dropped; the next line tries again. Only a regular file
    // at the path itself gets lines: a link there is not followed, and a pipe or a device
    // there gets none, nor is it waited on.
    void write(std::string_view line);

    const std::filesystem::path& path() const { return m_path; }

  private:
    bool open_current();
    bool is_current() const;
    void rotate();

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    Limits m_limits;
    std::mutex m_mutex;
    UniqueFd m_fd;
};

} // namespace lumbrin::sys
