#include "install/tree_size.hpp"

#include "install/store.hpp"
#include "result/try.hpp"
#include "sys/dir_stream.hpp"
#include "sys/file_identity.hpp"
#include "sys/unique_fd.hpp"

#include <cerrno>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// One directory on the way down: what it is, and the subdirectories still to count.
struct Level {
    std::string name;
    sys::FileIdentity identity;
    std::vector<std::string> pending;
};

class Counter {
  public:
    void add(const struct stat& st) {
        // st_blocks is in 512-byte units on both systems, whatever the file system's block.
        if (st.st_nlink > 1 && !S_ISDIR(st.st_mode) &&
            !m_linked.insert(sys::identity_of(st)).second)
            return;
        m_bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    std::uint64_t bytes() const { return m_bytes; }

  private:
    std::uint64_t m_bytes = 0;
    std::set<sys::FileIdentity> m_linked;
};

class Walk {
  public:
    explicit Walk(fs::path root) : m_root(std::move(root)) {}

    disk::Result<std::uint64_t> run() {
        sys::UniqueFd fd(::open(m_root.c_str(), sys::directory_flags));
        if (!fd)
            return std::unexpected(disk::io_error(disk::errno_code(), m_root));
        TRY(enter(std::move(fd), {}));
        while (!m_levels.empty()) {
            auto& level = m_levels.back();
            if (!level.pending.empty()) {
                auto name = std::move(level.pending.back());
                level.pending.pop_back();
                sys::UniqueFd child(
                    ::openat(::dirfd(m_current.get()), name.c_str(), sys::directory_flags));
                if (!child) {
                    // Gone, or replaced by a link or a file since it was listed.
                    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                        continue;
                    return std::unexpected(disk::io_error(disk::errno_code(), path() / name));
                }
                TRY(enter(std::move(child), std::move(name)));
                continue;
            }
            TRY(leave());
        }
        return m_counter.bytes();
    }

  private:
    fs::path path() const {
        fs::path path = m_root;
        for (std::size_t i = 1; i < m_levels.size(); ++i)
            path /= m_levels[i].name;
        return path;
    }

    // Counts the directory `fd` and the files in it, and keeps its subdirectories for later.
    disk::Result<void> enter(sys::UniqueFd fd, std::string name) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), path() / name));
        m_counter.add(st);
        m_levels.push_back({std::move(name), sys::identity_of(st), {}});
        m_current.reset(::fdopendir(fd.get()));
        if (!m_current)
            return std::unexpected(disk::io_error(disk::errno_code(), path()));
        fd.release(); // closed with the directory stream from here on
        errno = 0;
        while (const dirent* entry = ::readdir(m_current.get())) {
            std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..")
                continue;
            struct stat child {};
            if (::fstatat(::dirfd(m_current.get()), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) !=
                0) {
                if (errno != ENOENT)
                    return std::unexpected(disk::io_error(disk::errno_code(), path() / entry_name));
            } else if (S_ISDIR(child.st_mode)) {
                m_levels.back().pending.emplace_back(entry_name);
            } else {
                m_counter.add(child);
            }
            errno = 0;
        }
        if (errno != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), path()));
        return {};
    }

    // Back up through "..", which must be the directory counted before: a folder moved
    // elsewhere meanwhile would lead the walk out of the tree.
    disk::Result<void> leave() {
        auto left = path();
        m_levels.pop_back();
        if (m_levels.empty()) {
            m_current.reset();
            return {};
        }
        sys::UniqueFd parent(::openat(::dirfd(m_current.get()), "..", sys::directory_flags));
        struct stat st {};
        if (!parent || ::fstat(parent.get(), &st) != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), left));
        if (sys::identity_of(st) != m_levels.back().identity)
            return std::unexpected(
                disk::io_error(std::make_error_code(std::errc::no_such_file_or_directory), left));
        m_current.reset(::fdopendir(parent.get()));
        if (!m_current)
            return std::unexpected(disk::io_error(disk::errno_code(), path()));
        parent.release();
        return {};
    }

    fs::path m_root;
    std::vector<Level> m_levels;
    // The stream of the directory at the end of `m_levels`, read to its end.
    sys::DirStream m_current;
    Counter m_counter;
};

} // namespace

disk::Result<std::uint64_t> tree_size(const fs::path& root) {
    return Walk(root).run();
}

} // namespace lumbrin::install
