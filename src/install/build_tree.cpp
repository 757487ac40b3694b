#include "install/build_tree.hpp"

#include "install/layout.hpp"
#include "install/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrin::install {

namespace {

sys::UniqueFd open_folder(int at, const std::string& name) {
    return sys::UniqueFd(
        ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<sys::UniqueFd, int> walk(int root, std::string_view relative, bool make) {
    sys::UniqueFd current(::dup(root));
    if (!current)
        return std::unexpected(errno);
    for (std::size_t start = 0;;) {
        auto slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            return current;
        std::string name(relative.substr(start, slash - start));
        start = slash + 1;
        auto next = open_folder(current.get(), name);
        if (!next && make) {
            int why = errno;
            if (why == ENOTDIR || why == ELOOP)
                ::unlinkat(current.get(), name.c_str(), 0);
            if (why == ENOENT || why == ENOTDIR || why == ELOOP) {
                if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                    return std::unexpected(errno);
                next = open_folder(current.get(), name);
            } else {
                errno = why;
            }
        }
        if (!next)
            return std::unexpected(errno);
        current = std::move(next);
    }
}

} // namespace

std::expected<sys::UniqueFd, int> open_parent(int root, std::string_view relative) {
    return walk(root, relative, false);
}

std::expected<sys::UniqueFd, int> make_parent(int root, std::string_view relative) {
    return walk(root, relative, true);
}

std::string_view leaf_name(std::string_view relative) {
    auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

bool is_own_build_folder(const std::filesystem::path& managed_dir, std::string_view version,
                         const std::filesystem::path& build) {
    const Layout layout(managed_dir);
    if (!validate_tag(version) || build != layout.build(version))
        return false;
    auto is_folder = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    return is_folder(layout.versions()) && is_folder(build);
}

} // namespace lumbrin::install
