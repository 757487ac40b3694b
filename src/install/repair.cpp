#include "install/repair.hpp"

#include "install/build_tree.hpp"
#include "install/files.hpp"
#include "install/store.hpp"
#include "install/tree_removal.hpp"
#include "install/verify_build.hpp"
#include "result/try.hpp"
#include "sys/file.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk = 256 * 1024;
constexpr std::string_view leftover_suffix = ".lumbrin-repair";

std::string temporary_name(std::string_view relative) {
    return std::string(leaf_name(relative)) + std::string(leftover_suffix);
}

InstallError damaged_entry(const IndexEntry& entry) {
    return InstallError::unpack("the archive's bytes of " + entry.path +
                                " do not give the indexed file");
}

// One entry's content, made from its stored bytes as they arrive and written to `fd`.
class EntryWriter {
  public:
    EntryWriter(const IndexEntry& entry, int fd) : m_entry(entry), m_fd(fd), m_output(chunk) {
        if (entry.method == 8) {
            m_state = std::make_unique<inflate_state>();
            isal_inflate_init(m_state.get());
            // Raw deflate, with the CRC-32 of the output kept as a zip entry's.
            m_state->crc_flag = ISAL_GZIP_NO_HDR;
        }
    }

    Result<void> take(std::span<const char> stored) {
        if (!m_state)
            return write(stored);
        auto& state = *m_state;
        state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(stored.data()));
        state.avail_in = static_cast<std::uint32_t>(stored.size());
        while (state.avail_in > 0 || state.avail_out == 0) {
            if (state.block_state == ISAL_BLOCK_FINISH)
                return state.avail_in == 0 ? Result<void>{}
                                           : std::unexpected(damaged_entry(m_entry));
            state.next_out = reinterpret_cast<std::uint8_t*>(m_output.data());
            state.avail_out = static_cast<std::uint32_t>(m_output.size());
            if (isal_inflate(&state) < 0)
                return std::unexpected(damaged_entry(m_entry));
            auto made = m_output.size() - state.avail_out;
            TRY(write({m_output.data(), made}));
            if (made == 0 && state.avail_in == 0)
                break;
        }
        return {};
    }

    Result<void> finish() {
        if (m_state && m_state->block_state != ISAL_BLOCK_FINISH)
            TRY(take({}));
        bool ended = !m_state || m_state->block_state == ISAL_BLOCK_FINISH;
        if (!ended || m_written != m_entry.size || m_crc != m_entry.crc32)
            return std::unexpected(damaged_entry(m_entry));
        return {};
    }

  private:
    Result<void> write(std::span<const char> bytes) {
        if (bytes.size() > m_entry.size - m_written)
            return std::unexpected(damaged_entry(m_entry));
        m_crc = crc32_gzip_refl(m_crc, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size());
        m_written += bytes.size();
        if (auto written = sys::write_all(m_fd, {bytes.data(), bytes.size()}); !written)
            return std::unexpected(io_error(written.error(), m_entry.path));
        return {};
    }

    const IndexEntry& m_entry;
    int m_fd;
    std::vector<char> m_output;
    std::unique_ptr<inflate_state> m_state;
    std::uint32_t m_crc = 0;
    std::uint64_t m_written = 0;
};

