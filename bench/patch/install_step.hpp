// The patch update's install step on a file system that shares blocks: the new build installed
// beside the old one with its unchanged files cloned, and inflated whole as before, timed and
// measured with the file system's free space before and after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumbrin::bench {

// Brings the new build's archive into the staging folder of `managed` as an update would (from
// the kept archive `kept` by a patch, or downloaded whole); the archive's path, nothing when it
// failed.
using Stage = std::function<std::optional<std::filesystem::path>(
    const std::filesystem::path& managed, const std::filesystem::path& kept)>;

// Makes an XFS image with reflink under `work`, mounts it on a loop device, installs the old
// build there and then the new one twice (cloning, then inflating every file), then times two
// whole updates there as a player waits for them (the patch with cloning, the full download
// with every file inflated), prints the figures with the CPU and the file system, and takes the
// image down again. Says so and returns without a figure when not root or without loop devices.
// `check` gets each target and whether it was met; false when the step could not run as it
// should.
bool install_step(const std::filesystem::path& work, const std::filesystem::path& old_zip,
                  const std::filesystem::path& new_zip, std::uint64_t changed_file_bytes,
                  const std::function<void(bool met, const char* what)>& check,
                  const Stage& by_patch, const Stage& by_download);

} // namespace lumbrin::bench
