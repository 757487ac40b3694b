#if !defined(__linux__)
#error "disk_space_linux.cpp is the Linux free-space figure; macOS builds disk_space_macos.mm"
#endif

#include "install/disk_space.hpp"

namespace lumbrin::install {

// Linux has no space that the system frees on demand for a large write: statvfs is the figure.
std::uint64_t free_for_important_use(const std::filesystem::path&, std::uint64_t posix_free) {
    return posix_free;
}

} // namespace lumbrin::install
