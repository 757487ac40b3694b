// The test build's update host and key (lumbrin_updater_automation, never shipped): the tests
// choose them at run time through the environment; the build settings stand where they do not.
#include "updater/settings_source.hpp"

#include <cstdlib>
#include <string_view>

#include "lumbrin/config.hpp"

namespace lumbrin::updater {

namespace {

std::string setting(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return value ? std::string(value) : std::string(built_in);
}

} // namespace

UpdateSource update_source() {
    return {setting("LUMBRIN_UPDATER_ENDPOINT", config::updater_endpoint),
            setting("LUMBRIN_UPDATER_PUBKEY", config::updater_public_key)};
}

} // namespace lumbrin::updater
