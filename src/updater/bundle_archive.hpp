// Reading a release's gzip-compressed tar into a folder, refusing anything that could land
// outside the one application bundle it is meant to hold.
#pragma once

#include <filesystem>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// Unpacks the gzip-compressed tar `archive` into the empty directory `destination` and answers
// the one application bundle ("*.app") it holds. Refuses absolute names, "..", links that leave
// the bundle, hard links, devices and anything outside a single top-level "*.app" folder. Fails
// with ArchiveInvalid for an archive it cannot read or refuses, or an empty one; what was
// unpacked before the failure stays in `destination` for the caller to remove.
Result<std::filesystem::path> unpack_bundle(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

} // namespace lumbrin::updater
