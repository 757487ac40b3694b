#include "install/disk_space.hpp"

#include "install/store.hpp"
#include "result/try.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// The figures of the file system that holds `folder`, or of its nearest existing parent.
Result<struct statvfs> figures_of(const fs::path& folder) {
    fs::path at = folder;
    for (;;) {
        fs::path probed = at.empty() ? fs::path(".") : at;
        struct statvfs figures {};
        if (::statvfs(probed.c_str(), &figures) == 0)
            return figures;
        if (errno != ENOENT || at.empty() || at == at.root_path())
            return std::unexpected(io_error(errno_code(), folder));
        at = at.parent_path();
    }
}

} // namespace

Result<std::uint64_t> free_bytes(const fs::path& folder) {
    auto figures = TRY(figures_of(folder));
    return free_for_important_use(folder, static_cast<std::uint64_t>(figures.f_bavail) *
                                              static_cast<std::uint64_t>(figures.f_frsize));
}

Result<std::uint64_t> block_size(const fs::path& folder) {
    auto figures = TRY(figures_of(folder));
    // f_frsize is the unit of allocation (f_bsize is only the preferred size of a transfer,
    // which macOS reports as up to 1 MiB).
    return std::max<std::uint64_t>(1, figures.f_frsize);
}

Result<void> require_disk_space(const fs::path& folder, std::uint64_t needed,
                                const FreeSpaceProbe& probe) {
    auto free = TRY(probe(folder));
    if (needed <= free)
        return {};
    return std::unexpected(InstallError::no_space(folder.string(), needed, free));
}

} // namespace lumbrin::install