Result<void> restore_one(int root, const fs::path& build, const IndexEntry& entry,
                         const RangeReader& read,
                         const std::function<void(std::uint64_t)>& read_more) {
    auto range = TRY(stored_range(entry));
    auto parent = make_parent(root, entry.path);
    if (!parent)
        return std::unexpected(
            io_error({parent.error(), std::generic_category()}, build / entry.path));
    std::string leaf(leaf_name(entry.path));
    auto temporary = temporary_name(entry.path);
    ::unlinkat(parent->get(), temporary.c_str(), 0);
    sys::UniqueFd out(::openat(parent->get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return std::unexpected(io_error(errno_code(), build / entry.path));
    auto drop = [&](InstallError error) -> Result<void> {
        ::unlinkat(parent->get(), temporary.c_str(), 0);
        return std::unexpected(std::move(error));
    };

    EntryWriter writer(entry, out.get());
    if (range.length > 0) {
        auto taken = read(range, [&](std::span<const char> bytes) -> Result<void> {
            TRY(writer.take(bytes));
            read_more(bytes.size());
            return {};
        });
        if (!taken)
            return drop(taken.error());
    }
    if (auto finished = writer.finish(); !finished)
        return drop(finished.error());
    if (entry.mode && ::fchmod(out.get(), static_cast<mode_t>(*entry.mode)) != 0)
        return drop(io_error(errno_code(), build / entry.path));
    if (out.close() != 0)
        return drop(io_error(errno_code(), build / entry.path));

    // A folder in the file's place goes first; a link or a file is replaced by the rename
    // itself, the link never followed.
    struct stat info {};
    if (::fstatat(parent->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
        if (auto removed = remove_tree(build / entry.path); !removed)
            return drop(removed.error());
    }
    if (::renameat(parent->get(), temporary.c_str(), parent->get(), leaf.c_str()) != 0)
        return drop(io_error(errno_code(), build / entry.path));
    return {};
}

} // namespace

RangeReader file_ranges(int fd) {
    return [fd](ByteRange range, const RangeSink& sink) -> Result<void> {
        std::vector<char> buffer(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(range.length, 1), chunk)));
        for (std::uint64_t done = 0; done < range.length;) {
            auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), range.length - done));
            ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(range.first + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(io_error(errno_code(), {}));
            if (n == 0)
                return std::unexpected(InstallError::unpack("the archive ends early"));
            TRY(sink({buffer.data(), static_cast<std::size_t>(n)}));
            done += static_cast<std::uint64_t>(n);
        }
        return {};
    };
}

std::uint64_t stored_bytes(std::span<const IndexEntry* const> entries) {
    std::uint64_t total = 0;
    for (const auto* entry : entries)
        total += entry->compressed_size;
    return total;
}

Result<ByteRange> stored_range(const IndexEntry& entry) {
    if (entry.method != 0 && entry.method != 8)
        return std::unexpected(InstallError::unpack(entry.path + " uses compression method " +
                                                    std::to_string(entry.method) +
                                                    ", which repairing does not read"));
    if (entry.data_offset == 0 || (entry.method == 0 && entry.compressed_size != entry.size))
        return std::unexpected(InstallError::unpack("the index does not say where the bytes of " +
                                                    entry.path + " lie in the archive"));
    return ByteRange{entry.data_offset, entry.compressed_size};
}

Result<void> restore_files(const fs::path& build, std::span<const IndexEntry* const> entries,
                           const RangeReader& read, const RepairOptions& options) {
    TRY(make_directories(build));
    sys::UniqueFd root(::open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return std::unexpected(io_error(errno_code(), build));
    auto total = stored_bytes(entries);
    std::uint64_t done = 0;
    auto read_more = [&](std::uint64_t bytes) {
        done += bytes;
        if (options.progress)
            options.progress(done, total);
    };
    for (const auto* entry : entries) {
        if (options.stop.stop_requested())
            return std::unexpected(InstallError::cancelled());
        TRY(restore_one(root.get(), build, *entry, read, read_more));
    }
    std::vector<char> buffer(1u << 20);
    for (const auto* entry : entries) {
        if (check_file(root.get(), *entry, buffer) != FileState::Intact)
            return std::unexpected(
                InstallError::unpack(entry->path + " does not read back as it was restored"));
    }
    return {};
}

void remove_repair_leftovers(const fs::path& build, const BuildIndex& index) {
    sys::UniqueFd root(::open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return;
    for (const auto& entry : index.files) {
        auto parent = open_parent(root.get(), entry.path);
        if (parent)
            ::unlinkat(parent->get(), temporary_name(entry.path).c_str(), 0);
    }
}

} // namespace lumbrin::install
