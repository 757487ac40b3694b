// Unpacking a build archive into its build directory.
#pragma once

#include "install/install_error.hpp"
#include "install/zip_archive.hpp"

#include <filesystem>

namespace lumbrin::install {

// Unpacks every entry into `destination`, streaming, in central-directory order. Unsafe names
// and macOS metadata are skipped silently; symbolic links become regular files holding the
// link's target; permission bits come from the entries' external attributes. The first
// failure stops: Unpack when an entry cannot be opened, Io when writing (or decompressing,
// CRC included) fails. Whatever was written stays.
Result<void> extract_skipping_junk(ZipArchive& archive, const std::filesystem::path& destination);

} // namespace lumbrin::install
