// The shipped launcher's update host and key: the build settings, and nothing from outside.
#include "updater/settings_source.hpp"

#include "lumbrin/config.hpp"

namespace lumbrin::updater {

UpdateSource update_source() {
    return {std::string(config::updater_endpoint), std::string(config::updater_public_key)};
}

} // namespace lumbrin::updater
