// Whole files and whole streams: reading one at once, writing all of a buffer, and replacing a
// file in a single step.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumbrin::sys {

// Everything `fd` gives until its end (a pipe: until every write end is closed).
std::expected<std::string, std::error_code> read_to_end(int fd);

// All of `data` to `fd`, however many writes that takes; a write that accepts nothing fails
// with EIO rather than trying forever.
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

// The whole content of the file; fails when it cannot be opened or read (a directory, for one).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The content of a regular file of at most `max_bytes`, for records only the launcher writes
// and every other small file it reads back: nothing when it is missing, unreadable, longer
// (also when it grew past the limit while being read), or anything but a regular file (a link
// is never followed, a pipe never waited on). Memory goes by what the file holds, not by the
// limit, so a generous limit costs nothing.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

// Which step of a write failed: the error and the path it concerned.
struct WriteError {
    std::error_code code;
    std::filesystem::path path;
};

// Writes `data` to `temporary` (created, or truncated, with mode 0666 before the umask), then
// renames it over `target` in one step, so a reader sees the old content or the new, never a
// part. Nothing is flushed to stable storage beyond what write and rename do. When the rename
// fails the temporary file stays behind, to be overwritten by the next write.
std::expected<void, WriteError> write_file_atomic(const std::filesystem::path& target,
                                                  const std::filesystem::path& temporary,
                                                  std::string_view data);

} // namespace lumbrin::sys
