// The one rule by which the status report, update and play judge the installed build against
// the gate's latest manifest, and the launcher's own version against the manifest's minimum.
#pragma once

#include <optional>

#include "gate/manifest.hpp"
#include "install/store.hpp"

namespace lumbrin::lib {

enum class BuildState {
    // No build is recorded (or its record cannot be read).
    NotInstalled,
    // The manifest names a newer build than the installed one.
    Outdated,
    // The installed build is the latest (or newer) but fails the health check.
    Damaged,
    // The installed build is the latest (or newer) and healthy: nothing to download.
    Current,
};

// Judged in this order, so that the health check, which may run the bundle's seal checker,
// runs only for a build whose version is current.
BuildState installed_build_state(const gate::Manifest& latest,
                                 const std::optional<install::CurrentInstall>& installed);

// Whether the manifest asks for a newer launcher than this one; this wins over any state of
// the installed build.
bool launcher_outdated(const gate::Manifest& latest);

} // namespace lumbrin::lib
