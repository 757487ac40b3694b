// Reads the central directory of a zip archive straight from its bytes, beside the zip
// library: the library hands out names with NUL bytes already turned into spaces, which would
// let a name the installer must refuse pass as another.
#pragma once

#include <cstdint>
#include <vector>

namespace lumbrin::install {

// Per entry, in directory order: whether the stored name holds a NUL byte. Tries every
// end-of-central-directory record from the end of the file backwards, as the zip library
// does, and keeps the first whose directory holds exactly `entries` records. Empty when none
// does (the caller then knows nothing more than the library told it).
std::vector<bool> names_with_nul(int fd, std::uint64_t entries);

} // namespace lumbrin::install
