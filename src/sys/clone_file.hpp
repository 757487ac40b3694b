// A copy of a file that shares the original's blocks instead of writing its bytes again, where
// the file system can (APFS on macOS; XFS with reflink and Btrfs on Linux). Either file can then
// change without the other seeing it: the file system copies a block only when one is written.
#pragma once

#include "sys/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace lumbrin::sys {

// Makes `to`, which must not exist yet, a clone of the open regular file `from`, and returns
// it opened for reading and writing. On failure (the file system cannot clone, `to` lies on
// another volume, `to` exists, its folder is missing) nothing is left at `to` and the error
// says why; the caller then copies the bytes the ordinary way.
std::expected<UniqueFd, std::error_code> clone_file(int from, const std::filesystem::path& to);

} // namespace lumbrin::sys
