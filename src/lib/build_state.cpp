/*
 * Picks the installed build's state from versions first and health last, using a manifest and
 * record the caller has already obtained.
 */
#include "lib/build_state.hpp"

#include "install/seal.hpp"
#include "lumbrin/config.hpp"
#include "version/version.hpp"

namespace lumbrin::lib {

BuildState installed_build_state(const gate::Manifest& latest,
                                 const std::optional<install::CurrentInstall>& installed) {
    if (!installed)
        return BuildState::NotInstalled;
    // An installed build newer than the latest counts as current.
    if (version::is_newer(latest.version, installed->version))
        return BuildState::Outdated;
    // Reached once the version check has passed, so a build that is both old and broken reports
    // Outdated, not Damaged.
    if (!install::is_install_healthy(installed->install_path))
        return BuildState::Damaged;
    return BuildState::Current;
}

bool launcher_outdated(const gate::Manifest& latest) {
    return version::is_newer(latest.min_launcher_version, config::version);
}

} // namespace lumbrin::lib
