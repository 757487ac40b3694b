/*
 * Rebuilds chosen files of an installed build from their stored bytes in an archive, read by range
 * from an open file or over the network. restore_files makes each entry under a temporary name,
 * passing its bytes through an EntryWriter that inflates them and checks size, CRC-32 and SHA-256.
 * Only when every entry has passed are they renamed into place, and then each is read back.
 * remove_repair_leftovers clears temporary names that an interrupted run left behind.
 */
#include "verify/repair.hpp"

#include "disk/disk_space.hpp"
#include "disk/sha256.hpp"
#include "install/build_tree.hpp"
#include "install/files.hpp"
#include "install/store.hpp"
#include "install/tree_removal.hpp"
#include "result/try.hpp"
#include "sys/dir_stream.hpp"
#include "sys/file.hpp"
#include "verify/verify_build.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace lumbrin::verify {

namespace fs = std::filesystem;

namespace {

// Size of the inflate output buffer, and the upper limit of the read buffer in file_ranges.
constexpr std::size_t chunk = 256 * 1024;
// Restored files wait in the build's own folder under "<prefix><n>" until every one of them has
// passed its checks: a name that fits however long the file's own name is.
constexpr std::string_view temporary_prefix = ".lumbrin-repair-";
// What earlier launchers left beside a file: "<name>.lumbrin-repair".
constexpr std::string_view beside_suffix = ".lumbrin-repair";

std::string temporary_name(std::size_t position) {
    return std::string(temporary_prefix) + std::to_string(position);
}

// Accepts the prefix followed by at least one digit and nothing else: ".lumbrin-repair-12"
// matches, ".lumbrin-repair-" and ".lumbrin-repair-1a" do not.
bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(temporary_prefix) || name.size() == temporary_prefix.size())
        return false;
    name.remove_prefix(temporary_prefix.size());
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

disk::InstallError damaged_entry(const install::IndexEntry& entry) {
    return disk::InstallError::unpack("the archive's bytes of " + entry.path +
                                      " do not give the indexed file");
}

// Where an entry's content goes as it is made: a file, or a link's target in memory.
using ContentSink = std::function<disk::Result<void>(std::span<const char>)>;

// One entry's content, made from its stored bytes as they arrive and handed to a sink.
class EntryWriter {
  public:
    // The entry is held by reference and must outlive the writer. The hash is passed in ready made
    // because creating one can fail, which a constructor could not report as a Result.
    EntryWriter(const install::IndexEntry& entry, ContentSink sink, disk::Sha256 hash)
        : m_entry(entry), m_sink(std::move(sink)), m_output(chunk), m_hash(std::move(hash)) {
        // Method 8 is deflate. Without an inflate state the bytes pass through as they are, which
        // is right only for method 0; stored_range refuses other methods beforehand.
        if (entry.method == 8) {
            m_state = std::make_unique<inflate_state>();
            isal_inflate_init(m_state.get());
            // Raw deflate, with the CRC-32 of the output kept as a zip entry's.
            m_state->crc_flag = ISAL_GZIP_NO_HDR;
        }
    }

