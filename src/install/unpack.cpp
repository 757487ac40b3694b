#include "install/unpack.hpp"

#include "disk/disk_space.hpp"
#include "disk/sha256.hpp"
#include "install/bundle_links.hpp"
#include "install/files.hpp"
#include "install/store.hpp"
#include "zip/archive_shape.hpp"
#include "zip/entry_mode.hpp"
#include "zip/entry_name.hpp"

#include "result/try.hpp"
#include "sys/clone_file.hpp"
#include "sys/file.hpp"
#include "sys/positioned_io.hpp"
#include "sys/unique_fd.hpp"
#include "text/quote.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// Large enough that one inflate call fills it many times over; reused for every entry.
constexpr std::size_t copy_chunk = 256 * 1024;

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// `size` rounded up to whole blocks.
std::uint64_t round_up_to_blocks(std::uint64_t size, std::uint64_t block) {
    return saturating_multiply(size / block + (size % block != 0), block);
}

std::size_t depth_of(const fs::path& relative) {
    return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

// What the workers share: the first failure, the way to stop the others, and the bytes
// written so far (for the figures of a full disk).
class Progress {
  public:
    Progress(sys::StopToken cancel, std::uint64_t total)
        : m_cancel(std::move(cancel)), m_total(total) {}

    bool should_stop() const {
        return m_cancel.stop_requested() || m_failed.load(std::memory_order_relaxed);
    }
    // Why a worker stopped without a failure of its own.
    disk::InstallError stop_reason() const {
        return m_cancel.stop_requested() ? disk::InstallError::cancelled()
                                         : disk::InstallError::unpack("stopped by another worker");
    }
    void fail(disk::InstallError error) {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
        m_failed.store(true, std::memory_order_relaxed);
    }
    void wrote(std::uint64_t bytes) { m_written.fetch_add(bytes, std::memory_order_relaxed); }
    void cloned(std::uint64_t bytes) {
        m_cloned_files.fetch_add(1, std::memory_order_relaxed);
        m_cloned_bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    UnpackFigures figures() const {
        return {m_cloned_files.load(std::memory_order_relaxed),
                m_cloned_bytes.load(std::memory_order_relaxed)};
    }
    std::uint64_t still_to_write() const {
        auto written = m_written.load(std::memory_order_relaxed);
        return written < m_total ? m_total - written : 0;
    }
    disk::Result<void> result() {
        std::lock_guard lock(m_mutex);
        if (m_error)
            return std::unexpected(std::move(*m_error));
        if (m_cancel.stop_requested())
            return std::unexpected(disk::InstallError::cancelled());
        return {};
    }

  private:
    sys::StopToken m_cancel;
    std::uint64_t m_total;
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_cloned_files{0};
    std::atomic<std::uint64_t> m_cloned_bytes{0};
    std::mutex m_mutex;
    std::optional<disk::InstallError> m_error;
};

// A full disk reads as the free-space refusal, with what was still to come.
disk::InstallError write_error(const std::error_code& error, const fs::path& path,
                               const fs::path& destination, const Progress& progress) {
    if (error == std::errc::no_space_on_device
#ifdef EDQUOT
        || error.value() == EDQUOT
#endif
    ) {
        auto folder = destination.parent_path();
        auto free = disk::free_bytes(folder);
        return disk::InstallError::no_space(folder.string(), progress.still_to_write(),
                                            free ? *free : 0);
    }
    return disk::io_error(error, path);
}

disk::Result<void> write_chunk(int fd, const char* data, std::size_t size, const fs::path& path,
                               const fs::path& destination, const Progress& progress) {
    if (auto written = sys::write_all(fd, std::string_view(data, size)); !written)
        return std::unexpected(write_error(written.error(), path, destination, progress));
    return {};
}

// Reads `file`'s entry through to its end, handing every piece to `take`, and holds it to its
// declared size. One byte more than the entry has left is asked for, so an entry that inflates
// past its declared size is caught at the first byte too many. `stopped` tells, between two
// pieces, why to stop early.
template<typename Stopped, typename Take>
disk::Result<void> read_entry(zip::ZipArchive& archive, const PlannedFile& file,
                              const fs::path& shown, std::vector<char>& buffer,
                              const Stopped& stopped, const Take& take) {
    auto entry = TRY(archive.open_entry(file.index));
    std::uint64_t left = file.size;
    for (;;) {
        if (std::optional<disk::InstallError> reason = stopped())
            return std::unexpected(std::move(*reason));
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left + 1));
        auto n = entry.read(std::span(buffer.data(), want));
        // A CRC that does not match or a damaged stream is the archive's fault, not the disk's.
        if (!n)
            return std::unexpected(
                disk::InstallError::unpack(n.error() + " (" + text::quote(shown.string()) + ")"));
        if (*n == 0)
            break;
        if (*n > left)
            return std::unexpected(disk::InstallError::unpack(
                "entry " + std::to_string(file.index) + " holds more than its declared " +
                std::to_string(file.size) + " bytes"));
        left -= *n;
        TRY(take(std::span<const char>(buffer.data(), *n)));
    }
    if (left != 0)
        return std::unexpected(disk::InstallError::unpack("entry " + std::to_string(file.index) +
                                                          " holds fewer than its declared " +
                                                          std::to_string(file.size) + " bytes"));
    return {};
}

