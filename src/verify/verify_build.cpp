/*
 * Compares an installed build with its index by reading it through. verify_files sorts the entries
 * by size and lets several threads draw from one shared counter; check runs for each entry drawn,
 * and its result goes into that entry's own slot. Folders, links and files are reached from one
 * open root descriptor, and cheap tests on kind, size and permission bits come before any content
 * is read. Once the threads are done, the slots are gathered into a report in index order, unless
 * a stop was requested, which discards them.
 */
#include "verify/verify_build.hpp"

#include "disk/disk_space.hpp"
#include "install/build_tree.hpp"
#include "install/store.hpp"
#include "sys/sequential_read.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

#include <isa-l/crc.h>

namespace lumbrin::verify {

namespace fs = std::filesystem;

namespace {

// Large enough that reading costs little more than copying from the page cache.
constexpr std::size_t read_chunk = 1u << 20;
// The progress is reported after at least this many bytes more.
constexpr std::uint64_t progress_step = 16u << 20;

// Why a path could not be opened: only "nothing there" and "not allowed" are not damage.
FileState state_of_errno(int error) {
    switch (error) {
    case ENOENT:
        return FileState::Missing;
    case EACCES:
    case EPERM:
        return FileState::Unreadable;
    case ENOTDIR:
    // With O_NOFOLLOW, openat fails with ELOOP when a link stands in the file's place.
    case ELOOP:
    case ENXIO: // a socket
        return FileState::Damaged;
    // Other errors, such as EIO or EMFILE, say nothing about the content, so they don't count as
    // damage.
    default:
        return FileState::Unreadable;
    }
}

// Sums the bytes of all workers and calls the report under a mutex, so calls never overlap. Files
// rejected early add less than their indexed size, so the total itself may never be reported.
class Progress {
  public:
    Progress(const VerifyProgress& report, std::uint64_t total)
        : m_report(report), m_total(total) {}

    void add(std::uint64_t bytes) {
        if (!m_report)
            return;
        auto done = m_done.fetch_add(bytes) + bytes;
        // Tested without the lock, so that most calls cost only atomics. From 0, fifteen chunks of
        // 1 MiB return here and the sixteenth is reported; reaching the total is reported whatever
        // the step.
        if (done - m_shown.load() < progress_step && done != m_total)
            return;
        std::lock_guard lock(m_mutex);
        // Another worker may have reported a larger sum while this one waited for the lock;
        // dropping the smaller one keeps the reported values rising.
        if (done <= m_shown.load())
            return;
        m_shown = done;
        m_report(done, m_total);
    }

