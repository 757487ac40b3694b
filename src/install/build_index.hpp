// The file index of an installed build: every file the installer wrote, with its size, CRC-32
// and permission bits and where its entry lies in the archive it came from. Written at install
// time from the verified archive into "indexes/<tag>.index" of the managed directory, beside
// the build rather than inside it, where the code signature would count it as a stray file.
// Verifying reads every file against it; repairing takes the entries' byte ranges from it.
//
// The index is a text file of tab-separated lines ending with the SHA-256 of everything before
// that line, so that a damaged index is refused as such rather than read as a damaged build.
#pragma once

#include "install/central_directory.hpp"
#include "install/install_error.hpp"
#include "install/unpack.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrin::install {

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
};

struct BuildIndex {
    std::string version;
    // The archive the build was unpacked from: lower-case SHA-256 (empty when the installer
    // was not told it) and size.
    std::string archive_sha256;
    std::uint64_t archive_size = 0;
    std::vector<IndexEntry> files;
};

// The index of the build `tag` in `managed_dir`.
std::filesystem::path index_path(const std::filesystem::path& managed_dir, std::string_view tag);

// The index of what unpacking `plan` wrote, from the archive's own directory.
BuildIndex make_index(std::string_view tag, const UnpackPlan& plan,
                      const CentralDirectory& directory, std::string_view archive_sha256);

// The index as text, and back. Nothing when the text is not exactly an index (its digest
// line does not match, a line or a path is malformed).
std::string render_index(const BuildIndex& index);
std::optional<BuildIndex> parse_index(std::string_view text);

// Writes the index beside its final name ("<tag>.index.new"), to be put in force with
// commit_index once the build is recorded, or dropped with discard_index.
Result<void> stage_index(const std::filesystem::path& managed_dir, const BuildIndex& index);
Result<void> commit_index(const std::filesystem::path& managed_dir, std::string_view tag);
void discard_index(const std::filesystem::path& managed_dir, std::string_view tag);

// Why an index cannot be read.
enum class IndexProblem { Missing, Damaged };

// The index of `tag`, refused as Damaged when it is not a regular file of a sane size holding
// exactly an index of that tag.
std::expected<BuildIndex, IndexProblem> read_index(const std::filesystem::path& managed_dir,
                                                   std::string_view tag);

} // namespace lumbrin::install
