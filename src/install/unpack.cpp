#include "install/unpack.hpp"

#include "install/entry_mode.hpp"
#include "install/entry_name.hpp"
#include "install/files.hpp"
#include "install/store.hpp"

#include "sys/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// Large enough that one inflate call fills it many times over; reused for every entry.
constexpr std::size_t copy_chunk = 256 * 1024;

} // namespace

Result<void> extract_skipping_junk(ZipArchive& zip, const fs::path& destination) {
    std::vector<char> buffer(copy_chunk);
    auto entries = zip.entry_count();
    for (std::uint64_t index = 0; index < entries; ++index) {
        auto entry = zip.open_entry(index);
        if (!entry)
            return std::unexpected(entry.error());
        auto info = zip.entry(index);
        if (!info)
            return std::unexpected(info.error());
        std::string_view name = info->stored_name;
        if (info->name_has_nul)
            continue;
        auto classified = classify_entry_name(name);
        if (classified.kind != EntryName::Extract)
            continue;
        auto out = destination / classified.relative;

        if (is_directory_name(name)) {
            if (auto made = make_directories(out); !made)
                return made;
            continue;
        }

        // Most entries land in a directory that exists already; only a missing one is made.
        constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        int fd = ::open(out.c_str(), flags, 0666);
        if (fd < 0 && errno == ENOENT) {
            if (auto made = make_directories(out.parent_path()); !made)
                return made;
            fd = ::open(out.c_str(), flags, 0666);
        }
        sys::UniqueFd file(fd);
        if (file.get() < 0)
            return std::unexpected(io_error(errno_code(), out));
        for (;;) {
            auto n = entry->read(buffer);
            if (!n)
                return std::unexpected(InstallError::io(n.error() + " (" + out.string() + ")"));
            if (*n == 0)
                break;
            if (auto written = write_all(file.get(), buffer.data(), *n, out); !written)
                return written;
        }

        if (auto mode = mode_from_attributes(info->system, info->attributes)) {
            if (::fchmod(file.get(), static_cast<mode_t>(*mode)) != 0)
                return std::unexpected(io_error(errno_code(), out));
        }
        if (file.close() != 0)
            return std::unexpected(io_error(errno_code(), out));
    }
    return {};
}

} // namespace lumbrin::install