    disk::Result<void> take(std::span<const char> stored) {
        if (!m_state)
            return write(stored);
        auto& state = *m_state;
        state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(stored.data()));
        state.avail_in = static_cast<std::uint32_t>(stored.size());
        // A full output buffer (avail_out is 0) can mean that the state still holds output, so the
        // loop goes on even when the input is used up.
        while (state.avail_in > 0 || state.avail_out == 0) {
            // The stream has ended: input left over does not belong to the entry and makes it
            // damaged.
            if (state.block_state == ISAL_BLOCK_FINISH)
                return state.avail_in == 0 ? disk::Result<void>{}
                                           : std::unexpected(damaged_entry(m_entry));
            state.next_out = reinterpret_cast<std::uint8_t*>(m_output.data());
            state.avail_out = static_cast<std::uint32_t>(m_output.size());
            if (isal_inflate(&state) < 0)
                return std::unexpected(damaged_entry(m_entry));
            // What the call produced is the buffer size less the room left: 262144 - 262044 gives
            // 100 bytes.
            auto made = m_output.size() - state.avail_out;
            TRY(write({m_output.data(), made}));
            if (made == 0 && state.avail_in == 0)
                break;
        }
        return {};
    }

    // Call this once, after the last piece. Until it succeeds, whatever the sink received is
    // unchecked and must not be used.
    disk::Result<void> finish() {
        // Gives inflate a last chance to hand out held output without new input. A deflate entry
        // that still has not reached its end is cut short and refused.
        if (m_state && m_state->block_state != ISAL_BLOCK_FINISH)
            TRY(take({}));
        bool ended = !m_state || m_state->block_state == ISAL_BLOCK_FINISH;
        if (!ended || m_written != m_entry.size || m_crc != m_entry.crc32)
            return std::unexpected(damaged_entry(m_entry));
        // The CRC-32 only tells an accident; bytes from a file host are let in by SHA-256.
        if (m_entry.sha256.empty() || m_hash.finish_hex() != m_entry.sha256)
            return std::unexpected(damaged_entry(m_entry));
        return {};
    }

  private:
    disk::Result<void> write(std::span<const char> bytes) {
        // m_written never passes the entry's size, so the subtraction cannot wrap, while adding
        // the lengths might. With size 100 and 90 written, a piece of 11 is refused before it
        // reaches the sink, so a stream that inflates too far cannot fill the disk.
        if (bytes.size() > m_entry.size - m_written)
            return std::unexpected(damaged_entry(m_entry));
        auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // Each call takes the previous result as its seed, so the pieces chain into the CRC-32 of
        // the whole content.
        m_crc = crc32_gzip_refl(m_crc, data, bytes.size());
        m_hash.update({data, bytes.size()});
        m_written += bytes.size();
        return m_sink(bytes);
    }

    const install::IndexEntry& m_entry;
    ContentSink m_sink;
    std::vector<char> m_output;
    // Null for an entry stored without compression.
    std::unique_ptr<inflate_state> m_state;
    disk::Sha256 m_hash;
    std::uint32_t m_crc = 0;
    std::uint64_t m_written = 0;
};

