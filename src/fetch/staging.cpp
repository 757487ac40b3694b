#include "fetch/staging.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "disk/sha256.hpp"
#include "result/try.hpp"
#include "sys/file.hpp"
#include "json/json.hpp"

namespace lumbrin::fetch {

namespace fs = std::filesystem;

namespace {

disk::InstallError io_failure(const std::error_code& error, const fs::path& path) {
    return disk::InstallError::io(error.message() + " (" + path.string() + ")");
}

// Longer than any ETag or HTTP date a server sends; the whole record stays far below
// max_record_bytes with both.
constexpr std::size_t max_validator_bytes = 1024;

// A validator goes back to the server in If-Range: only text that is a header value as it
// stands (visible ASCII and inner spaces, no line break or other control) can.
std::string usable_validator(std::string_view value) {
    if (value.empty() || value.size() > max_validator_bytes || value.front() == ' ' ||
        value.back() == ' ')
        return {};
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7E)
            return {};
    }
    return std::string(value);
}

// Records are small and only the launcher writes them; anything else in their place (a link,
// a pipe, a device, a huge file) is no record and is not read.
std::optional<PartialRecord> read_record(const fs::path& path) {
    auto text = sys::read_small_file(path, max_record_bytes);
    if (!text)
        return std::nullopt;
    return parse_record(*text);
}

std::uint64_t size_on_disk(const fs::path& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status))
        return 0;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Whatever is named like the staging directory goes when it is not a directory the launcher
// can use, except a plain file: a file the launcher did not make is not the launcher's to
// delete.
disk::Result<void> clear_non_directory(const fs::path& staging) {
    std::error_code error;
    auto status = fs::symlink_status(staging, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(io_failure(error, staging));
    if (!fs::exists(status) || fs::is_directory(status))
        return {};
    if (fs::is_symlink(status)) {
        // Only the link itself: never what it points to.
        if (!fs::remove(staging, error))
            return std::unexpected(io_failure(error, staging));
        return {};
    }
    return std::unexpected(io_failure(std::make_error_code(std::errc::not_a_directory), staging));
}

} // namespace

bool PartialRecord::belongs_to(const ArchiveSpec& spec) const {
    return archive.version == spec.version && archive.size == spec.size &&
           disk::compare_digests(spec.sha256, archive.sha256).has_value();
}

std::optional<PartialRecord> parse_record(std::string_view text) {
    if (text.size() > max_record_bytes)
        return std::nullopt;
    auto read = [&]() -> json::Result<PartialRecord> {
        auto value = TRY(json::parse(text));
        auto record = TRY(json::Record::open(value));
        PartialRecord partial;
        partial.archive.version = TRY(record.string("version"));
        partial.archive.sha256 = TRY(record.string("sha256"));
        partial.archive.size = TRY(record.u64("size"));
        partial.etag = usable_validator(TRY(record.optional_string("etag")).value_or(""));
        partial.last_modified =
            usable_validator(TRY(record.optional_string("lastModified")).value_or(""));
        return partial;
    };
    auto partial = read();
    if (!partial)
        return std::nullopt;
    return std::move(*partial);
}

fs::path record_path(const fs::path& archive) {
    fs::path path = archive;
    path += ".resume";
    return path;
}

std::vector<KeptDownload> kept_downloads(const fs::path& staging) {
    std::vector<KeptDownload> kept;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(staging, error)))
        return kept;
    constexpr std::string_view suffix = ".resume";
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!name.ends_with(suffix) || name.size() == suffix.size())
            continue;
        auto record = read_record(it->path());
        if (!record)
            continue;
        name.resize(name.size() - suffix.size());
        auto bytes = std::min(size_on_disk(staging / name), record->archive.size);
        if (bytes > 0)
            kept.push_back({std::move(name), std::move(*record), bytes});
    }
    std::ranges::sort(kept, {}, &KeptDownload::file_name);
    return kept;
}

std::uint64_t resumable_bytes(const fs::path& staging, std::string_view file_name,
                              const ArchiveSpec& spec) {
    fs::path archive = staging / fs::path(file_name);
    auto record = read_record(record_path(archive));
    if (!record || !record->belongs_to(spec))
        return 0;
    return std::min(size_on_disk(archive), spec.size);
}

disk::Result<Resumable> prepare_staging(const fs::path& staging, std::string_view file_name,
                                        const ArchiveSpec& spec) {
    TRY(clear_non_directory(staging));
    fs::path archive = staging / fs::path(file_name);
    fs::path record_file = record_path(archive);
    Resumable resumable;
    auto record = read_record(record_file);
    bool keep = record && record->belongs_to(spec) && size_on_disk(archive) > 0;
    if (keep) {
        resumable.record = *record;
        resumable.bytes = size_on_disk(archive);
    }

    std::error_code error;
    if (fs::is_directory(fs::symlink_status(staging, error))) {
        std::vector<fs::path> leftovers;
        for (fs::directory_iterator it(staging, error), end; !error && it != end;
             it.increment(error)) {
            if (!keep || (it->path() != archive && it->path() != record_file))
                leftovers.push_back(it->path());
        }
        if (error)
            return std::unexpected(io_failure(error, staging));
        for (const auto& entry : leftovers) {
            fs::remove_all(entry, error);
            if (error)
                return std::unexpected(io_failure(error, entry));
        }
    }
    fs::create_directories(staging, error);
    if (error)
        return std::unexpected(io_failure(error, staging));
    return resumable;
}

disk::Result<void> write_record(const fs::path& archive, const PartialRecord& record) {
    // A validator that could not be sent back is not kept: the next download resumes without
    // If-Range rather than failing on it.
    nlohmann::ordered_json value = {{"version", record.archive.version},
                                    {"sha256", record.archive.sha256},
                                    {"size", record.archive.size},
                                    {"etag", usable_validator(record.etag)},
                                    {"lastModified", usable_validator(record.last_modified)}};
    fs::path target = record_path(archive);
    fs::path temporary = target;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << value.dump();
        out.close();
        if (!out)
            return std::unexpected(disk::InstallError::io("cannot write " + temporary.string()));
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error)
        return std::unexpected(io_failure(error, target));
    return {};
}

void forget_record(const fs::path& archive) {
    std::error_code ignored;
    fs::remove(record_path(archive), ignored);
}

} // namespace lumbrin::fetch
