// What differs between the platforms the launcher updates itself on. One source per platform
// (platform_linux.cpp, platform_macos.mm); the steps they share live in replace.hpp.
#pragma once

#include <filesystem>
#include <string_view>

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

} // namespace lumbrin::updater::platform
