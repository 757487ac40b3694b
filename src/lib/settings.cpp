#include "lib/settings.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "sys/diagnostics.hpp"
#include "sys/file.hpp"
#include "json/json.hpp"

namespace lumbrin::lib {

namespace fs = std::filesystem;

namespace {

constexpr const char* limit_key = "downloadLimit";

// Why the file's text is no settings file, or nothing when it is one.
std::optional<std::string> limit_problem(const json::Value& limit) {
    if (limit.is_null())
        return std::nullopt;
    if (limit.is_number_unsigned() && limit.get<std::uint64_t>() > 0)
        return std::nullopt;
    return std::string(limit_key) + " is neither null nor a positive whole number of bytes";
}

// The file's members as JSON, or why they cannot be read; nothing when there is no file.
std::expected<std::optional<json::Value>, std::string> read_members(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    auto text = sys::read_small_file(file, max_settings_bytes);
    if (!text)
        return std::unexpected("not a regular file of at most " +
                               std::to_string(max_settings_bytes) + " bytes that can be read");
    auto parsed = json::parse(*text);
    if (!parsed)
        return std::unexpected(parsed.error().text());
    if (!parsed->is_object())
        return std::unexpected("not a JSON object");
    if (auto member = parsed->find(limit_key); member != parsed->end()) {
        if (auto problem = limit_problem(*member))
            return std::unexpected(*problem);
    }
    return std::move(*parsed);
}

Settings settings_of(const json::Value& members) {
    Settings settings;
    if (auto member = members.find(limit_key); member != members.end() && !member->is_null())
        settings.download_limit = member->get<std::uint64_t>();
    return settings;
}

} // namespace

nlohmann::ordered_json Settings::to_json() const {
    nlohmann::ordered_json result = {{limit_key, nullptr}};
    if (download_limit)
        result[limit_key] = *download_limit;
    return result;
}

Settings read_settings(const fs::path& file) {
    auto members = read_members(file);
    if (!members) {
        sys::diagnostic("settings ignored, the defaults apply (" + file.string() +
                        "): " + members.error());
        return {};
    }
    if (!*members)
        return {};
    return settings_of(**members);
}

std::expected<void, std::string> write_settings(const fs::path& file, const Settings& settings) {
    // A damaged file's members are not worth keeping; it is replaced as a whole.
    auto members = read_members(file);
    json::Value written =
        members && *members ? std::move(**members) : json::Value(json::Value::object());
    if (settings.download_limit)
        written[limit_key] = *settings.download_limit;
    else
        written[limit_key] = nullptr;
    fs::path temporary = file;
    temporary += ".tmp";
    // Whatever a crash or someone else left under the temporary name goes first: a link there
    // must not be written through, nor a pipe waited on.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("could not save the settings: " +
                               std::error_code(errno, std::generic_category()).message() + " (" +
                               temporary.string() + ")");
    auto saved = sys::write_file_atomic(file, temporary, written.dump(2) + "\n");
    if (!saved)
        return std::unexpected("could not save the settings: " + saved.error().code.message() +
                               " (" + saved.error().path.string() + ")");
    return {};
}

SettingsWatch::Stamp SettingsWatch::stamp() const {
    struct stat info {};
    if (::lstat(m_file.c_str(), &info) != 0)
        return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtime),
            static_cast<std::int64_t>(info.st_ctime)};
}

std::optional<std::uint64_t> SettingsWatch::download_limit() {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (m_checked && now - *m_checked < recheck)
        return m_settings.download_limit;
    m_checked = now;
    // The launcher writes the file by renaming a new one over it, so each of its writes is
    // another inode; the size and the times catch a file edited in place.
    auto current = stamp();
    if (!m_read || current != m_stamp) {
        m_stamp = current;
        m_read = true;
        m_settings = read_settings(m_file);
    }
    return m_settings.download_limit;
}

} // namespace lumbrin::lib
