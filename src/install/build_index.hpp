// The file index of an installed build: every file the installer wrote, with its size, CRC-32,
// SHA-256 and permission bits and where its entry lies in the archive it came from. Written at
// install time from the verified archive into "indexes/<tag>.index" of the managed directory,
// beside the build rather than inside it, where the code signature would count it as a stray file.
// Verifying reads every file against it (CRC-32, for speed); repairing takes the entries' byte
// ranges from it and lets a restored file in only when its SHA-256 is the indexed one, since
// the bytes may come from a file host and a CRC-32 can be forced by anyone.
//
// The index is a text file of tab-separated lines ending with the SHA-256 of everything before
// that line, so that a damaged index is refused as such rather than read as a damaged build.
#pragma once

#include "disk/install_error.hpp"
#include "install/unpack.hpp"
#include "sys/stop.hpp"
#include "zip/zip_directory.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrin::install {

// A file of the build, or a link the installer made as a link (bundle_links.hpp), whose
// "content" is its target's text.
enum class IndexKind { File, Link };

struct IndexEntry {
    // Relative to the build directory, components separated by "/"; never absolute, never
    // climbing out, never empty.
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    // The permission bits the installer set; nothing when the file kept its creation mode.
    std::optional<std::uint32_t> mode;
    // The entry's place in the archive: its position in the central directory, where its
    // local header starts, where its stored bytes start (0 when the local header did not
    // agree with the directory), how many they are and how they are compressed (0 stored,
    // 8 deflated).
    std::uint64_t central_index = 0;
    std::uint64_t local_offset = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint16_t method = 0;
    // Lower-case SHA-256 of the file's content, computed while unpacking the archive whose own
    // digest matched the grant; empty in indexes written before digests were recorded.
    std::string sha256;
    IndexKind kind = IndexKind::File;
};

struct BuildIndex {
    std::string version;
    // The archive the build was unpacked from: lower-case SHA-256 (empty when the installer
    // was not told it) and size.
    std::string archive_sha256;
    std::uint64_t archive_size = 0;
    std::vector<IndexEntry> files;
};

// The index of what unpacking `plan` wrote, from the archive's own directory and the SHA-256
// of every planned file (in plan order, as run_unpacking gives them).
BuildIndex make_index(std::string_view tag, const UnpackPlan& plan,
                      const zip::ZipDirectory& directory, std::string_view archive_sha256,
                      std::span<const std::string> digests);

// The index `tag` would have been given when installed from `archive`, whose SHA-256 the
// caller has checked against `archive_sha256`: every file is inflated again for its digest.
// Unpack when the archive cannot be read; Cancelled once `stop` is requested.
disk::Result<BuildIndex> index_archive(const std::filesystem::path& archive, std::string_view tag,
                                       std::string_view archive_sha256, sys::StopToken stop);

// Whether every file of the index carries its SHA-256.
bool has_digests(const BuildIndex& index);

// The index as text, and back. Nothing when the text is not exactly an index (its digest
// line does not match, a line or a path is malformed, or its sizes are beyond what any build
// may unpack to). Indexes written before digests were recorded are still read, without them.
std::string render_index(const BuildIndex& index);
std::optional<BuildIndex> parse_index(std::string_view text);

// Writes the index over the one in force, in one step.
disk::Result<void> replace_index(const std::filesystem::path& managed_dir, const BuildIndex& index);

// Writes the index beside its final name ("<tag>.index.new"), to be put in force with
// commit_index once the build is recorded, or dropped with discard_index.
disk::Result<void> stage_index(const std::filesystem::path& managed_dir, const BuildIndex& index);
disk::Result<void> commit_index(const std::filesystem::path& managed_dir, std::string_view tag);
void discard_index(const std::filesystem::path& managed_dir, std::string_view tag);

// Why an index cannot be read.
enum class IndexProblem { Missing, Damaged };

// The index of `tag`, refused as Damaged when it is not a regular file of a sane size holding
// exactly an index of that tag.
std::expected<BuildIndex, IndexProblem> read_index(const std::filesystem::path& managed_dir,
                                                   std::string_view tag);

} // namespace lumbrin::install
