// Where the updater looks for releases and the key that signs them. The shipped launcher takes
// both from the build settings alone (settings_source.cpp); only the test build links
// settings_source_automation.cpp, which lets a test name them at run time.
#pragma once

#include <string>

namespace lumbrin::updater {

struct UpdateSource {
    std::string endpoint;
    std::string public_key;
};

UpdateSource update_source();

} // namespace lumbrin::updater
