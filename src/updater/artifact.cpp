/*
 * Streams an artifact over HTTP piece by piece into a newly created file. The response callback
 * judges the status; the data callback writes and reports each piece, then lets the pacer hold it
 * to the limit. Both note their failure in locals that download_artifact examines once the stream
 * has ended and the file is closed. A failed download leaves its partial file behind, which a
 * StagedFile for the same path unlinks.
 */
#include "updater/artifact.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "http/http.hpp"
#include "http/pace.hpp"
#include "sys/file.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

Result<void> write_all(int fd, std::span<const char> data) {
    if (auto written = sys::write_all(fd, std::string_view(data.data(), data.size())); !written)
        return std::unexpected(
            UpdaterError(Kind::Install, "cannot write the download: " +
                                            std::string(std::strerror(written.error().value()))));
    return {};
}

} // namespace

StagedFile::~StagedFile() {
    // After release() the path is empty, and the file stays for its new owner.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Result<void> download_artifact(const std::string& url, const fs::path& path,
                               const Progress& progress) {
    // O_EXCL makes an existing `path`, even a dangling link, an error, so nothing already there is
    // overwritten; the file is readable by its owner alone.
    sys::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return std::unexpected(UpdaterError(Kind::Install, "cannot create " + path.string() + ": " +
                                                               std::strerror(errno)));
    std::optional<std::uint16_t> refused;
    std::optional<UpdaterError> write_failure;
    http::Pacer pacer(progress.limit);
    http::Receiver receiver;
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        if (status < 200 || status > 299) {
            refused = status;
            return false;
        }
        if (progress.started)
            progress.started(length);
        return true;
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (auto written = write_all(file.get(), frame); !written) {
            write_failure = written.error();
            return false;
        }
        if (progress.chunk)
            progress.chunk(frame.size());
        // Nothing stops this download from outside, so the pacer's wait always ends.
        return pacer.received(frame.size());
    };
    http::Request request;
    request.url = url;
    request.redirects = http::Redirects::Follow;
    auto streamed = http::stream(request, receiver);
    // A late write error (a full disk, a network file system) shows only here.
    const int close_error = file.close() == 0 ? 0 : errno;
    // The reasons noted by the callbacks are tested before the stream's own result, since a
    // callback that answers false may make that result a less telling error.
    if (refused)
        return std::unexpected(
            UpdaterError(Kind::DownloadStatus, http::status_description(*refused)));
    if (write_failure)
        return std::unexpected(*write_failure);
    if (!streamed)
        return std::unexpected(UpdaterError(Kind::Download, streamed.error().text()));
    if (*streamed < 200 || *streamed > 299)
        return std::unexpected(
            UpdaterError(Kind::DownloadStatus, http::status_description(*streamed)));
    if (close_error != 0)
        return std::unexpected(
            UpdaterError(Kind::Install,
                         "cannot write the download: " + std::string(std::strerror(close_error))));
    // Reached only after a 2xx status, with the writes and the close successful, so `started`
    // without `finished` means a failed download.
    if (progress.finished)
        progress.finished();
    return {};
}

} // namespace lumbrin::updater
