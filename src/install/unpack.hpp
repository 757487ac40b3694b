// Unpacking a build archive into its build directory: planned from the central directory
// first, then done by one or more workers, each with its own handle on the archive.
#pragma once

#include "disk/install_error.hpp"
#include "sys/same_file_key.hpp"
#include "sys/stop.hpp"
#include "zip/zip_archive.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumbrin::install {

// An installed file the planned one may be a clone of (choose_clones): where it is and the
// SHA-256 its build's index holds it to, which the clone must hash to before it counts.
struct CloneSource {
    std::filesystem::path path;
    std::string sha256;
};

// One file to write: the entry, where it goes, what it declares.
struct PlannedFile {
    std::uint64_t index = 0;
    std::filesystem::path relative;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::optional<std::uint32_t> mode;
    // A stored symbolic link made as a link (bundle_links.hpp): its target. Every other stored
    // link is a regular file holding its target's text.
    std::optional<std::string> link_target;
    // Set when the file can be cloned instead of inflated; inflated all the same when the clone
    // cannot be made or does not hold the indexed bytes.
    std::optional<CloneSource> clone = std::nullopt;
};

// What unpacking an archive will do, decided before anything is written.
struct UnpackPlan {
    // Directory entries, created before any file.
    std::vector<std::filesystem::path> directories;
    // File entries in central-directory order; of entries naming the same file (by
    // same_file_key) only the last, as writing them one after another would leave.
    std::vector<PlannedFile> files;
    // The bytes the files will take: the sum of their declared sizes.
    std::uint64_t total_size = 0;
};

// The room the plan takes on a file system that hands out `block` bytes at a time: each file's
// declared size rounded up to whole blocks, and one block per folder (the destination and
// every folder below it that a directory entry or a file's path names).
std::uint64_t disk_usage(const UnpackPlan& plan, std::uint64_t block);

// Checks the archive's shape (check_archive_shape) and classifies every entry: unsafe names
// and macOS metadata are left out silently; symbolic links that stay inside their application
// bundle are links, every other one a regular file holding the link's target
// (bundle_links.hpp); permission bits come from the external attributes (entry_mode). Unpack when
// the shape is refused, a record cannot be read, or an entry is nested deeper than
// max_entry_depth folders. `key` tells which names are one file (tests name another platform's).
disk::Result<UnpackPlan> plan_unpacking(zip::ZipArchive& archive,
                                        sys::SameFileKey key = sys::same_file_key);

// What unpacking did beside inflating, for the tests and the benchmark.
struct UnpackFigures {
    std::uint64_t cloned_files = 0;
    std::uint64_t cloned_bytes = 0;
};

struct UnpackOptions {
    // Up to this many workers, each with its own handle on the archive.
    unsigned workers = 1;
    // Stops every worker between two chunks; the result is then Cancelled.
    sys::StopToken stop;
    // The destination's block size, for the figures of a disk that fills up (disk_usage).
    std::uint64_t block_size = 1;
    // Where the files made as clones are counted, when set.
    UnpackFigures* figures = nullptr;
};

// Writes the plan into `destination`, which exists, and gives the SHA-256 (lower-case hex) of
// every planned file's content (a link's: its target), in plan order. A file with a clone
// source is cloned from it when that works and the clone hashes to the source's indexed
// digest (its digest then); otherwise, as every other file, it is inflated from the archive. Links
// are made last. Files are split between the workers by compressed size. Each entry stops at its
// declared size: more bytes, or fewer, fail as Unpack. The first failure stops every worker: Unpack
// when an entry cannot be opened or decompressed (CRC included), Io when writing fails, NoSpace
// when the disk fills up. Whatever was written stays; the caller removes it.
disk::Result<std::vector<std::string>> run_unpacking(zip::ZipArchive& archive,
                                                     const UnpackPlan& plan,
                                                     const std::filesystem::path& destination,
                                                     const UnpackOptions& options = {});

// The SHA-256 of every planned file, in plan order, inflated and held to its declared size as
// run_unpacking does, with nothing written. Cancelled once `stop` is requested.
disk::Result<std::vector<std::string>>
hash_planned_files(zip::ZipArchive& archive, const UnpackPlan& plan, sys::StopToken stop);

// plan_unpacking, then run_unpacking.
disk::Result<void> unpack_archive(zip::ZipArchive& archive,
                                  const std::filesystem::path& destination,
                                  const UnpackOptions& options);

// unpack_archive with one worker, on `archive` alone.
disk::Result<void> extract_skipping_junk(zip::ZipArchive& archive,
                                         const std::filesystem::path& destination);

} // namespace lumbrin::install
