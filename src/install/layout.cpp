#include "install/layout.hpp"

#include "result/try.hpp"
#include "sys/file.hpp"
#include "json/json.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "current.json";
constexpr std::string_view temporary_name = "current.json.tmp";
// A tag and one path, escaped: far below this however long the path.
constexpr std::size_t max_record_bytes = 64 * 1024;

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

fs::path Layout::versions() const {
    return m_root / "versions";
}

fs::path Layout::build(std::string_view tag) const {
    return versions() / fs::path(tag);
}

fs::path Layout::staging() const {
    return m_root / "tmp";
}

fs::path Layout::archives() const {
    return m_root / "archives";
}

fs::path Layout::index(std::string_view tag) const {
    return m_root / "indexes" / (std::string(tag) + ".index");
}

fs::path Layout::operation_lock() const {
    return m_root / "operation.lock";
}

std::string Layout::archive_name(std::string_view tag) {
    return "Lumbrin-" + std::string(tag) + ".zip";
}

fs::path Layout::record() const {
    return m_root / record_name;
}

fs::path Layout::settings() const {
    return m_root / "settings.json";
}

disk::Result<bool> Layout::record_exists() const {
    struct stat st {};
    if (::lstat(record().c_str(), &st) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return std::unexpected(disk::io_error(disk::errno_code(), record()));
}

std::optional<CurrentInstall> Layout::read_record() const {
    auto text = sys::read_small_file(record(), max_record_bytes);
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

disk::Result<void> Layout::write_record(const CurrentInstall& installed) const {
    auto text = TRY(render(installed));
    auto written = sys::write_file_atomic(record(), m_root / temporary_name, text);
    if (!written)
        return std::unexpected(disk::io_error(written.error().code, written.error().path));
    return {};
}

} // namespace lumbrin::install
