#include "install/files.hpp"

#include "install/store.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

disk::Result<void> make_directories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(disk::io_error(error, dir));
    return {};
}

} // namespace lumbrin::install