void hash_bytes(disk::Sha256& hash, std::span<const char> bytes) {
    hash.update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Writes the file and returns its SHA-256: the digest of what was verified with the archive is
// what a repair later holds the file to.
disk::Result<std::string> unpack_file(zip::ZipArchive& archive, const PlannedFile& file,
                                      const fs::path& destination, std::uint64_t block,
                                      std::vector<char>& buffer, Progress& progress) {
    auto out = destination / file.relative;

    // Most entries land in a directory that exists already; only a missing one is made.
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = ::open(out.c_str(), flags, 0666);
    if (fd < 0 && errno == ENOENT) {
        TRY(make_directories(out.parent_path()));
        fd = ::open(out.c_str(), flags, 0666);
    }
    sys::UniqueFd output(fd);
    if (output.get() < 0)
        return std::unexpected(write_error(disk::errno_code(), out, destination, progress));

    auto hash = TRY(disk::Sha256::create());
    auto stopped = [&]() -> std::optional<disk::InstallError> {
        if (progress.should_stop())
            return progress.stop_reason();
        return std::nullopt;
    };
    TRY(read_entry(archive, file, out, buffer, stopped,
                   [&](std::span<const char> bytes) -> disk::Result<void> {
                       TRY(write_chunk(output.get(), bytes.data(), bytes.size(), out, destination,
                                       progress));
                       hash_bytes(hash, bytes);
                       progress.wrote(bytes.size());
                       return {};
                   }));

    if (file.mode) {
        if (::fchmod(output.get(), static_cast<mode_t>(*file.mode)) != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), out));
    }
    if (output.close() != 0)
        return std::unexpected(write_error(disk::errno_code(), out, destination, progress));
    // The rest of the file's last block is taken too.
    progress.wrote(round_up_to_blocks(file.size, block) - file.size);
    return hash.finish_hex();
}

// The SHA-256 of the first `size` bytes of the open file, read from its start; nothing when it
// cannot be read that far or the workers are stopping.
std::optional<std::string> hash_open_file(int fd, std::uint64_t size, std::vector<char>& buffer,
                                          const Progress& progress) {
    auto hash = disk::Sha256::create();
    if (!hash)
        return std::nullopt;
    for (std::uint64_t at = 0; at < size;) {
        if (progress.should_stop())
            return std::nullopt;
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (!sys::read_at(fd, at, buffer.data(), n))
            return std::nullopt;
        hash_bytes(*hash, std::span<const char>(buffer.data(), n));
        at += n;
    }
    return hash->finish_hex();
}

