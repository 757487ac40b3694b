#include "patch/kept_archive.hpp"

#include "install/layout.hpp"
#include "install/store.hpp"
#include "result/try.hpp"
#include "sys/file.hpp"
#include "json/json.hpp"

#include <system_error>
#include <vector>

namespace lumbrin::patch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "kept.json";
constexpr std::string_view temporary_name = "kept.json.tmp";
constexpr std::size_t max_kept_record_bytes = 4096;

// Everything in the folder goes: older archives, their records, leftovers of a move that was
// cut short. Only the folder's own entries, never what a link there points to.
void empty_folder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const auto& entry : entries)
        fs::remove_all(entry, error);
}

// A folder to move the archive into: a link or a file in its place is not one.
bool make_folder(const fs::path& folder) {
    std::error_code error;
    auto status = fs::symlink_status(folder, error);
    if (fs::is_symlink(status))
        fs::remove(folder, error);
    else if (fs::exists(status) && !fs::is_directory(status))
        return false;
    fs::create_directories(folder, error);
    return !error && fs::is_directory(fs::symlink_status(folder, error));
}

} // namespace

std::string render_kept_record(const KeptArchive& kept) {
    nlohmann::ordered_json record = {
        {"version", kept.version}, {"sha256", kept.sha256}, {"size", kept.size}};
    return record.dump();
}

std::optional<KeptArchive> parse_kept_record(std::string_view text) {
    auto read = [&]() -> json::Result<KeptArchive> {
        auto value = TRY(json::parse(text));
        auto record = TRY(json::Record::open(value));
        KeptArchive kept;
        kept.version = TRY(record.string("version"));
        kept.sha256 = TRY(record.string("sha256"));
        kept.size = TRY(record.u64("size"));
        return kept;
    };
    auto kept = read();
    // The tag names a file here: one that is not a tag could name another path.
    if (!kept || !install::validate_tag(kept->version))
        return std::nullopt;
    return std::move(*kept);
}

std::optional<KeptArchive> keep_archive(const fs::path& managed_dir, const fs::path& archive,
                                        const fetch::ArchiveSpec& spec,
                                        const disk::FreeSpaceProbe& probe) {
    auto folder = install::Layout(managed_dir).archives();
    std::error_code error;
    // The record goes first: while the folder changes, no archive is trusted.
    fs::remove(folder / record_name, error);
    empty_folder(folder);

    auto discard = [&]() -> std::optional<KeptArchive> {
        fs::remove(archive, error);
        return std::nullopt;
    };
    if (!install::validate_tag(spec.version))
        return discard();
    // The archive is still on disk, so the free figure now is what would be left with it kept.
    auto free = probe(managed_dir);
    if (!free || *free / 2 < spec.size)
        return discard();
    if (!make_folder(folder))
        return discard();

    KeptArchive kept{folder / install::Layout::archive_name(spec.version), spec.version,
                     spec.sha256, spec.size};
    fs::rename(archive, kept.path, error);
    if (error)
        return discard();
    if (!sys::write_file_atomic(folder / record_name, folder / temporary_name,
                                render_kept_record(kept))) {
        fs::remove(kept.path, error);
        return std::nullopt;
    }
    return kept;
}

std::optional<KeptArchive> kept_archive(const fs::path& managed_dir) {
    auto installed = install::Layout(managed_dir).read_record();
    if (!installed)
        return std::nullopt;
    auto folder = install::Layout(managed_dir).archives();
    auto text = sys::read_small_file(folder / record_name, max_kept_record_bytes);
    if (!text)
        return std::nullopt;
    auto kept = parse_kept_record(*text);
    if (!kept || kept->version != installed->version)
        return std::nullopt;
    kept->path = folder / install::Layout::archive_name(kept->version);
    std::error_code error;
    auto status = fs::symlink_status(kept->path, error);
    if (!fs::is_regular_file(status) || fs::file_size(kept->path, error) != kept->size || error)
        return std::nullopt;
    return kept;
}

} // namespace lumbrin::patch
