#include "sys/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/unique_fd.hpp"

namespace lumbrin::sys {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

std::expected<std::string, std::error_code> read_to_end(int fd) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(last_error());
        if (written == 0)
            return std::unexpected(std::error_code(EIO, std::generic_category()));
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(last_error());
    return read_to_end(fd.get());
}

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that never comes.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::nullopt;
    // Room for what the file holds now and one byte more, so that a file that grew since
    // fstat shows at once; room grows only while the file does, and never past the limit.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (length > max_bytes)
                return std::nullopt;
            text.resize(std::min(text.size() * 2, max_bytes + 1));
        }
        ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    if (length > max_bytes)
        return std::nullopt;
    text.resize(length);
    return text;
}

std::expected<void, WriteError> write_file_atomic(const std::filesystem::path& target,
                                                  const std::filesystem::path& temporary,
                                                  std::string_view data) {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(WriteError{last_error(), temporary});
    if (auto written = write_all(fd.get(), data); !written)
        return std::unexpected(WriteError{written.error(), temporary});
    if (fd.close() != 0)
        return std::unexpected(WriteError{last_error(), temporary});
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(WriteError{last_error(), target});
    return {};
}

} // namespace lumbrin::sys
