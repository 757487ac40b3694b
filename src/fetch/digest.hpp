// SHA-256 of an archive computed while it is being written, so that the check after the
// download costs nothing: a worker reads back what the download has put on disk (from the
// page cache) while the download goes on, starting with what an earlier download left there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "disk/install_error.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::fetch {

class GrowingFileDigest {
  public:
    // Starts hashing `path` from its first byte; `available` bytes are on disk already.
    static disk::Result<std::unique_ptr<GrowingFileDigest>> start(const std::filesystem::path& path,
                                                                  std::uint64_t available);
    // Stops the worker without a verdict when the digest was not finished.
    ~GrowingFileDigest();
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // The file now holds `available` bytes (never fewer than before).
    void grow(std::uint64_t available);
    // Waits until every byte announced has been hashed; the digest in lower-case hex. Io when
    // the file could not be read back.
    disk::Result<std::string> finish();

  private:
    GrowingFileDigest() = default;
    void run();

    struct Hash;
    std::unique_ptr<Hash> m_hash;
    std::filesystem::path m_path;
    sys::UniqueFd m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_available = 0;
    std::uint64_t m_hashed = 0;
    bool m_finishing = false;
    bool m_abandoned = false;
    std::optional<disk::InstallError> m_failure;
    std::thread m_worker;
};

} // namespace lumbrin::fetch
