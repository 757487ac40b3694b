#include "lib/managed_dir.hpp"

#include <system_error>

#include "lib/data_folder.hpp"

namespace lumbrin::lib {

// Resolves the data directory and creates it; an existing directory is a success, since only the
// error code is tested, not the return value.
std::expected<std::filesystem::path, std::string> managed_dir() {
    auto dir = detail::application_data_dir();
    if (!dir)
        return dir;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(ec.message());
    return dir;
}

} // namespace lumbrin::lib
