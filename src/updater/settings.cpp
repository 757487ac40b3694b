// What the updater works with: the build's settings, this platform and the running launcher.
#include <cstdlib>

#include "lumbrin/config.hpp"
#include "result/try.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

#if defined(LUMBRIN_TEST_AUTOMATION)
std::string setting(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return value ? std::string(value) : std::string(built_in);
}
#endif

} // namespace

const fs::path& running_executable() {
    static const fs::path path = [] {
        auto found = platform::executable();
        return found ? *found : fs::path();
    }();
    return path;
}

Result<Settings> Settings::current() {
    Settings settings;
#if defined(LUMBRIN_TEST_AUTOMATION)
    // Builds for automated tests only: the tests choose their update host and key at run time.
    settings.endpoint = setting("LUMBRIN_UPDATER_ENDPOINT", config::updater_endpoint);
    settings.public_key = setting("LUMBRIN_UPDATER_PUBKEY", config::updater_public_key);
#else
    settings.endpoint = std::string(config::updater_endpoint);
    settings.public_key = std::string(config::updater_public_key);
#endif
    settings.current_version = std::string(config::version);
    settings.platform = std::string(platform::name());
    const auto& executable = running_executable();
    if (executable.empty())
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "cannot find the running launcher"));
    settings.target = TRY(platform::target_of(executable));
    return settings;
}

} // namespace lumbrin::updater
