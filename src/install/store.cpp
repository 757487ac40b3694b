#include "install/store.hpp"

#include "result/try.hpp"
#include "sys/file.hpp"
#include "text/quote.hpp"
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
// A tag and one path, escaped: far below this however long the path.
constexpr std::size_t max_record_bytes = 64 * 1024;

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

disk::Result<std::string> render(const CurrentInstall& record) {
    try {
        return "{\n  \"version\": " + json::Value(record.version).dump() +
               ",\n  \"install_path\": " + json::Value(record.install_path.string()).dump() + "\n}";
    } catch (const json::Value::exception& e) {
        return std::unexpected(
            disk::InstallError::current_unreadable(without_exception_tag(e.what())));
    }
}

} // namespace

std::optional<CurrentInstall> read_current(const fs::path& dir) {
    auto text = sys::read_small_file(dir / record_name, max_record_bytes);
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

disk::Result<void> write_current_atomic(const fs::path& dir, const CurrentInstall& record) {
    auto text = TRY(render(record));
    auto written = sys::write_file_atomic(dir / record_name, dir / temporary_name, text);
    if (!written)
        return std::unexpected(disk::io_error(written.error().code, written.error().path));
    return {};
}

disk::Result<void> validate_tag(std::string_view tag) {
    auto rest = tag;
    if (rest.starts_with('v'))
        rest.remove_prefix(1);
    bool valid = !rest.empty() && is_digit(rest.front());
    for (char c : rest)
        valid = valid && (is_digit(c) || c == '.');
    if (!valid)
        return std::unexpected(disk::InstallError::invalid_tag(std::string(tag)));
    return {};
}

} // namespace lumbrin::install
