#if !defined(__APPLE__)
#error "clone_file_macos.mm is the macOS clone; Linux builds clone_file_linux.cpp"
#endif

#include "sys/clone_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/clonefile.h>
#include <unistd.h>

namespace lumbrin::sys {

// fclonefileat(2) makes the new file itself (it fails with EEXIST when one is there) and gives
// it the source's permission bits and extended attributes; ENOTSUP where the volume cannot
// clone, EXDEV when the two lie on different volumes. CLONE_NOOWNERCOPY leaves the clone owned
// by whoever runs the launcher, as a file it wrote would be.
std::expected<UniqueFd, std::error_code> clone_file(int from, const std::filesystem::path& to) {
    if (::fclonefileat(from, AT_FDCWD, to.c_str(), CLONE_NOOWNERCOPY) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    UniqueFd out(::open(to.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!out) {
        std::error_code error(errno, std::generic_category());
        ::unlink(to.c_str());
        return std::unexpected(error);
    }
    return out;
}

} // namespace lumbrin::sys
