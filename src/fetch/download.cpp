#include "fetch/download.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "disk/disk_space.hpp"
#include "disk/sha256.hpp"
#include "fetch/digest.hpp"
#include "fetch/reply_policy.hpp"
#include "http/http.hpp"
#include "sys/reserve.hpp"
#include "sys/unique_fd.hpp"
#include "text/ascii.hpp"
#include "text/byte_text.hpp"
#include "zip/archive_shape.hpp"

namespace lumbrin::fetch {

namespace fs = std::filesystem;

namespace {

disk::InstallError io_failure(const std::error_code& error, const fs::path& path) {
    return disk::InstallError::io(error.message() + " (" + path.string() + ")");
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

DownloadFailure final_failure(disk::InstallError error) {
    return {DownloadFailure::Kind::Final, std::move(error), {}, {}, false};
}

DownloadFailure transient_failure(disk::InstallError error, std::string reason,
                                  std::optional<std::chrono::seconds> retry_after = {}) {
    return {DownloadFailure::Kind::Transient, std::move(error), std::move(reason), retry_after,
            false};
}

DownloadFailure cancelled() {
    return final_failure(disk::InstallError::cancelled());
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// How the server identified the file when the kept bytes came.
Validator validator_of(const PartialRecord& record) {
    return {record.etag, record.last_modified};
}

DownloadFailure status_failure(std::uint16_t status, const ReplyHeaders& headers) {
    auto error = disk::InstallError::download(http::status_description(status));
    if (auto reason = retryable_status(status))
        return transient_failure(std::move(error), std::move(*reason),
                                 parse_retry_after(headers.retry_after));
    return final_failure(std::move(error));
}

DownloadFailure network_failure(const http::Error& error) {
    auto text = disk::InstallError::download(error.text());
    switch (error.cause()) {
    case http::Error::Cause::Refused: {
        auto failure = transient_failure(std::move(text), "connection refused");
        failure.refused = true;
        return failure;
    }
    case http::Error::Cause::Reset:
        return transient_failure(std::move(text), "connection reset");
    case http::Error::Cause::Closed:
        return transient_failure(std::move(text), "connection closed");
    case http::Error::Cause::Stalled:
        return transient_failure(std::move(text), "no data for 30 s");
    case http::Error::Cause::Other:
        return final_failure(std::move(text));
    }
    return final_failure(std::move(text));
}

// The archive while it is written, from a given offset on.
class Target {
  public:
    explicit Target(fs::path path) : m_path(std::move(path)) {}

    bool is_open() const { return m_fd->get() >= 0; }
    int fd() const { return m_fd->get(); }

    // Opens the file, keeping its first `keep` bytes and dropping whatever follows them.
    disk::Result<void> open_at(std::uint64_t keep) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep == 0 ? O_TRUNC : 0);
        m_fd = std::make_unique<sys::UniqueFd>(::open(m_path.c_str(), flags, 0666));
        if (m_fd->get() < 0)
            return std::unexpected(io_failure(last_error(), m_path));
        if (keep > 0 && (::ftruncate(m_fd->get(), static_cast<off_t>(keep)) != 0 ||
                         ::lseek(m_fd->get(), static_cast<off_t>(keep), SEEK_SET) < 0))
            return std::unexpected(io_failure(last_error(), m_path));
        return {};
    }

    // ENOSPC and EDQUOT: the disk filled up under the download.
    bool last_write_found_disk_full() const { return m_disk_full; }

    disk::Result<void> write(std::span<const char> frame) {
        while (!frame.empty()) {
            ssize_t written = ::write(m_fd->get(), frame.data(), frame.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                m_disk_full = errno == ENOSPC || errno == EDQUOT;
                return std::unexpected(io_failure(last_error(), m_path));
            }
            if (written == 0)
                return std::unexpected(disk::InstallError::io("failed to write whole buffer (" +
                                                              m_path.string() + ")"));
            frame = frame.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

    disk::Result<void> close() {
        if (m_fd->close() != 0)
            return std::unexpected(io_failure(last_error(), m_path));
        return {};
    }

  private:
    fs::path m_path;
    std::unique_ptr<sys::UniqueFd> m_fd = std::make_unique<sys::UniqueFd>();
    bool m_disk_full = false;
};

// How a server answered a request for the end of an archive: with that range, with every
// byte of the file in one part, or otherwise.
enum class EndAnswer { End, Whole, Other };

EndAnswer end_answer(std::uint16_t status, const ReplyHeaders& headers, std::uint64_t size,
                     std::uint64_t length) {
    if (status == 200)
        return EndAnswer::Whole;
    auto range = parse_content_range(headers.content_range);
    if (status != 206 || !range || range->complete != size || range->last != size - 1)
        return EndAnswer::Other;
    if (range->first == 0)
        return EndAnswer::Whole;
    return range->first == size - length ? EndAnswer::End : EndAnswer::Other;
}

// download_to_tmp, or with `end_length` download_end_or_whole.
std::expected<EndOrWhole, DownloadFailure>
download(std::string_view file_name, std::string_view url, const ArchiveSpec& archive,
         const FetchOptions& options, std::optional<std::uint64_t> end_length) {
    const auto& staging = options.staging;
    const auto& managed_dir = options.install_dir;
    const auto& progress = options.progress;
    const auto& probe = options.probe;
    sys::StopToken stop = options.stop;
    // The name comes from the gate's version tag: it must stay a plain name inside the
    // staging folder.
    if (!is_plain_file_name(file_name))
        return std::unexpected(final_failure(
            disk::InstallError::io("not a plain file name: " + std::string(file_name))));
    // No build's archive is larger than what an archive may unpack to: a bigger size is no
    // archive's, and refused before the disk is measured or anything is asked for.
    if (archive.size > zip::max_unpacked_total)
        return std::unexpected(final_failure(disk::InstallError::download(
            "the gate announced an archive of \"" + std::to_string(archive.size) +
            "\" bytes, more than any build (" + text::format_bytes(zip::max_unpacked_total) +
            "); try Update again later")));
    auto kept = prepare_staging(staging, file_name, archive);
    if (!kept)
        return std::unexpected(final_failure(kept.error()));
    fs::path path = staging / fs::path(file_name);
    std::uint64_t offset = kept->bytes;

    if (end_length) {
        // The end comes first; a whole file from the start would replace what is kept anyway.
        forget_record(path);
        offset = 0;
    } else if (offset > archive.size) {
        // Longer than the archive: not its bytes, and not worth reading to find that out.
        forget_record(path);
        offset = 0;
    } else if (offset > 0 && offset == archive.size) {
        // The whole archive is on disk already (an earlier download whose installation did not
        // finish): its digest decides, without a request, and a stop ends the hashing.
        auto verified = disk::verify_sha256(path, archive.sha256, stop);
        if (verified)
            return Downloaded{path, text::ascii_lowered(archive.sha256)};
        if (verified.error().kind() == disk::InstallError::Kind::Cancelled)
            return std::unexpected(cancelled());
        forget_record(path);
        offset = 0;
    }

    // What is still to come, plus at least the archive's size again for the unpacked build.
    auto disk_need = [&](std::uint64_t on_disk) {
        return disk::saturating_add(archive.size - std::min(on_disk, archive.size), archive.size);
    };
    if (auto room = disk::require_disk_space(managed_dir, disk_need(offset), probe); !room)
        return std::unexpected(final_failure(room.error()));

    http::Request request;
    request.method = http::Method::Get;
    request.url = std::string(url);
    request.redirects = http::Redirects::Follow;
    if (offset > 0) {
        request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
        validator_of(kept->record).add_if_range(request);
    } else if (end_length) {
        request.headers.push_back({"Range", "bytes=" + std::to_string(archive.size - *end_length) +
                                                "-" + std::to_string(archive.size - 1)});
    }

    ReplyHeaders headers;
    Target target(path);
    std::unique_ptr<GrowingFileDigest> digest;
    std::optional<DownloadFailure> failure;
    // The length the server announced for the whole file, and the total progress shows: the
    // grant's size, which the bytes must come to, whenever the server announced one.
    std::optional<std::uint64_t> announced;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    // The end of the archive as asked for, once the server answered with it.
    std::optional<ArchiveEnd> end;

    http::Pacer pacer(options.limit, stop);
    http::Receiver receiver;
    receiver.on_header = [&](std::string_view name, std::string_view value) {
        headers.take(name, value);
    };
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        if (status >= 400 && status <= 599) {
            if (status == 416) {
                // The kept bytes reach past the file the server has now: start over.
                forget_record(path);
                failure =
                    transient_failure(disk::InstallError::download(http::status_description(416)),
                                      "the download starts over");
                return false;
            }
            failure = status_failure(status, headers);
            return false;
        }
        if (end_length) {
            switch (end_answer(status, headers, archive.size, *end_length)) {
            case EndAnswer::End:
                end.emplace();
                end->offset = archive.size - *end_length;
                end->validator.learn(headers);
                return true;
            case EndAnswer::Whole:
                // No byte is asked for twice: this body is the download.
                status = 200;
                break;
            case EndAnswer::Other:
                failure = final_failure(disk::InstallError::download(
                    "the server did not send the part of the archive that was asked for"));
                return false;
            }
        }
        std::uint64_t start = 0;
        if (status == 206) {
            auto range = parse_content_range(headers.content_range);
            if (offset == 0 || !range || range->first != offset ||
                validator_of(kept->record).changed_in(headers)) {
                forget_record(path);
                failure = transient_failure(
                    disk::InstallError::download("the server sent another part of the archive"),
                    "the archive changed on the server");
                return false;
            }
            start = offset;
            announced = range->complete
                            ? range->complete
                            : (length ? std::optional(disk::saturating_add(offset, *length))
                                      : std::nullopt);
        } else {
            // The whole file (also when the rest was asked for: the server does not do
            // ranges, or the file changed), written from the start.
            announced = length;
        }
        if (announced)
            total = archive.size;
        if (auto opened = target.open_at(start); !opened) {
            failure = final_failure(opened.error());
            return false;
        }
        PartialRecord record{archive, headers.etag, headers.last_modified};
        if (auto written = write_record(path, record); !written) {
            failure = final_failure(written.error());
            return false;
        }
        // Only the size the grant announced, and only when the server agrees with it: a
        // server's word alone must not take the player's disk.
        if (announced && *announced == archive.size && archive.size > start) {
            auto free = probe(staging);
            (void)sys::reserve_space(target.fd(), start,
                                     std::min(archive.size - start, free ? *free : 0));
        }
        auto started = GrowingFileDigest::start(path, start);
        if (!started) {
            failure = final_failure(started.error());
            return false;
        }
        digest = std::move(*started);
        downloaded = start;
        return true;
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (stop.stop_requested()) {
            failure = cancelled();
            return false;
        }
        if (end) {
            if (frame.size() > *end_length - end->bytes.size()) {
                failure = final_failure(
                    disk::InstallError::download("the server sent more than the part asked for"));
                return false;
            }
            end->bytes.append(frame.data(), frame.size());
            return true;
        }
        if (frame.size() > archive.size - downloaded) {
            // Not the archive the grant names: these bytes must not be resumed.
            forget_record(path);
            failure = final_failure(disk::InstallError::download("the archive is larger than the " +
                                                                 std::to_string(archive.size) +
                                                                 " bytes the gate announced"));
            return false;
        }
        if (auto written = target.write(frame); !written) {
            // A disk that fills up anyway (another program) reads like the check before.
            auto free = probe(managed_dir);
            failure = final_failure(target.last_write_found_disk_full() && free
                                        ? disk::InstallError::no_space(managed_dir.string(),
                                                                       disk_need(downloaded), *free)
                                        : written.error());
            return false;
        }
        downloaded += frame.size();
        digest->grow(downloaded);
        if (progress)
            progress(downloaded, total);
        if (!pacer.received(frame.size())) {
            failure = cancelled();
            return false;
        }
        return true;
    };
    receiver.keep_going = [&] {
        if (!stop.stop_requested())
            return true;
        failure = cancelled();
        return false;
    };

    auto streamed = http::stream(request, receiver);
    if (failure)
        return std::unexpected(*failure);
    if (!streamed)
        return std::unexpected(network_failure(streamed.error()));
    if (end) {
        if (end->bytes.size() != *end_length)
            return std::unexpected(final_failure(
                disk::InstallError::download("the server sent less than the part asked for")));
        return std::move(*end);
    }
    if (!target.is_open() || !digest)
        return std::unexpected(
            final_failure(disk::InstallError::download("the transfer ended without a reply")));
    if (auto closed = target.close(); !closed)
        return std::unexpected(final_failure(closed.error()));
    if (downloaded != archive.size) {
        // A body that ended early without an error: not the archive the grant names either.
        forget_record(path);
        return std::unexpected(final_failure(disk::InstallError::download(
            "the archive ended after " + std::to_string(downloaded) + " of the " +
            std::to_string(archive.size) + " bytes the gate announced; try Update again")));
    }
    auto computed = digest->finish();
    if (!computed)
        return std::unexpected(final_failure(computed.error()));
    if (auto same = disk::compare_digests(archive.sha256, *computed); !same) {
        // Other bytes than the grant names: kept for a look, never resumed.
        forget_record(path);
        return std::unexpected(final_failure(same.error()));
    }
    return Downloaded{path, std::move(*computed)};
}

} // namespace

DownloadResult download_to_tmp(std::string_view file_name, std::string_view url,
                               const ArchiveSpec& archive, const FetchOptions& options) {
    auto done = download(file_name, url, archive, options, std::nullopt);
    if (!done)
        return std::unexpected(std::move(done.error()));
    return std::get<Downloaded>(std::move(*done));
}

std::expected<EndOrWhole, DownloadFailure>
download_end_or_whole(std::string_view file_name, std::string_view url, const ArchiveSpec& archive,
                      std::uint64_t length, const FetchOptions& options) {
    if (length == 0 || length > archive.size)
        return std::unexpected(final_failure(
            disk::InstallError::download("the end asked for is not inside the archive")));
    return download(file_name, url, archive, options, length);
}

} // namespace lumbrin::fetch