// Makes the file a clone of its installed counterpart and gives its digest: the clone's own
// bytes are hashed, so what counts is what the new build holds, whatever happens to the
// installed file meanwhile. Nothing when the source is not a regular file of the planned size,
// the file system cannot clone it, or the clone's digest is not the indexed one; what was made
// is then removed and the file is inflated as any other.
std::optional<std::string> clone_installed(const PlannedFile& file, const fs::path& destination,
                                           std::uint64_t block, std::vector<char>& buffer,
                                           Progress& progress) {
    // A link where the file was, or a fifo, is never followed or waited on.
    sys::UniqueFd source(
        ::open(file.clone->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!source || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file.size)
        return std::nullopt;

    auto out = destination / file.relative;
    auto clone = sys::clone_file(source.get(), out);
    if (!clone && clone.error() == std::errc::no_such_file_or_directory) {
        if (!make_directories(out.parent_path()))
            return std::nullopt;
        clone = sys::clone_file(source.get(), out);
    }
    if (!clone)
        return std::nullopt;
    auto discard = [&]() -> std::optional<std::string> {
        clone->reset();
        std::error_code ignored;
        fs::remove(out, ignored);
        return std::nullopt;
    };
    struct stat made {};
    if (::fstat(clone->get(), &made) != 0 || static_cast<std::uint64_t>(made.st_size) != file.size)
        return discard();
    auto digest = hash_open_file(clone->get(), file.size, buffer, progress);
    if (!digest || *digest != file.clone->sha256)
        return discard();
    if (file.mode && ::fchmod(clone->get(), static_cast<mode_t>(*file.mode)) != 0)
        return discard();
    if (clone->close() != 0)
        return discard();
    progress.wrote(round_up_to_blocks(file.size, block));
    progress.cloned(file.size);
    return digest;
}

void run_worker(zip::ZipArchive& archive, const UnpackPlan& plan,
                const std::vector<std::size_t>& files, std::uint64_t block,
                const fs::path& destination, Progress& progress,
                std::vector<std::string>& digests) {
    std::vector<char> buffer(copy_chunk);
    for (auto file : files) {
        if (progress.should_stop())
            return;
        if (plan.files[file].link_target)
            continue;
        if (plan.files[file].clone) {
            if (auto digest =
                    clone_installed(plan.files[file], destination, block, buffer, progress)) {
                digests[file] = std::move(*digest);
                continue;
            }
        }
        auto done = unpack_file(archive, plan.files[file], destination, block, buffer, progress);
        if (!done) {
            if (done.error().kind() != disk::InstallError::Kind::Cancelled &&
                !progress.should_stop())
                progress.fail(std::move(done.error()));
            return;
        }
        digests[file] = std::move(*done);
    }
}

// Longest first, each to the worker with the least so far: the workers finish close together.
// Each worker then goes through its share in archive order, which reads the file forwards.
std::vector<std::vector<std::size_t>> split_by_compressed_size(const UnpackPlan& plan,
                                                               unsigned workers) {
    std::vector<std::size_t> order(plan.files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        auto size_a = plan.files[a].compressed_size, size_b = plan.files[b].compressed_size;
        return size_a != size_b ? size_a > size_b : a < b;
    });
    std::vector<std::vector<std::size_t>> shares(workers);
    std::vector<std::uint64_t> load(workers, 0);
    for (auto file : order) {
        auto least =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        shares[least].push_back(file);
        // Every entry costs something to open and create, however small.
        load[least] += plan.files[file].compressed_size + 4096;
    }
    for (auto& share : shares)
        std::sort(share.begin(), share.end());
    return shares;
}

