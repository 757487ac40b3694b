// What the page and scripts learn before they start or continue an update: the size of the
// update the gate offers, and the download a pause, a quit or a lost connection left in the
// staging folder.
#pragma once

#include <filesystem>
#include <optional>

#include "fetch/staging.hpp"

namespace lumbrin::lib {

// The stopped download in the staging folder of the data folder `dir`: the one whose archive is
// named for the build its record names, as an update names it (there is at most one unless
// something else wrote there; then the first by name). None of it is trusted beyond what a
// resume checks again: the record is read by fetch's rules and the bytes are counted, never
// read. Changes nothing.
std::optional<fetch::KeptDownload> paused_download(const std::filesystem::path& dir);

} // namespace lumbrin::lib
