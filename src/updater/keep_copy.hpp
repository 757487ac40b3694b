// A whole copy of the launcher where a rename cannot take it: to a folder on another volume,
// as the way back from an update is kept.
#pragma once

#include <filesystem>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// Copies the launcher `source` (an executable, or a bundle with its links as links) to `kept`
// under a temporary name in the same folder, flushes it and renames it into place, so that
// `kept` is either whole or absent. The folder holding `kept` is created (0700). Fails with
// Install when the folder cannot be made or the copy cannot be written, flushed or moved in;
// the partial copy is then removed. An earlier `kept` is removed just before the final rename,
// so only a failure of that rename leaves no `kept` at all.
Result<void> keep_copy(const std::filesystem::path& source, const std::filesystem::path& kept);

} // namespace lumbrin::updater
