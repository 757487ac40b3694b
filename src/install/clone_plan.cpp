#include "install/clone_plan.hpp"

#include "install/build_index.hpp"
#include "sys/unique_fd.hpp"
#include "zip/zip_directory.hpp"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unordered_map>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// The archive's directory with every field of its records (flags included, which the zip
// reader does not hand out); nothing when it cannot be read or is not a sound directory.
std::optional<zip::ZipDirectory> read_zip_directory(const fs::path& path) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    zip::FileBytes bytes(fd.get(), "cannot be read");
    auto directory = zip::read_directory(bytes, static_cast<std::uint64_t>(status.st_size));
    if (!directory)
        return std::nullopt;
    return std::move(*directory);
}

// The fields that make two entries the same bytes, as the patch compares them.
auto same_entry_key(const zip::ZipEntry& entry) {
    return std::tie(entry.name, entry.crc, entry.compressed_size, entry.size, entry.method,
                    entry.flags);
}

} // namespace

void choose_clones(UnpackPlan& plan, zip::ZipArchive& next, const fs::path& managed_dir,
                   const PreviousBuild& previous) {
    auto index = read_index(managed_dir, previous.version);
    if (!index || !has_digests(*index))
        return;
    auto kept = read_zip_directory(previous.archive);
    if (!kept || index->archive_size != kept->file_size)
        return;
    // The directory the zip reader unpacks from, whose records carry every field compared here.
    const auto* fresh = &next.directory();

    // A name listed twice in the kept archive names no one entry.
    std::unordered_map<std::string_view, std::optional<std::size_t>> kept_by_name;
    for (std::size_t k = 0; k < kept->entries.size(); ++k) {
        auto [at, added] = kept_by_name.try_emplace(kept->entries[k].name, k);
        if (!added)
            at->second.reset();
    }
    std::unordered_map<std::uint64_t, const IndexEntry*> indexed;
    for (const auto& file : index->files)
        indexed.emplace(file.central_index, &file);

    for (auto& file : plan.files) {
        if (file.link_target || file.index >= fresh->entries.size())
            continue;
        const auto& entry = fresh->entries[file.index];
        auto named = kept_by_name.find(entry.name);
        if (named == kept_by_name.end() || !named->second)
            continue;
        const auto& old = kept->entries[*named->second];
        auto record = indexed.find(*named->second);
        if (same_entry_key(old) != same_entry_key(entry) || record == indexed.end())
            continue;
        // The index must describe the kept entry itself, where it lies in that archive.
        const IndexEntry& installed = *record->second;
        if (installed.kind != IndexKind::File || installed.sha256.empty() ||
            installed.local_offset != old.local_offset || installed.size != old.size ||
            installed.crc32 != old.crc || installed.compressed_size != old.compressed_size ||
            installed.method != old.method || installed.path != file.relative.generic_string())
            continue;
        file.clone = CloneSource{previous.folder / installed.path, installed.sha256};
    }
}

} // namespace lumbrin::install
