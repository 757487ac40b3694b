// Putting a verified artifact in place of the running launcher, so that a failure at any step
// leaves the old launcher where it was and runnable. Every failure here is an Install error but
// for an archive unpack_bundle refuses (ArchiveInvalid) and a step hook's own error.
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
// old one is put back (should that fail too, the error says where the old one is). On failure
// `bundle` is left for the caller to remove.
Result<void> swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& target,
                         const StepHook& hook = {});

// Unpacks the verified gzip-compressed tar `archive` (a file beside `target`) into a staging
// folder beside `target` (bundle_archive.hpp) and swaps the bundle it holds with `target`. The
// archive and the staging folder are removed whatever happens; `target` is as swap_bundle
// leaves it, untouched when the archive is refused.
Result<void> install_bundle(const std::filesystem::path& archive,
                            const std::filesystem::path& target, const StepHook& hook = {});

// Moves the bundle `target` to `kept` (a folder of the managed directory) and `bundle` into its
// place. When `kept` is on another volume the old bundle is copied there instead and then
// swapped as swap_bundle does. If `bundle` cannot be moved in, the old one is put back. On
// failure `bundle` is left for the caller to remove.
Result<void> keep_and_swap_bundle(const std::filesystem::path& bundle,
                                  const std::filesystem::path& target,
                                  const std::filesystem::path& kept, const StepHook& hook = {});

} // namespace lumbrin::updater
