#include "lib/data_folder.hpp"

#include <cstdlib>

#include "lumbrin/config.hpp"
#include "result/try.hpp"

namespace lumbrin::lib::detail {

// "<bundle identifier>.tests", beside the launcher's own folder or, when LUMBRIN_TEST_DATA_HOME
// names an absolute folder, in that one: a test gives each run a throw-away folder that way, on
// every platform (the macOS data folder follows no variable of the environment).
std::expected<std::filesystem::path, std::string> application_data_dir() {
    const std::string name = std::string(config::bundle_identifier) + ".tests";
    if (const char* home = std::getenv("LUMBRIN_TEST_DATA_HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / name;
    return TRY(platform_data_home()) / name;
}

} // namespace lumbrin::lib::detail
