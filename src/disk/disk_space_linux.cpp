#if !defined(__linux__)
#error "disk_space_linux.cpp is the Linux free-space figure; macOS builds disk_space_macos.mm"
#endif

#include "disk/disk_space.hpp"

namespace lumbrin::disk {

// Linux has no space that the system frees on demand for a large write: statvfs's figure is
// the only one.
std::optional<std::uint64_t> platform_free_bytes(const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace lumbrin::disk