  private:
    // Held by reference, so the caller's options must outlive this object.
    const VerifyProgress& m_report;
    std::uint64_t m_total;
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_shown{0};
    std::mutex m_mutex;
};

FileState read_and_check(int fd, const install::IndexEntry& entry, std::span<char> buffer,
                         Progress* progress, const sys::StopToken& stop, bool& stopped) {
    std::uint32_t crc = 0;
    std::uint64_t read_total = 0;
    for (;;) {
        if (stop.stop_requested()) {
            // The state returned with this flag is only a filler: verify_files drops all states
            // once a worker was stopped.
            stopped = true;
            return FileState::Unreadable;
        }
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileState::Unreadable;
        if (n == 0)
            break;
        read_total += static_cast<std::uint64_t>(n);
        // A file that grew while it was read is not the file indexed.
        if (read_total > entry.size)
            return FileState::Damaged;
        // The CRC so far is passed in as the seed, so the chunks give the same result as one pass
        // over the whole file.
        crc = crc32_gzip_refl(crc, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<std::uint64_t>(n));
        if (progress)
            progress->add(static_cast<std::uint64_t>(n));
    }
    // The size is compared again because the file may have shrunk since check looked at it.
    if (read_total != entry.size || crc != entry.crc32)
        return FileState::Damaged;
    return FileState::Intact;
}

// A link is intact when it is still a link to the indexed target; it is never followed.
FileState check_link(int parent, const std::string& name, const install::IndexEntry& entry,
                     std::span<char> buffer, Progress* progress) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return state_of_errno(errno);
    // readlinkat cuts a long target short without an error, so the buffer must be larger than the
    // indexed size. With size 10 and a buffer of 11, a target of 20 bytes returns 11, which fails
    // the length test below.
    if (!S_ISLNK(info.st_mode) || entry.size >= buffer.size())
        return FileState::Damaged;
    auto length = ::readlinkat(parent, name.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return state_of_errno(errno);
    auto target = reinterpret_cast<unsigned char*>(buffer.data());
    if (static_cast<std::uint64_t>(length) != entry.size ||
        crc32_gzip_refl(0, target, static_cast<std::uint64_t>(length)) != entry.crc32)
        return FileState::Damaged;
    if (progress)
        progress->add(entry.size);
    return FileState::Intact;
}

FileState check(int root, const install::IndexEntry& entry, std::span<char> buffer,
                Progress* progress, const sys::StopToken& stop, bool& stopped) {
    auto parent = install::open_parent(root, entry.path);
    if (!parent)
        return state_of_errno(parent.error());
    std::string name(install::leaf_name(entry.path));
    if (entry.kind == install::IndexKind::Link)
        return check_link(parent->get(), name, entry, buffer, progress);
    // Never waiting on a pipe put in the file's place; never following a link.
    sys::UniqueFd fd(
        ::openat(parent->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return state_of_errno(errno);
    // Asked of the open descriptor, so the file examined is the very one that is read afterwards.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return FileState::Unreadable;
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.size)
        return FileState::Damaged;
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100755 becomes 0755. An
    // entry without a recorded mode skips this test.
    if (entry.mode && (info.st_mode & 07777) != *entry.mode)
        return FileState::Damaged;
    sys::advise_sequential_read(fd.get());
    return read_and_check(fd.get(), entry, buffer, progress, stop, stopped);
}

} // namespace

// The buffer must not be empty: a read into no space returns 0, which would pass for the end of
// the file.
FileState check_file(int root, const install::IndexEntry& entry, std::span<char> buffer) {
    bool stopped = false;
    return check(root, entry, buffer, nullptr, {}, stopped);
}

disk::Result<VerifyReport> verify_files(const fs::path& build,
                                        std::span<const install::IndexEntry> entries,
                                        const VerifyOptions& options) {
    // Missing is the starting state because no worker runs when the build folder does not exist,
    // and every entry must then be reported as missing.
    std::vector<FileState> states(entries.size(), FileState::Missing);
    sys::UniqueFd root(::open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root && errno != ENOENT)
        return std::unexpected(disk::io_error(disk::errno_code(), build));

    // Largest first, taken by whichever worker is free: the two end together.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Ties in index order; std::sort with the tie broken by hand, since libstdc++ 12's
    // stable_sort uses a buffer call clang reports as deprecated.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].size != entries[b].size)
            return entries[a].size > entries[b].size;
        return a < b;
    });
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total = disk::saturating_add(total, entry.size);
    Progress progress(options.progress, total);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};

    if (root) {
        auto work = [&] {
            std::vector<char> buffer(read_chunk);
            for (;;) {
                // Each position is handed out once, so no two workers write the same element of
                // states and it needs no lock.
                auto at = next.fetch_add(1);
                if (at >= order.size() || stopped.load())
                    return;
                bool stop = false;
                auto index = order[at];
                states[index] =
                    check(root.get(), entries[index], buffer, &progress, options.stop, stop);
                if (stop)
                    stopped = true;
            }
        };
        std::vector<sys::JoiningThread> workers;
        // The calling thread works too, so 4 workers mean 3 extra threads, and both 0 and 1 mean
        // none.
        for (unsigned i = 1; i < std::max(1u, options.workers); ++i)
            workers.emplace_back(work);
        work();
    }
    // The token is asked again because no worker looks at it when the folder is missing.
    if (stopped || options.stop.stop_requested())
        return std::unexpected(disk::InstallError::cancelled());

    // The report points into the caller's entries, which must outlive it.
    VerifyReport report;
    report.checked = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        switch (states[i]) {
        case FileState::Intact:
            break;
        case FileState::Damaged:
            report.damaged.push_back(&entries[i]);
            break;
        case FileState::Missing:
            report.missing.push_back(&entries[i]);
            break;
        case FileState::Unreadable:
            report.unreadable.push_back(&entries[i]);
            break;
        }
    }
    return report;
}

} // namespace lumbrin::verify
