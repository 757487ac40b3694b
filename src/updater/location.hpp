// Where the running launcher lives, and whether an update can replace it there. Portable, so
// that the rules that keep an update from renaming and deleting the wrong folder run on every
// platform's tests; the platform hooks only ask the system for the paths.
#pragma once

#include <filesystem>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// The application bundle that holds `executable`: the folder "<name>.app" of
// "<name>.app/Contents/MacOS/<executable>", holding "Contents/Info.plist", and the same folder
// as `main_bundle`, the bundle the system started. Anything else (a copied executable, the
// automation build, a folder that merely looks like a bundle) is a Location error, so that an
// update never replaces a folder that is not the launcher's own bundle.
Result<std::filesystem::path> bundle_of(const std::filesystem::path& executable,
                                        const std::filesystem::path& main_bundle);

// Whether an update can put a new launcher in place of `target` (a bundle or an executable):
// the folder holding it must be writable by this process. Checked before anything is
// downloaded; the error is refused_folder's.
Result<void> check_replaceable(const std::filesystem::path& target);

// The Location error for a folder of `target` that access() refused with `error` (an errno
// value). A bundle opened from a disk image runs from a read-only volume (EROFS), one opened
// from Downloads from a read-only translocated copy (a path through "AppTranslocation"): only
// then is moving the bundle into the Applications folder the way out. Any other refusal names
// the folder and the permission it lacks, which moving the bundle would not give.
UpdaterError refused_folder(const std::filesystem::path& target, int error);

} // namespace lumbrin::updater