// The target a stored link's entry holds; nothing when it cannot be read whole or is longer
// than any link may be (it then stays a regular file, as unpacking reads it).
std::optional<std::string> stored_target(zip::ZipArchive& archive, const PlannedFile& file) {
    if (file.size == 0 || file.size > max_link_target)
        return std::nullopt;
    auto entry = archive.open_entry(file.index);
    if (!entry)
        return std::nullopt;
    std::string target(static_cast<std::size_t>(file.size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        auto n = entry->read(std::span(target.data() + got, target.size() - got));
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        got += *n;
        if (got == target.size())
            return std::nullopt;
    }
    if (got != file.size)
        return std::nullopt;
    target.resize(got);
    return target;
}

// Marks the stored links among `links` (indexes into plan.files) that are made as links.
void make_links_in_bundles(zip::ZipArchive& archive, UnpackPlan& plan,
                           const std::vector<std::size_t>& links, sys::SameFileKey key) {
    std::vector<StoredLink> stored;
    std::vector<std::size_t> where;
    for (auto at : links) {
        if (auto target = stored_target(archive, plan.files[at])) {
            stored.push_back({plan.files[at].relative.generic_string(), std::move(*target)});
            where.push_back(at);
        }
    }
    auto kept = links_kept_as_links(stored, key);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!kept[i])
            continue;
        auto& file = plan.files[where[i]];
        file.link_target = std::move(stored[i].target);
        // A link has no permission bits of its own to set.
        file.mode.reset();
    }
}

// Makes the link and gives the SHA-256 of its target, the content an index holds it to.
disk::Result<std::string> make_link(const std::string& target, const fs::path& out) {
    TRY(make_directories(out.parent_path()));
    if (::symlink(target.c_str(), out.c_str()) != 0)
        return std::unexpected(disk::io_error(disk::errno_code(), out));
    auto hash = TRY(disk::Sha256::create());
    hash_bytes(hash, target);
    return hash.finish_hex();
}

} // namespace

disk::Result<UnpackPlan> plan_unpacking(zip::ZipArchive& archive, sys::SameFileKey key) {
    TRY(zip::check_archive_shape(archive.directory()));
    UnpackPlan plan;
    std::unordered_map<std::string, std::size_t> planned;
    std::vector<bool> superseded, stored_link;
    auto entries = archive.entry_count();
    for (std::uint64_t index = 0; index < entries; ++index) {
        auto info = TRY(archive.entry(index));
        if (info.name_has_nul)
            continue;
        auto classified = zip::classify_entry_name(info.stored_name);
        if (classified.kind != zip::EntryName::Extract)
            continue;
        if (depth_of(classified.relative) > zip::max_entry_depth)
            return std::unexpected(disk::InstallError::unpack(
                "entry " + std::to_string(index) + " is nested deeper than " +
                std::to_string(zip::max_entry_depth) + " folders"));
        if (zip::is_directory_name(info.stored_name)) {
            plan.directories.push_back(std::move(classified.relative));
            continue;
        }
        PlannedFile file{index,
                         std::move(classified.relative),
                         info.size,
                         info.compressed_size,
                         zip::mode_from_attributes(info.system, info.attributes),
                         std::nullopt};
        bool link = is_link_entry(info.system, info.attributes);
        auto [at, fresh] = planned.try_emplace(key(file.relative.string()), plan.files.size());
        if (!fresh) {
            plan.total_size -= plan.files[at->second].size;
            superseded[at->second] = true;
            at->second = plan.files.size();
        }
        plan.total_size += file.size;
        plan.files.push_back(std::move(file));
        superseded.push_back(false);
        stored_link.push_back(link);
    }
    std::size_t kept = 0;
    std::vector<std::size_t> links;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (superseded[i])
            continue;
        if (stored_link[i])
            links.push_back(kept);
        plan.files[kept++] = std::move(plan.files[i]);
    }
    plan.files.resize(kept);
    make_links_in_bundles(archive, plan, links, key);
    return plan;
}

