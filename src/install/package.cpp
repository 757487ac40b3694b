#include "install/package.hpp"

#include "install/build_index.hpp"
#include "install/child_process.hpp"
#include "install/files.hpp"
#include "install/layout.hpp"
#include "install/store.hpp"
#include "install/tree_removal.hpp"
#include "result/try.hpp"

#include <system_error>

namespace lumbrin::install {

namespace fs = std::filesystem;

void strip_quarantine(const fs::path& dir) {
    (void)run_program("xattr", {"-dr", "com.apple.quarantine", dir.string()}, Lookup::SearchPath);
}

namespace {

// Leftovers of an installation that was interrupted (the launcher killed, the machine off):
// names no tag can have, since tags begin with a digit or "v".
fs::path incoming_folder(const fs::path& versions, std::string_view tag) {
    return versions / (".incoming-" + std::string(tag));
}
fs::path replaced_folder(const fs::path& versions, std::string_view tag) {
    return versions / (".replaced-" + std::string(tag));
}

disk::Result<void> rename_path(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        return std::unexpected(disk::io_error(error, from));
    return {};
}

// The build that was in the destination before goes back there; what stood there instead is
// removed. Failures are not reported: the caller reports why it gave up.
void put_back(const fs::path& destination, const fs::path& replaced, bool had_build) {
    (void)remove_tree(destination);
    if (had_build)
        (void)rename_path(replaced, destination);
}

} // namespace

disk::Result<fs::path> install_verified_archive(const fs::path& managed_dir,
                                                const fs::path& archive, std::string_view tag,
                                                const InstallOptions& options) {
    TRY(validate_tag(tag));

    const Layout layout(managed_dir);
    auto versions = layout.versions();
    auto destination = layout.build(tag);
    std::error_code error;
    // Only a directory (or a link in its place) is replaced; anything else there is not a
    // build and stops the installation before anything is written.
    auto type = fs::symlink_status(destination, error).type();
    bool had_build = type == fs::file_type::directory || type == fs::file_type::symlink;
    if (!had_build && type != fs::file_type::not_found && type != fs::file_type::none)
        return std::unexpected(
            disk::io_error(std::make_error_code(std::errc::not_a_directory), destination));

    auto incoming = incoming_folder(versions, tag);
    auto replaced = replaced_folder(versions, tag);
    for (const auto& leftover : {incoming, replaced}) {
        TRY(remove_tree(leftover));
    }

    auto opened = TRY(zip::ZipArchive::open(archive));
    auto plan = TRY(plan_unpacking(opened));
    if (options.previous)
        choose_clones(plan, opened, managed_dir, *options.previous);
    // The build in place stays until the new one is complete, so all of it must fit beside.
    // Counted in the file system's blocks: many small files take far more than their bytes.
    auto block = TRY(options.block_size(versions));
    TRY(disk::require_disk_space(versions, disk_usage(plan, block), options.free_space));
    if (options.stop.stop_requested())
        return std::unexpected(disk::InstallError::cancelled());

    TRY(make_directories(incoming));
    auto unpacked = run_unpacking(opened, plan, incoming,
                                  {options.workers, options.stop, block, options.figures});
    if (unpacked && options.stop.stop_requested())
        unpacked = std::unexpected(disk::InstallError::cancelled());
    if (!unpacked) {
        (void)remove_tree(incoming);
        return std::unexpected(unpacked.error());
    }
    // The files' digests are trusted as the archive is: its own digest matched the grant.
    // The index goes in force with the record; until then a reinstalled tag's old index stays.
    // Without an index the build still installs: verifying it then says so.
    bool indexed = stage_index(managed_dir, make_index(tag, plan, opened.directory(),
                                                       options.archive_sha256, *unpacked))
                       .has_value();

    // From here the new build takes the destination's place; whatever fails puts the old one
    // back, so the recorded build is never left gutted.
    if (had_build) {
        if (auto moved = rename_path(destination, replaced); !moved) {
            discard_index(managed_dir, tag);
            (void)remove_tree(incoming);
            return std::unexpected(moved.error());
        }
    }
    if (auto moved = rename_path(incoming, destination); !moved) {
        discard_index(managed_dir, tag);
        (void)remove_tree(incoming);
        put_back(destination, replaced, had_build);
        return std::unexpected(moved.error());
    }
    strip_quarantine(destination);
    if (auto sealed = verify_bundle_seal(destination, options.seal_checker); !sealed) {
        discard_index(managed_dir, tag);
        put_back(destination, replaced, had_build);
        return std::unexpected(sealed.error());
    }
    if (auto recorded = layout.write_record({std::string(tag), destination}); !recorded) {
        discard_index(managed_dir, tag);
        put_back(destination, replaced, had_build);
        return std::unexpected(recorded.error());
    }
    // An index that cannot be put in force must not describe this build as the old one.
    if (!indexed || !commit_index(managed_dir, tag)) {
        discard_index(managed_dir, tag);
        std::error_code ignored;
        fs::remove(Layout(managed_dir).index(tag), ignored);
    }
    // The old build's files go last; a failure only leaves a hidden folder that the next
    // installation of this tag removes.
    (void)remove_tree(replaced);
    return destination;
}

disk::Result<fs::path> install_from_file(const fs::path& managed_dir, const fs::path& archive,
                                         std::string_view expected_sha256, std::string_view tag,
                                         const InstallOptions& options) {
    TRY(validate_tag(tag));
    TRY(disk::verify_sha256(archive, expected_sha256, options.stop));
    auto verified = options;
    verified.archive_sha256 = std::string(expected_sha256);
    return install_verified_archive(managed_dir, archive, tag, verified);
}

disk::Result<fs::path> install_from_file(const fs::path& managed_dir, const fs::path& archive,
                                         std::string_view expected_sha256, std::string_view tag,
                                         const fs::path& seal_checker) {
    InstallOptions options;
    options.seal_checker = seal_checker;
    return install_from_file(managed_dir, archive, expected_sha256, tag, options);
}

} // namespace lumbrin::install
