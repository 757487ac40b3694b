// The limits an archive must keep before a byte of it is unpacked. Only the gate can send an
// archive (its digest must match), but the player's disk is not the gate's to fill: an honest
// build of a few GiB stays far inside every limit here.
#pragma once

#include "disk/install_error.hpp"
#include "zip/zip_directory.hpp"

#include <cstddef>
#include <cstdint>

namespace lumbrin::zip {

// The most an archive may declare unpacked, all entries together: sixteen times a large build.
constexpr std::uint64_t max_unpacked_total = std::uint64_t{64} << 30;
// The most the declared total may be as a multiple of the archive's own size. Deflate cannot
// compress by more than about 1032 to 1, so no honestly declared archive of deflated or stored
// entries comes near it; game builds unpack to two or three times their archive.
constexpr std::uint64_t max_expansion_ratio = 1100;
// The deepest an entry may be nested, in folders: app bundles go a dozen or two deep.
constexpr std::size_t max_entry_depth = 64;

// Unpack when the declared total or its ratio to the archive's size passes the limits above,
// when an entry's local header disagrees with its central record (signature, method, name),
// when an entry's local header or data would lie outside the archive's data area, or when two
// entries' local headers and data overlap (several directory entries sharing one local record,
// local extra fields that point several entries at one stream, one entry's data holding
// another's).
disk::Result<void> check_archive_shape(const ZipDirectory& directory);

} // namespace lumbrin::zip