// Makes the entry's file (or link) under `temporary` in the build's folder, with its
// permission bits; it stays there, whole and checked, until it is put in place. Removed again
// on any failure.
disk::Result<void> restore_to_temporary(int root, const fs::path& build,
                                        const install::IndexEntry& entry,
                                        const std::string& temporary, const RangeReader& read,
                                        const std::function<void(std::uint64_t)>& read_more) {
    // Both steps can fail, and come before anything in the folder is touched.
    auto range = TRY(stored_range(entry));
    auto hash = TRY(disk::Sha256::create());
    ::unlinkat(root, temporary.c_str(), 0);
    // An archive keeps a link's target as the entry's content, so it is gathered in memory instead
    // of written to a file.
    bool link = entry.kind == install::IndexKind::Link;
    sys::UniqueFd out;
    std::string target;
    if (!link) {
        // O_EXCL and O_NOFOLLOW insist on a new file, so a file or link that turns up under this
        // name is never written through. The mode 0666, cut by the umask, stays only when the
        // entry has no mode of its own.
        out = sys::UniqueFd(::openat(root, temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out)
            return std::unexpected(disk::io_error(disk::errno_code(), build / entry.path));
    }
    // For a link that has not been made yet there is nothing to remove, and the failed unlink is
    // ignored.
    auto drop = [&](disk::InstallError error) -> disk::Result<void> {
        ::unlinkat(root, temporary.c_str(), 0);
        return std::unexpected(std::move(error));
    };

    EntryWriter writer(
        entry,
        [&](std::span<const char> bytes) -> disk::Result<void> {
            if (link) {
                target.append(bytes.data(), bytes.size());
                return {};
            }
            if (auto written = sys::write_all(out.get(), {bytes.data(), bytes.size()}); !written)
                return std::unexpected(disk::io_error(written.error(), build / entry.path));
            return {};
        },
        std::move(hash));
    // An empty range is not read at all; finish() still checks that empty content is what the
    // index expects.
    if (range.length > 0) {
        // Progress counts stored bytes, not inflated ones, to match the total from stored_bytes,
        // and only after the writer has accepted them.
        auto taken = read(range, [&](std::span<const char> bytes) -> disk::Result<void> {
            TRY(writer.take(bytes));
            read_more(bytes.size());
            return {};
        });
        if (!taken)
            return drop(taken.error());
    }
    if (auto finished = writer.finish(); !finished)
        return drop(finished.error());
    // The link is created only now, so its target has passed the same checks as a file's content.
    if (link) {
        if (::symlinkat(target.c_str(), root, temporary.c_str()) != 0)
            return drop(disk::io_error(disk::errno_code(), build / entry.path));
        return {};
    }
    // fchmod is not subject to the umask, so the file gets exactly the indexed bits.
    if (entry.mode && ::fchmod(out.get(), static_cast<mode_t>(*entry.mode)) != 0)
        return drop(disk::io_error(disk::errno_code(), build / entry.path));
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor could not pass that on.
    if (out.close() != 0)
        return drop(disk::io_error(disk::errno_code(), build / entry.path));
    return {};
}

// Moves the checked file from `temporary` in the build's folder to the entry's place.
disk::Result<void> put_in_place(int root, const fs::path& build, const install::IndexEntry& entry,
                                const std::string& temporary) {
    auto parent = install::make_parent(root, entry.path);
    if (!parent)
        return std::unexpected(
            disk::io_error({parent.error(), std::generic_category()}, build / entry.path));
    std::string leaf(install::leaf_name(entry.path));
    // A folder in the file's place goes first; a link or a file is replaced by the rename
    // itself, the link never followed.
    struct stat info {};
    if (::fstatat(parent->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
        // A rename cannot put a file or link over a folder, so the folder and all it holds must be
        // gone first.
        TRY(install::remove_tree(build / entry.path));
    }
    // The rename swaps the old file for the new one in a single step, so a reader never sees a
    // half-written file.
    if (::renameat(root, temporary.c_str(), parent->get(), leaf.c_str()) != 0)
        return std::unexpected(disk::io_error(disk::errno_code(), build / entry.path));
    return {};
}

} // namespace

// The descriptor is borrowed: the caller keeps it open for as long as the reader is used. pread
// leaves the file offset alone, so ranges may be read in any order.
RangeReader file_ranges(int fd) {
    return [fd](fetch::ByteRange range, const fetch::RangeSink& sink) -> disk::Result<void> {
        // The buffer holds between 1 byte and one chunk: a range of 100 bytes gets 100, one of 1
        // MiB gets 256 KiB and is read in at least four steps.
        std::vector<char> buffer(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(range.length, 1), chunk)));
        for (std::uint64_t done = 0; done < range.length;) {
            auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), range.length - done));
            ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(range.first + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(disk::io_error(disk::errno_code(), {}));
            // The file ended inside the range; without this the loop would never finish.
            if (n == 0)
                return std::unexpected(disk::InstallError::unpack("the archive ends early"));
            TRY(sink({buffer.data(), static_cast<std::size_t>(n)}));
            done += static_cast<std::uint64_t>(n);
        }
        return {};
    };
}

RangeReader fetched_ranges(std::string url, std::uint64_t size, sys::StopToken stop,
                           http::RateLimit limit) {
    // Shared by the reader's copies, so that every range goes over one connection and is
    // checked against one validator.
    auto fetcher =
        std::make_shared<fetch::RangeFetcher>(std::move(url), size, stop, std::move(limit));
    return [fetcher](fetch::ByteRange range, const fetch::RangeSink& sink) {
        return fetcher->fetch(range, sink);
    };
}

// The sum stops at the largest value instead of wrapping, so absurd sizes in an index cannot
// produce a small total.
std::uint64_t stored_bytes(std::span<const install::IndexEntry* const> entries) {
    std::uint64_t total = 0;
    for (const auto* entry : entries)
        total = disk::saturating_add(total, entry->compressed_size);
    return total;
}

disk::Result<fetch::ByteRange> stored_range(const install::IndexEntry& entry) {
    if (entry.method != 0 && entry.method != 8)
        return std::unexpected(disk::InstallError::unpack(entry.path + " uses compression method " +
                                                          std::to_string(entry.method) +
                                                          ", which repairing does not read"));
    // An entry's data follows its local header in a zip, so offset 0 can only mean unknown.
    // Uncompressed content must be as long stored as it is unpacked: 480 stored bytes for a size
    // of 500 are refused.
    if (entry.data_offset == 0 || (entry.method == 0 && entry.compressed_size != entry.size))
        return std::unexpected(disk::InstallError::unpack(
            "the index does not say where the bytes of " + entry.path + " lie in the archive"));
    return fetch::ByteRange{entry.data_offset, entry.compressed_size};
}

