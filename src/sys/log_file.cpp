#include "sys/log_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "sys/file.hpp"

namespace lumbrin::sys {

namespace fs = std::filesystem;

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

fs::path numbered(const fs::path& path, int number) {
    return fs::path(path.string() + "." + std::to_string(number));
}

} // namespace

std::expected<void, std::error_code> make_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), ec);
    if (ec)
        return std::unexpected(ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    // A link or a file in its place is not ours to change.
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

std::string utc_time_stamp(StampForm form) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch() % std::chrono::seconds(1))
                            .count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text,
                  form == StampForm::Line ? "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ"
                                          : "%04d%02d%02dT%02d%02d%02d.%03dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<int>(millis));
    return text;
}

LogFile::LogFile(fs::path folder, std::string name, Limits limits)
    : m_folder(std::move(folder)), m_path(m_folder / name), m_limits(limits) {}

// A descriptor for the file at the path now: another launcher may have rotated the one held
// since the last line.
bool LogFile::open_current() {
    if (m_fd && is_current())
        return true;
    m_fd.reset();
    if (!make_private_folder(m_folder))
        return false;
    // Without O_NONBLOCK a pipe in the file's place would hold every launcher until something
    // reads it; and whatever is there but a regular file (a pipe, a device) gets no line.
    m_fd.reset(::open(m_path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!m_fd)
        return false;
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_fd.reset();
        return false;
    }
    // A file left with wider permissions (made by hand, restored from a backup) is narrowed.
    (void)::fchmod(m_fd.get(), 0600);
    return true;
}

bool LogFile::is_current() const {
    struct stat open_file {};
    struct stat at_path {};
    return ::fstat(m_fd.get(), &open_file) == 0 && ::stat(m_path.c_str(), &at_path) == 0 &&
           same_file(open_file, at_path);
}

void LogFile::rotate() {
    std::error_code ignored;
    for (int number = m_limits.files - 1; number >= 1; --number) {
        auto older = number == 1 ? m_path : numbered(m_path, number - 1);
        fs::rename(older, numbered(m_path, number), ignored);
    }
    if (m_limits.files <= 1)
        fs::remove(m_path, ignored);
}

// Every launcher writing the file holds the same lock on it from its look at the size to the end
// of its line, so no file passes the limit, and the one that rotates does it alone; the others
// find a new file at the path and follow it.
void LogFile::write(std::string_view line) {
    std::string whole = utc_time_stamp();
    whole.push_back(' ');
    whole.append(line);
    whole.push_back('\n');

    std::lock_guard lock(m_mutex);
    // Each new try means another launcher wrote or rotated meanwhile; the bound only keeps a
    // file system that misreports from holding the caller for ever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!open_current())
            return;
        if (::flock(m_fd.get(), LOCK_EX) != 0) {
            [[maybe_unused]] auto ignored = write_all(m_fd.get(), whole);
            return;
        }
        struct stat info {};
        const bool moved_on = !is_current();
        const bool full =
            !moved_on && ::fstat(m_fd.get(), &info) == 0 && info.st_size > 0 &&
            static_cast<std::uint64_t>(info.st_size) + whole.size() > m_limits.file_size;
        if (full)
            rotate();
        if (moved_on || full) {
            (void)::flock(m_fd.get(), LOCK_UN);
            m_fd.reset();
            continue;
        }
        [[maybe_unused]] auto ignored = write_all(m_fd.get(), whole);
        (void)::flock(m_fd.get(), LOCK_UN);
        return;
    }
}

} // namespace lumbrin::sys
