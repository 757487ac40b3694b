// The package installer: turns a downloaded build archive into the installed build. Every
// function blocks; the update command runs them on a worker thread while it holds the
// operation lock, so they share no state and take no lock.
#pragma once

#include "install/install_error.hpp"
#include "install/seal.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace lumbrin::install {

// A zip archive opened for reading (libzip underneath), entries addressed by index in the
// order of the central directory.
class ZipArchive {
  public:
    // Io when the file cannot be opened; Unpack when it is not a readable zip archive.
    static Result<ZipArchive> open(const std::filesystem::path& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    struct Impl;

  private:
    friend Result<void> extract_skipping_junk(ZipArchive& archive,
                                              const std::filesystem::path& destination);

    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// What extraction makes of an entry's stored name.
enum class EntryName { Extract, Unsafe, Junk };

struct ClassifiedName {
    EntryName kind;
    // For Extract: the name as a clean relative path ("." and ".." resolved); may be empty,
    // meaning the destination itself.
    std::filesystem::path relative;
};

// Unsafe: holds a NUL, is absolute, or climbs above its start through "..". Junk: one of its
// components is "__MACOSX" or begins with "._" (macOS archivers' metadata).
ClassifiedName classify_entry_name(std::string_view name);

// Hashes the file with SHA-256 in 64 KiB chunks and compares the lower-case hex digest with
// `expected`, ignoring ASCII case (nothing is trimmed). Io when the file cannot be read;
// Sha256Mismatch (expected as given, computed) when the digests differ.
Result<void> verify_sha256(const std::filesystem::path& path, std::string_view expected);

// Unpacks every entry into `destination`, streaming, in central-directory order. Unsafe names
// and macOS metadata are skipped silently; symbolic links become regular files holding the
// link's target; permission bits come from the entries' external attributes. The first
// failure stops: Unpack when an entry cannot be opened, Io when writing (or decompressing,
// CRC included) fails. Whatever was written stays.
Result<void> extract_skipping_junk(ZipArchive& archive, const std::filesystem::path& destination);

// Removes the download quarantine mark below `dir` with "xattr" from PATH. Never fails: a
// missing tool or a failing run changes nothing.
void strip_quarantine(const std::filesystem::path& dir);

// Validates the tag, checks the digest, replaces managed_dir/versions/<tag> with the archive's
// content, strips the quarantine mark, checks the bundles' seals and records the build in
// "current.json". Returns the build directory. On any failure the previously recorded build
// stays the installed one; a partly filled build directory stays until the same tag is
// installed again. The archive itself is left where it is.
Result<std::filesystem::path>
install_from_file(const std::filesystem::path& managed_dir, const std::filesystem::path& archive,
                  std::string_view expected_sha256, std::string_view tag,
                  const std::filesystem::path& seal_checker = default_seal_checker);

} // namespace lumbrin::install
