// What the updater works with: the build's settings, this platform and the running launcher.
#include <mutex>
#include <system_error>
#include <utility>

#include "lumbrin/config.hpp"
#include "result/try.hpp"
#include "updater/platform.hpp"
#include "updater/settings_source.hpp"
#include "updater/updater.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

} // namespace

// The mutex guards the lookup and the cached path together, as callers may come from different
// threads. A failed lookup leaves the path as it was: empty if none was ever found, otherwise the
// last one known, even if that file is gone. Callers must therefore test for an empty path.
fs::path running_executable() {
    static std::mutex mutex;
    static fs::path path;
    std::lock_guard lock(mutex);
    std::error_code error;
    if (path.empty() || !fs::exists(path, error)) {
        auto found = platform::executable();
        if (found)
            path = *found;
    }
    return path;
}

Result<Settings> Settings::current() {
    Settings settings;
    auto [endpoint, public_key] = update_source();
    settings.endpoint = std::move(endpoint);
    settings.public_key = std::move(public_key);
    settings.current_version = std::string(config::version);
    settings.platform = std::string(platform::name());
    const auto executable = running_executable();
    if (executable.empty())
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "cannot find the running launcher"));
    // Only rollback_folder is left unset here, so download_and_install given these settings
    // unchanged takes its branch without a kept launcher.
    settings.target = TRY(platform::target_of(executable));
    return settings;
}

} // namespace lumbrin::updater
