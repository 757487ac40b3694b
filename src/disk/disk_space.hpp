// Room on disk, checked before a step that would fill it: the download before it starts, the
// unpacking before its first file. A shortfall is refused with one line naming the folder and
// both figures, before anything is written or deleted.
#pragma once

#include "disk/install_error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumbrin::disk {

// `a + b`, or the largest figure when that does not fit: sizes from outside are added with it,
// so that a huge one reads as huge rather than wrapping round to a small one.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Bytes an unprivileged process may still write on the file system that holds `folder`, as
// the system counts them for a download the user asked for (see free_for_important_use). A
// folder that does not exist yet is measured at its nearest existing parent. Io when even
// that cannot be examined.
Result<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// The platform's own free figure for the file system that holds `folder` (an existing
// folder): on macOS the volume's capacity for important use, which counts the APFS space the
// system purges on demand (caches, local snapshots) as free where statvfs counts it as taken;
// nothing where the platform has no such figure (Linux) or the volume does not give it
// (disk_space_linux.cpp, disk_space_macos.mm).
std::optional<std::uint64_t> platform_free_bytes(const std::filesystem::path& folder);

// The free figure an update is measured against: the larger of the platform's and statvfs's.
// A platform figure of 0 is no figure: macOS answers 0 for the important-use capacity on
// volumes that are not APFS (exFAT, HFS+, network shares) and when no user is logged in, while
// statvfs still counts the room that is there.
std::uint64_t combined_free_bytes(std::optional<std::uint64_t> platform, std::uint64_t posix_free);

// Where a check gets the free figure: free_bytes, or in tests a fixed figure.
using FreeSpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// The unit in which the file system that holds `folder` hands out room: every file takes a
// whole number of them, and every folder at least one. Measured like free_bytes.
Result<std::uint64_t> block_size(const std::filesystem::path& folder);

// Where unpacking gets the block size: block_size, or in tests a fixed figure.
using BlockSizeProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// Nothing when `needed` more bytes fit in `folder`; otherwise NoSpace ("not enough disk space
// in <folder>: this update needs 2.1 GB more, 1.3 GB is free"). Io when the free figure cannot
// be had.
Result<void> require_disk_space(const std::filesystem::path& folder, std::uint64_t needed,
                                const FreeSpaceProbe& probe = free_bytes);

} // namespace lumbrin::disk
