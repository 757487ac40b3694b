#if !defined(__linux__)
#error "clone_file_linux.cpp is the Linux clone; macOS builds clone_file_macos.mm"
#endif

#include "sys/clone_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumbrin::sys {

std::expected<UniqueFd, std::error_code> clone_file(int from, const std::filesystem::path& to) {
    UniqueFd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    // FICLONE shares every block of `from` or fails as a whole (EXDEV across file systems,
    // EOPNOTSUPP where blocks are not shared); the empty file made above is then removed.
    if (::ioctl(out.get(), FICLONE, from) != 0) {
        std::error_code error(errno, std::generic_category());
        out.reset();
        ::unlink(to.c_str());
        return std::unexpected(error);
    }
    return out;
}

} // namespace lumbrin::sys
