/*
 * Appends the bundle identifier to the platform's data home; TRY passes a lookup failure up.
 */
#include "lib/data_folder.hpp"

#include "lumbrin/config.hpp"
#include "result/try.hpp"

namespace lumbrin::lib::detail {

std::expected<std::filesystem::path, std::string> application_data_dir() {
    return TRY(platform_data_home()) / std::string(config::bundle_identifier);
}

} // namespace lumbrin::lib::detail
