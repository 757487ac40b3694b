#include "install/store.hpp"

#include "json/json.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "current.json";
constexpr std::string_view temporary_name = "current.json.tmp";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The library prefixes its descriptions with "[json.exception.type_error.316] "; the player
// only needs the sentence.
std::string without_exception_tag(std::string_view what) {
    if (what.starts_with('[')) {
        auto end = what.find("] ");
        if (end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

Result<std::string> render(const CurrentInstall& record) {
    try {
        return "{\n  \"version\": " + json::Value(record.version).dump() +
               ",\n  \"install_path\": " + json::Value(record.install_path.string()).dump() + "\n}";
    } catch (const json::Value::exception& e) {
        return std::unexpected(InstallError::current_unreadable(without_exception_tag(e.what())));
    }
}

// Creates or truncates the file (0666 before the mask) and writes all of `data`.
Result<void> write_whole_file(const fs::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(io_error(errno_code(), path));
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto error = errno_code();
            ::close(fd);
            return std::unexpected(io_error(error, path));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        return std::unexpected(io_error(errno_code(), path));
    return {};
}

// The whole file, or nothing when it cannot be opened or read (a directory, for one).
std::optional<std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

std::error_code errno_code() {
    return {errno, std::generic_category()};
}

InstallError io_error(const std::error_code& error, const fs::path& path) {
    if (path.empty())
        return InstallError::io(error.message());
    return InstallError::io(error.message() + " (" + path.string() + ")");
}

std::optional<CurrentInstall> read_current(const fs::path& dir) {
    auto text = read_whole_file(dir / record_name);
    if (!text)
        return std::nullopt;
    auto value = json::parse(*text);
    if (!value)
        return std::nullopt;
    auto record = json::Record::open(*value);
    if (!record)
        return std::nullopt;
    auto version = record->string("version");
    auto install_path = record->string("install_path");
    if (!version || !install_path)
        return std::nullopt;
    return CurrentInstall{std::move(*version), fs::path(std::move(*install_path))};
}

Result<void> write_current_atomic(const fs::path& dir, const CurrentInstall& record) {
    auto text = render(record);
    if (!text)
        return std::unexpected(text.error());
    auto temporary = dir / temporary_name;
    if (auto written = write_whole_file(temporary, *text); !written)
        return std::unexpected(written.error());
    std::error_code error;
    fs::rename(temporary, dir / record_name, error);
    if (error)
        return std::unexpected(io_error(error, dir / record_name));
    return {};
}

Result<void> validate_tag(std::string_view tag) {
    auto rest = tag;
    if (rest.starts_with('v'))
        rest.remove_prefix(1);
    bool valid = !rest.empty() && is_digit(rest.front());
    for (char c : rest)
        valid = valid && (is_digit(c) || c == '.');
    if (!valid)
        return std::unexpected(InstallError::invalid_tag(std::string(tag)));
    return {};
}

} // namespace lumbrin::install