std::uint64_t disk_usage(const UnpackPlan& plan, std::uint64_t block) {
    block = std::max<std::uint64_t>(block, 1);
    std::unordered_set<std::string> folders{""};
    auto add_folders = [&](fs::path folder) {
        for (; !folder.empty() && folders.insert(folder.string()).second;)
            folder = folder.parent_path();
    };
    std::uint64_t total = 0;
    for (const auto& dir : plan.directories)
        add_folders(dir);
    for (const auto& file : plan.files) {
        add_folders(file.relative.parent_path());
        total = disk::saturating_add(total, round_up_to_blocks(file.size, block));
    }
    return disk::saturating_add(total, saturating_multiply(folders.size(), block));
}

disk::Result<std::vector<std::string>> run_unpacking(zip::ZipArchive& archive,
                                                     const UnpackPlan& plan,
                                                     const fs::path& destination,
                                                     const UnpackOptions& options) {
    for (const auto& dir : plan.directories) {
        if (options.stop.stop_requested())
            return std::unexpected(disk::InstallError::cancelled());
        TRY(make_directories(destination / dir));
    }
    // A full disk's figures count blocks; the folders' blocks are taken before the files'.
    auto block = std::max<std::uint64_t>(options.block_size, 1);
    auto total = disk_usage(plan, block);
    std::uint64_t file_blocks = 0;
    for (const auto& file : plan.files)
        file_blocks = disk::saturating_add(file_blocks, round_up_to_blocks(file.size, block));
    Progress progress(options.stop, total);
    progress.wrote(total - file_blocks);
    auto workers =
        std::max(1u, std::min<unsigned>(options.workers, static_cast<unsigned>(plan.files.size())));
    auto shares = split_by_compressed_size(plan, workers);

    // Every further worker reads through a handle of its own; the caller's serves the first.
    std::vector<zip::ZipArchive> handles;
    for (unsigned w = 1; w < workers; ++w) {
        auto handle = TRY(archive.open_another());
        handles.push_back(std::move(handle));
    }
    // Each worker writes the digests of its own share only.
    std::vector<std::string> digests(plan.files.size());
    {
        std::vector<sys::JoiningThread> threads;
        for (unsigned w = 1; w < workers; ++w)
            threads.emplace_back([&, w] {
                run_worker(handles[w - 1], plan, shares[w], block, destination, progress, digests);
            });
        run_worker(archive, plan, shares[0], block, destination, progress, digests);
    }
    if (options.figures)
        *options.figures = progress.figures();
    TRY(progress.result());
    // Links last: no file is ever written through one, whatever order the archive lists them in.
    for (std::size_t at = 0; at < plan.files.size(); ++at) {
        if (const auto& target = plan.files[at].link_target)
            digests[at] = TRY(make_link(*target, destination / plan.files[at].relative));
    }
    return digests;
}

disk::Result<std::vector<std::string>>
hash_planned_files(zip::ZipArchive& archive, const UnpackPlan& plan, sys::StopToken stop) {
    std::vector<char> buffer(copy_chunk);
    std::vector<std::string> digests;
    digests.reserve(plan.files.size());
    auto stopped = [&]() -> std::optional<disk::InstallError> {
        if (stop.stop_requested())
            return disk::InstallError::cancelled();
        return std::nullopt;
    };
    for (const auto& file : plan.files) {
        auto hash = TRY(disk::Sha256::create());
        TRY(read_entry(archive, file, file.relative, buffer, stopped,
                       [&](std::span<const char> bytes) -> disk::Result<void> {
                           hash_bytes(hash, bytes);
                           return {};
                       }));
        digests.push_back(hash.finish_hex());
    }
    return digests;
}

disk::Result<void> unpack_archive(zip::ZipArchive& archive, const fs::path& destination,
                                  const UnpackOptions& options) {
    auto plan = TRY(plan_unpacking(archive));
    TRY(run_unpacking(archive, plan, destination, options));
    return {};
}

disk::Result<void> extract_skipping_junk(zip::ZipArchive& archive, const fs::path& destination) {
    return unpack_archive(archive, destination, {});
}

} // namespace lumbrin::install
