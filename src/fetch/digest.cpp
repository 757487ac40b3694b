/*
 * Hashes a file on a worker thread while it is still being written, so that little is left to do
 * when the last byte arrives. start opens the file and launches run; the writer reports progress
 * through grow, and finish lets the worker catch up, joins it and returns the digest. The mutex
 * guards the byte counts and flags the threads share, and m_changed wakes the worker when they
 * change.
 */
#include "fetch/digest.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "disk/sha256.hpp"
#include "result/try.hpp"

namespace lumbrin::fetch {

namespace {

// Large enough that reading back costs little, small enough to stay out of the resident size.
constexpr std::size_t read_chunk = 1024 * 1024;

} // namespace

struct GrowingFileDigest::Hash {
    disk::Sha256 sha256;
};

disk::Result<std::unique_ptr<GrowingFileDigest>>
GrowingFileDigest::start(const std::filesystem::path& path, std::uint64_t available) {
    auto sha256 = TRY(disk::Sha256::create());
    auto digest = std::unique_ptr<GrowingFileDigest>(new GrowingFileDigest());
    digest->m_hash = std::make_unique<Hash>(std::move(sha256));
    digest->m_fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!digest->m_fd)
        return std::unexpected(
            disk::InstallError::io(std::error_code(errno, std::generic_category()).message() +
                                   " (" + path.string() + ")"));
    digest->m_path = path;
    digest->m_available = available;
    // Started last, because run uses the descriptor, path, hash and count at once. The raw pointer
    // stays good: the object lives on the heap and its destructor joins the thread.
    digest->m_worker = std::thread([raw = digest.get()] { raw->run(); });
    return digest;
}

GrowingFileDigest::~GrowingFileDigest() {
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_changed.notify_all();
    // Not joinable after finish, or when start failed to open the file.
    if (m_worker.joinable())
        m_worker.join();
}

void GrowingFileDigest::grow(std::uint64_t available) {
    {
        std::lock_guard lock(m_mutex);
        // The figure only rises, so m_available - m_hashed in run cannot wrap below zero.
        if (available <= m_available)
            return;
        m_available = available;
    }
    m_changed.notify_all();
}

disk::Result<std::string> GrowingFileDigest::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_all();
    // Call finish once: a second join would throw. After it the worker is gone, so the failure and
    // the hash are read without the lock.
    m_worker.join();
    if (m_failure)
        return std::unexpected(*m_failure);
    return m_hash->sha256.finish_hex();
}

void GrowingFileDigest::run() {
    std::vector<unsigned char> buffer(read_chunk);
    for (;;) {
        std::uint64_t until = 0;
        {
            std::unique_lock lock(m_mutex);
            // Waits for a whole chunk while the download goes on: fewer, larger reads.
            m_changed.wait(lock, [&] {
                return m_abandoned || m_finishing || m_available - m_hashed >= read_chunk;
            });
            if (m_abandoned)
                return;
            // Finishing with bytes still unhashed falls through, so the remainder is read even
            // when it is less than a chunk.
            if (m_finishing && m_hashed == m_available)
                return;
            until = m_available;
        }
        // Read without the lock because only this thread changes m_hashed. With 2.5 MiB available,
        // the reads are 1, 1 and 0.5 MiB.
        while (m_hashed < until) {
            auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(until - m_hashed, buffer.size()));
            ssize_t n = ::pread(m_fd.get(), buffer.data(), want, static_cast<off_t>(m_hashed));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the count given to start or grow, which is a
            // failure here and not a normal end.
            if (n <= 0) {
                std::lock_guard lock(m_mutex);
                m_failure = disk::InstallError::io(
                    (n < 0 ? std::error_code(errno, std::generic_category()).message()
                           : std::string("the file is shorter than what was written")) +
                    " (" + m_path.string() + ")");
                return;
            }
            m_hash->sha256.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
            std::lock_guard lock(m_mutex);
            m_hashed += static_cast<std::uint64_t>(n);
            // Looked at after each read, so a destructor waits for one chunk at most, not the
            // whole backlog.
            if (m_abandoned)
                return;
        }
    }
}

} // namespace lumbrin::fetch
