#include "install/disk_space.hpp"

#include "install/store.hpp"
#include "result/try.hpp"

#include <cerrno>
#include <sys/statvfs.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

Result<std::uint64_t> free_bytes(const fs::path& folder) {
    fs::path at = folder;
    for (;;) {
        fs::path probed = at.empty() ? fs::path(".") : at;
        struct statvfs figures {};
        if (::statvfs(probed.c_str(), &figures) == 0)
            return static_cast<std::uint64_t>(figures.f_bavail) *
                   static_cast<std::uint64_t>(figures.f_frsize);
        if (errno != ENOENT || at.empty() || at == at.root_path())
            return std::unexpected(io_error(errno_code(), folder));
        at = at.parent_path();
    }
}

Result<void> require_disk_space(const fs::path& folder, std::uint64_t needed,
                                const FreeSpaceProbe& probe) {
    auto free = TRY(probe(folder));
    if (needed <= free)
        return {};
    return std::unexpected(InstallError::no_space(folder.string(), needed, free));
}

} // namespace lumbrin::install
