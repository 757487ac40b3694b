// What differs between the platforms the launcher updates itself on. One source per platform
// (platform_linux.cpp, platform_macos.mm); the steps they share live in replace.hpp,
// bundle_archive.hpp, keep_copy.hpp, durable.hpp and staging.hpp.
#pragma once

#include <filesystem>
#include <string_view>

#include "updater/rollback.hpp"
#include "updater/updater.hpp"

namespace lumbrin::updater::platform {

// The key of this platform in the update document.
std::string_view name();

// The real path of the running executable, asked of the system.
Result<std::filesystem::path> executable();

// What an update replaces, given the running executable: the executable itself on Linux, the
// application bundle that holds it on macOS (see bundle_of in location.hpp; anything but the
// real bundle is an error, and nothing is replaced).
Result<std::filesystem::path> target_of(const std::filesystem::path& executable);

// Puts the verified artifact (a file beside `target`) in place of `target`. The artifact is
// consumed: moved into place or removed.
Result<void> install(const std::filesystem::path& artifact, const std::filesystem::path& target);

// Keeps the running launcher `target` (version `current`) in the rollback folder and puts the
// verified artifact where the watcher will start it; answers the update's record, which the
// caller writes. The artifact is consumed. On failure the running launcher is where it was.
Result<rollback::Record> install_kept(const std::filesystem::path& artifact,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& folder, std::string_view current,
                                      std::string_view next);

// After the new launcher reported a healthy start: it takes its place (Linux), or is already
// there (macOS).
Result<void> promote(const rollback::Record& record);

// After the new launcher did not start: the kept launcher is where it belongs again, and the
// new one is gone.
Result<void> restore(const rollback::Record& record);

} // namespace lumbrin::updater::platform
