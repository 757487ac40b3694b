#include "install/download.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "http/http.hpp"

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

InstallError io_failure(const std::error_code& error, const fs::path& path) {
    return InstallError::io(error.message() + " (" + path.string() + ")");
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Whatever is named "tmp" goes, except a file that is not a directory: a staging directory
// the launcher did not make is not the launcher's to delete.
Result<void> clear_staging(const fs::path& staging) {
    std::error_code error;
    auto status = fs::symlink_status(staging, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(io_failure(error, staging));
    }
    if (!fs::exists(status)) {
        return {};
    }
    if (fs::is_symlink(status)) {
        // Only the link itself: never what it points to.
        if (!fs::remove(staging, error)) {
            return std::unexpected(io_failure(error, staging));
        }
        return {};
    }
    if (!fs::is_directory(status)) {
        return std::unexpected(
            io_failure(std::make_error_code(std::errc::not_a_directory), staging));
    }
    fs::remove_all(staging, error);
    if (error) {
        return std::unexpected(io_failure(error, staging));
    }
    return {};
}

// The target file while it is written; closes (without a verdict) if the transfer ends early.
class Target {
  public:
    explicit Target(fs::path path) : m_path(std::move(path)) {}
    ~Target() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    bool is_open() const { return m_fd >= 0; }

    Result<void> create() {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            return std::unexpected(io_failure(last_error(), m_path));
        }
        return {};
    }

    // Reserves the announced length up front: the file system then writes into blocks it has
    // already chosen, which makes a large download measurably faster. Only a hint; the size
    // of the file still grows with what is written.
    void reserve([[maybe_unused]] std::uint64_t length) {
#if defined(__linux__)
        if (length > 0 && length <= static_cast<std::uint64_t>(INT64_MAX)) {
            (void)::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
        }
#endif
    }

    Result<void> write(std::span<const char> frame) {
        while (!frame.empty()) {
            ssize_t written = ::write(m_fd, frame.data(), frame.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                return std::unexpected(io_failure(last_error(), m_path));
            }
            if (written == 0) {
                return std::unexpected(
                    InstallError::io("failed to write whole buffer (" + m_path.string() + ")"));
            }
            frame = frame.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

    Result<void> close() {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            return std::unexpected(io_failure(last_error(), m_path));
        }
        return {};
    }

  private:
    fs::path m_path;
    int m_fd = -1;
};

} // namespace

Result<void> stream_to_file(std::string_view url, const fs::path& path,
                            const ProgressCallback& progress) {
    http::Request request;
    request.method = http::Method::Get;
    request.url = std::string(url);
    request.redirects = http::Redirects::Follow;

    Target target(path);
    std::optional<InstallError> failure;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;

    http::Receiver receiver;
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        if (status >= 400 && status <= 599) {
            failure = InstallError::download(http::status_description(status));
            return false;
        }
        total = length;
        if (auto created = target.create(); !created) {
            failure = created.error();
            return false;
        }
        if (length) {
            target.reserve(*length);
        }
        return true;
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (auto written = target.write(frame); !written) {
            failure = written.error();
            return false;
        }
        downloaded += frame.size();
        if (progress) {
            progress(downloaded, total);
        }
        return true;
    };

    auto streamed = http::stream(request, receiver);
    if (failure) {
        return std::unexpected(*failure);
    }
    if (!streamed) {
        return std::unexpected(InstallError::download(streamed.error().text()));
    }
    if (!target.is_open()) {
        return std::unexpected(InstallError::download("the transfer ended without a reply"));
    }
    return target.close();
}

Result<fs::path> download_to_tmp(const fs::path& managed_dir, std::string_view file_name,
                                 std::string_view url, const ProgressCallback& progress) {
    // The name comes from the gate's version tag: it must stay a plain name inside "tmp".
    if (!is_plain_file_name(file_name)) {
        return std::unexpected(
            InstallError::io("not a plain file name: " + std::string(file_name)));
    }
    fs::path staging = managed_dir / "tmp";
    if (auto cleared = clear_staging(staging); !cleared) {
        return std::unexpected(cleared.error());
    }
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) {
        return std::unexpected(io_failure(error, staging));
    }
    fs::path target = staging / fs::path(file_name);
    if (auto streamed = stream_to_file(url, target, progress); !streamed) {
        fs::remove(target, error);
        return std::unexpected(streamed.error());
    }
    return target;
}

} // namespace lumbrin::install