disk::Result<void> restore_files(const fs::path& build,
                                 std::span<const install::IndexEntry* const> entries,
                                 const RangeReader& read, const RepairOptions& options) {
    TRY(install::make_directories(build));
    // The build's own folder, never a link in its place: a repair writes inside the build only.
    sys::UniqueFd root(::open(build.c_str(), sys::directory_flags));
    if (!root)
        return std::unexpected(disk::io_error(disk::errno_code(), build));
    auto total = stored_bytes(entries);
    std::uint64_t done = 0;
    auto read_more = [&](std::uint64_t bytes) {
        done = disk::saturating_add(done, bytes);
        if (options.progress)
            options.progress(done, total);
    };
    // Every file is made and checked before any is put in place: one that fails leaves the
    // build as it was.
    std::size_t made = 0;
    // Removes the files finished so far. If entry 3 fails, 0 to 2 are removed here, and
    // restore_to_temporary has already dropped its own.
    auto drop_made = [&](disk::InstallError error) -> disk::Result<void> {
        for (std::size_t at = 0; at < made; ++at)
            ::unlinkat(root.get(), temporary_name(at).c_str(), 0);
        return std::unexpected(std::move(error));
    };
    for (; made < entries.size(); ++made) {
        if (options.stop.stop_requested())
            return drop_made(disk::InstallError::cancelled());
        auto restored = restore_to_temporary(root.get(), build, *entries[made],
                                             temporary_name(made), read, read_more);
        if (!restored)
            return drop_made(restored.error());
    }
    // The stop token is not asked from here on, so a cancel cannot leave the build with only some
    // files replaced.
    for (std::size_t at = 0; at < entries.size(); ++at) {
        auto placed = put_in_place(root.get(), build, *entries[at], temporary_name(at));
        if (!placed) {
            // Entries placed before the failure stay, as each is whole and checked. With five
            // entries and a failure at 2, 0 and 1 remain and the temporaries 2 to 4 are removed.
            // The shared counter ends the outer loop as well.
            for (; at < entries.size(); ++at)
                ::unlinkat(root.get(), temporary_name(at).c_str(), 0);
            return std::unexpected(placed.error());
        }
    }
    std::vector<char> buffer(1u << 20);
    // Runs after the last rename because placing one entry can undo another: putting a file at "a"
    // removes a folder "a" together with an "a/b" restored just before.
    for (const auto* entry : entries) {
        if (check_file(root.get(), *entry, buffer) != FileState::Intact)
            return std::unexpected(
                disk::InstallError::unpack(entry->path + " does not read back as it was restored"));
    }
    return {};
}

// Works as far as it can: failures are ignored, and a build folder that cannot be opened is left
// alone.
void remove_repair_leftovers(const fs::path& build, const install::BuildIndex& index) {
    sys::UniqueFd root(::open(build.c_str(), sys::directory_flags));
    if (!root)
        return;
    // Only names a repair makes, and never one the build itself has.
    std::unordered_set<std::string_view> listed;
    // The set holds views into the index's own paths, so the index must not change while it is in
    // use.
    for (const auto& entry : index.files)
        listed.insert(entry.path);
    for (const auto& entry : index.files) {
        std::string beside = entry.path + std::string(beside_suffix);
        if (listed.contains(beside))
            continue;
        // The suffix contains no slash, so the leftover of "mods/a.jar" lies in the same folder as
        // the entry, and the entry's parent serves for both.
        if (auto parent = install::open_parent(root.get(), entry.path))
            ::unlinkat(parent->get(), std::string(install::leaf_name(beside)).c_str(), 0);
    }
    // A second descriptor for the same folder, since fdopendir takes over the one it is given and
    // root is still needed for the removals below.
    sys::UniqueFd listing(::openat(root.get(), ".", sys::directory_flags));
    sys::DirStream folder(listing ? ::fdopendir(listing.get()) : nullptr);
    if (!folder)
        return;
    (void)listing.release();
    // Names are copied because an item from readdir may be overwritten by the next call, and
    // removed only after the walk so that the folder does not change during it.
    std::vector<std::string> leftovers;
    while (const dirent* item = ::readdir(folder.get())) {
        std::string_view name = item->d_name;
        if (is_temporary_name(name) && !listed.contains(name))
            leftovers.emplace_back(name);
    }
    for (const auto& name : leftovers)
        ::unlinkat(root.get(), name.c_str(), 0);
}

} // namespace lumbrin::verify
