// The code-signature check of the application bundles in a build directory, and the health
// test of an installed build built on it. Both block while the checker runs.
#pragma once

#include "disk/install_error.hpp"

#include <filesystem>
#include <vector>

namespace lumbrin::install {

// The system's code-signature tool. Where it does not exist (any system but macOS) every
// bundle passes, as for any checker that cannot be started.
inline constexpr const char* default_seal_checker = "/usr/bin/codesign";

// Directories (symbolic links followed) named "*.app" directly in `dir`, or one level below
// in a directory that is not itself a bundle, in listing order. Unreadable entries are
// skipped; a directory that cannot be listed has none.
std::vector<std::filesystem::path> find_app_bundles(const std::filesystem::path& dir);

// Runs `checker --verify --deep --strict <bundle>` for every bundle in `dir`. A bundle passes
// when the checker exits with 0, cannot be started, or says the bundle is "not signed at all";
// the first that fails stops the check with SealInvalid (bundle path, trimmed error output).
disk::Result<void> verify_bundle_seal(const std::filesystem::path& dir,
                                      const std::filesystem::path& checker = default_seal_checker);

// Whether the recorded build directory is there and its bundles pass verify_bundle_seal.
// A directory that holds no bundle or cannot be listed is healthy; one that no longer exists
// is not, so the player is offered the update that puts it back.
bool is_install_healthy(const std::filesystem::path& build_dir,
                        const std::filesystem::path& checker = default_seal_checker);

} // namespace lumbrin::install
