// Putting a verified artifact in place of the running launcher, so that a failure at any step
// leaves the old launcher where it was and runnable.
#pragma once

#include <filesystem>
#include <functional>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// The points between the steps of a replacement, where a test may make it fail.
enum class Step {
    Permissions, // the new executable is about to be made executable
    Flush,       // the new file or bundle is about to be flushed to disk
    Rename,      // the new executable is about to be renamed over the old one
    MoveAside,   // the old bundle is about to be renamed aside
    MoveIn,      // the new bundle is about to be renamed into place
    RemoveOld,   // the old bundle, now aside, is about to be removed
};
using StepHook = std::function<Result<void>(Step)>;

// Replaces the executable `target` with the verified file `staged` (in the same directory):
// 0755, flushed, then renamed over the old one in one step. On failure `staged` is removed and
// `target` is untouched.
Result<void> install_executable(const std::filesystem::path& staged,
                                const std::filesystem::path& target, const StepHook& hook = {});

// Replaces the bundle directory `target` with `bundle` (a directory on the same volume): the old
// one is renamed aside, the new one moved in, and the old one removed; if moving in fails the
// old one is put back. On failure `bundle` is left for the caller to remove.
Result<void> swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& target,
                         const StepHook& hook = {});

// Unpacks the gzip-compressed tar `archive` into the empty directory `destination` and answers
// the one application bundle ("*.app") it holds. Refuses absolute names, "..", links that leave
// the bundle, hard links, devices and anything outside a single top-level "*.app" folder.
Result<std::filesystem::path> unpack_bundle(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

// Unpacks the verified gzip-compressed tar `archive` (a file beside `target`) into a staging
// folder beside `target` and swaps the bundle it holds with `target`. The archive and the
// staging folder are removed whatever happens.
Result<void> install_bundle(const std::filesystem::path& archive,
                            const std::filesystem::path& target, const StepHook& hook = {});

// Where a new launcher executable waits beside `target` until it has shown that it starts.
std::filesystem::path staged_next_path(const std::filesystem::path& target);

// Copies the launcher `source` (an executable, or a bundle with its links as links) to `kept`
// under a temporary name in the same folder, flushes it and renames it into place, so that
// `kept` is either whole or absent. The folder holding `kept` is created (0700).
Result<void> keep_copy(const std::filesystem::path& source, const std::filesystem::path& kept);

// Renames `from` over `to` in one step and flushes the folder.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the bundle `target` to `kept` (a folder of the managed directory) and `bundle` into its
// place. When `kept` is on another volume the old bundle is copied there instead and then
// swapped as swap_bundle does. If `bundle` cannot be moved in, the old one is put back. On
// failure `bundle` is left for the caller to remove.
Result<void> keep_and_swap_bundle(const std::filesystem::path& bundle,
                                  const std::filesystem::path& target,
                                  const std::filesystem::path& kept, const StepHook& hook = {});

// A name beside `target` that no other file has, for staging an update on the same volume.
std::filesystem::path staging_path(const std::filesystem::path& target, std::string_view what);

} // namespace lumbrin::updater
