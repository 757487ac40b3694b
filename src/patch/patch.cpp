/*
 * Builds the new archive in the staging folder from the kept one and as few fetched ranges as the
 * plan allows. patch_to_tmp reads the kept layout, gets the end of the new archive, plans from
 * both directories, then runs the fetcher on this thread while the Assembler copies on its own.
 * Holes are fetched next, and the digest decides the rest: on a mismatch every copied range is
 * fetched too and the whole file is hashed again. If the first answer is already the whole
 * archive, that is returned and nothing is patched.
 */
#include "patch/patch.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/sha256.hpp"
#include "fetch/digest.hpp"
#include "fetch/range_fetcher.hpp"
#include "patch/assembler.hpp"
#include "patch/patch_plan.hpp"
#include "sys/positioned_io.hpp"
#include "sys/unique_fd.hpp"
#include "text/ascii.hpp"
#include "zip/archive_shape.hpp"

namespace lumbrin::patch {

namespace fs = std::filesystem;

namespace {

fetch::DownloadFailure patch_failure(std::string text) {
    return {fetch::DownloadFailure::Kind::Final,
            disk::InstallError::download("patch: " + text),
            {},
            {},
            false};
}

// A fetch that failed: a stop stays what it is, anything else says it was the patch's.
fetch::DownloadFailure fetch_failure(const disk::InstallError& error) {
    // Only the bare detail is taken, since patch_failure wraps it in a download error again.
    if (error.kind() == disk::InstallError::Kind::Download)
        return patch_failure(error.detail());
    if (error.kind() == disk::InstallError::Kind::Cancelled)
        return {fetch::DownloadFailure::Kind::Final, error, {}, {}, false};
    return patch_failure(error.text());
}

// The fetcher's sink for a piece of work whose own failure is kept aside in `failure`.
disk::Result<void> kept_aside(const std::optional<fetch::DownloadFailure>& failure) {
    // A sink can return only an InstallError. The callers look at `failure` before the fetcher's
    // own result, so the full DownloadFailure is what they report.
    if (failure)
        return std::unexpected(failure->error);
    return {};
}

// The new archive's end: its end records and directory, fetched by explicit ranges counted
// back from the granted size (the first of them by the first request), and checked. `known` holds
// the bytes from `known_offset` on.
struct RemoteEnd {
    zip::ZipDirectory directory;
    std::uint64_t known_offset = 0;
    std::string known;
};

// Serves reads from the bytes already in hand and asks the network only for a read that starts
// before them. It refers to the RemoteEnd being filled, so that object must stay in place while
// the reader is used.
class RemoteZip64Reader final : public zip::Zip64Reader {
  public:
    RemoteZip64Reader(fetch::RangeFetcher& fetcher, const RemoteEnd& end)
        : m_fetcher(fetcher), m_end(end) {}
    std::expected<std::vector<unsigned char>, std::string> read(std::uint64_t offset,
                                                                std::uint64_t length) override {
        std::vector<unsigned char> bytes;
        if (offset >= m_end.known_offset) {
            auto at = static_cast<std::size_t>(offset - m_end.known_offset);
            // Compares by subtraction, so a huge length from the archive cannot overflow a sum.
            // With 100 bytes known, a read at 90 may take 10; one at 120 is clamped to 100, which
            // leaves 0, and a length of 20 is refused.
            if (length > m_end.known.size() - std::min(at, m_end.known.size()))
                return std::unexpected(std::string("the Zip64 end record lies past the archive"));
            bytes.assign(m_end.known.begin() + static_cast<std::ptrdiff_t>(at),
                         m_end.known.begin() + static_cast<std::ptrdiff_t>(at + length));
            return bytes;
        }
        // Fetched in full, even where its end overlaps the known bytes.
        auto fetched = m_fetcher.fetch(fetch::ByteRange{offset, length},
                                       [&](std::span<const char> b) -> disk::Result<void> {
                                           bytes.insert(bytes.end(), b.begin(), b.end());
                                           return {};
                                       });
        if (!fetched)
            return std::unexpected(fetched.error().kind() == disk::InstallError::Kind::Download
                                       ? fetched.error().detail()
                                       : fetched.error().text());
        return bytes;
    }

  private:
    fetch::RangeFetcher& m_fetcher;
    const RemoteEnd& m_end;
};

// `first`: the end of the archive as the first request brought it.
std::expected<RemoteEnd, fetch::DownloadFailure>
fetch_remote_end(fetch::RangeFetcher& fetcher, std::uint64_t size, fetch::ArchiveEnd first) {
    RemoteEnd end;
    end.known_offset = first.offset;
    end.known = std::move(first.bytes);
    RemoteZip64Reader zip64(fetcher, end);
    // Views the storage of `known`, so it is of no use once `known` is replaced below; the
    // directory's span is made anew for that reason.
    auto tail_bytes =
        std::span(reinterpret_cast<const unsigned char*>(end.known.data()), end.known.size());
    auto record = zip::read_end_record(tail_bytes, size, zip64);
    if (!record)
        return std::unexpected(patch_failure(record.error()));
    // The directory starts before the bytes in hand, so only the gap is fetched. With bytes known
    // from 900,000 and a directory at 850,000, that is 50,000 bytes, put in front, and
    // known_offset becomes 850,000.
    if (record->directory_offset < end.known_offset) {
        std::string front;
        auto prepend = [&front](std::span<const char> bytes) -> disk::Result<void> {
            front.append(bytes.data(), bytes.size());
            return {};
        };
        if (auto fetched =
                fetcher.fetch(fetch::ByteRange{record->directory_offset,
                                               end.known_offset - record->directory_offset},
                              prepend);
            !fetched)
            return std::unexpected(fetch_failure(fetched.error()));
        end.known = front + end.known;
        end.known_offset = record->directory_offset;
    }
    // When no gap had to be fetched, the directory may start inside the known bytes: at 930,000
    // with bytes from 900,000 it begins 30,000 in. After a gap was fetched it begins at 0.
    auto bytes =
        std::span(reinterpret_cast<const unsigned char*>(end.known.data()), end.known.size())
            .subspan(static_cast<std::size_t>(record->directory_offset - end.known_offset),
                     static_cast<std::size_t>(record->directory_size));
    auto directory = zip::read_directory(bytes, *record, size);
    if (!directory)
        return std::unexpected(patch_failure(directory.error()));
    end.directory = std::move(*directory);
    return end;
}

} // namespace

fetch::DownloadResult patch_to_tmp(std::string_view file_name, std::string_view url,
                                   const fetch::ArchiveSpec& archive, const fs::path& kept,
                                   const PatchOptions& options) {
    const auto& progress = options.progress;
    // Kept apart from the stopper made below, which failures request as well: only this token
    // tells that the caller stopped.
    sys::StopToken stop = options.stop;
    PatchFigures local_figures;
    // Falls back to a local, so the figures can be set without testing for null each time.
    PatchFigures& figures_out = options.figures ? *options.figures : local_figures;
    // The name is joined to the staging folder below; a slash or ".." could lead out of it.
    if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." ||
        file_name == "..")
        return std::unexpected(patch_failure("not a plain file name"));
    if (archive.size == 0 || archive.size > zip::max_unpacked_total)
        return std::unexpected(patch_failure("the granted size is no build's"));

    sys::UniqueFd old(::open(kept.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat old_stat {};
    // Asked of the open descriptor, not the path, so the type and size belong to the very file the
    // copies are read from.
    if (old.get() < 0 || ::fstat(old.get(), &old_stat) != 0 || !S_ISREG(old_stat.st_mode))
        return std::unexpected(patch_failure("the kept archive cannot be read"));
    // Read before the first request, so a kept archive that cannot be used costs no network
    // traffic.
    auto kept_layout = read_kept_layout(old.get(), static_cast<std::uint64_t>(old_stat.st_size));
    if (!kept_layout)
        return std::unexpected(patch_failure(kept_layout.error()));

    // The end of the archive first. A server that does not do ranges answers with the whole
    // archive instead, which is then the download: no byte of it is asked for twice.
    auto first = fetch::download_end_or_whole(
        file_name, url, archive, std::min(archive.size, zip::end_search_length), options);
    if (!first)
        return std::unexpected(fetch_failure(first.error().error));
    if (auto* whole = std::get_if<fetch::Downloaded>(&*first)) {
        figures_out.whole = true;
        figures_out.fetched = archive.size;
        figures_out.requests = 1;
        return std::move(*whole);
    }
    auto& first_end = std::get<fetch::ArchiveEnd>(*first);
    // Taken now, because the bytes are moved away into fetch_remote_end.
    const std::uint64_t first_bytes = first_end.bytes.size();

    // One stop for the fetch and the copying: either failing ends the other, and the caller's
    // stop ends both.
    sys::StopSource stopper(stop);
    fetch::RangeFetcher fetcher(std::string(url), archive.size, stopper.token(), options.limit,
                                first_end.validator);
    auto end = fetch_remote_end(fetcher, archive.size, std::move(first_end));
    if (!end)
        return std::unexpected(end.error());
    auto plan = plan_patch(*kept_layout, end->directory, end->known_offset, end->known);

    // Both numbers count bytes from the network, not the archive's size. With 65,000 from the
    // first request, 10,000 for the directory and 2,000,000 planned, progress starts at 75,000 of
    // 2,075,000.
    std::uint64_t fetched = first_bytes + fetcher.bytes_received();
    std::uint64_t total = fetched + plan.fetch_bytes;
    figures_out.planned = total;
    if (options.planned)
        options.planned(total, archive.size);
    if (progress)
        progress(fetched, total);

    // The first request made the staging folder ready and found room for the archive and the
    // build unpacked from it.
    fs::path path = options.staging / fs::path(file_name);
    // Opened for reading too, since the assembler reads local headers back from it. Truncation
    // removes what an earlier attempt left under the same name.
    sys::UniqueFd target(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (target.get() < 0)
        return std::unexpected(
            patch_failure("the archive cannot be created in the staging folder"));
    // Started by path, so it comes after the open that creates and empties the file.
    auto digest = fetch::GrowingFileDigest::start(path, 0);
    if (!digest)
        return std::unexpected(patch_failure(digest.error().text()));

    // Declared after the descriptors, the plan and the digest it uses, so on an early return it is
    // destroyed first and its worker is joined while they still exist.
    Assembler assembler(plan, old.get(), target.get(), **digest, stopper);
    std::optional<fetch::DownloadFailure> failure;
    auto sink = [&](std::uint64_t offset, std::span<const char> bytes) {
        // The assembler also reports a failure of its worker here, so the fetch learns of it with
        // the next bytes.
        if (auto failed = assembler.fetched(offset, bytes))
            failure = patch_failure(*failed);
        fetched += failure ? 0 : bytes.size();
        if (!failure && progress)
            progress(fetched, total);
        return kept_aside(failure);
    };
    auto run =
        [&](const std::vector<fetch::ByteRange>& ranges) -> std::optional<fetch::DownloadFailure> {
        if (ranges.empty())
            return std::nullopt;
        auto done = fetcher.fetch(ranges, sink);
        // Tested before the fetcher's result, which would carry only the error the sink handed it.
        if (failure)
            return failure;
        if (!done)
            return fetch_failure(done.error());
        return std::nullopt;
    };

    auto fetch_failed = run(plan.fetch);
    // Without this stop, finish would wait until the worker had copied everything for an archive
    // that has already failed.
    if (fetch_failed)
        stopper.request_stop();
    // Called after a failed fetch too: the worker's own failure is final only once it has been
    // joined.
    auto copy_failed = assembler.finish();
    // A stop of the caller's first; then the copying's failure, which stopped the fetch.
    if (stop.stop_requested())
        return std::unexpected(fetch_failure(disk::InstallError::cancelled()));
    if (copy_failed)
        return std::unexpected(patch_failure(*copy_failed));
    if (fetch_failed)
        return std::unexpected(*fetch_failed);
    if (!assembler.holes().empty()) {
        // Local headers other than predicted: their entries' copies are fetched instead.
        auto holes = fetch::merge_close_ranges(assembler.holes(), 0);
        // The plan did not count these bytes, so the total passed to progress grows here;
        // figures_out.planned keeps the first estimate.
        for (const auto& hole : holes)
            total += hole.length;
        // Uses the same sink, so the bytes go through the assembler, whose worker has ended by
        // now.
        if (auto failed = run(holes))
            return std::unexpected(*failed);
        // Has to follow the writes: from here the digest reads on through the former holes to the
        // archive's end.
        assembler.holes_filled(archive.size);
    }
    auto computed = (*digest)->finish();
    if (!computed)
        return std::unexpected(patch_failure(computed.error().text()));
    figures_out.copied = assembler.copied_bytes();

    if (!disk::compare_digests(archive.sha256, *computed)) {
        // Same entries, other bytes: the build was zipped by another tool, or the kept
        // archive changed on disk. Fetching what was copied makes the file the server's.
        figures_out.refetched_copies = true;
        figures_out.copied = 0;
        auto copies = fetch::merge_close_ranges(assembler.copied(), 0);
        for (const auto& copy : copies)
            total += copy.length;
        // Writes straight to the file. The assembler's prefix and the digest are finished and have
        // no part in this pass.
        auto rewrite = [&](std::uint64_t offset, std::span<const char> bytes) {
            if (!sys::write_at(target.get(), offset, bytes.data(), bytes.size()))
                failure = patch_failure("the archive cannot be written");
            fetched += failure ? 0 : bytes.size();
            if (!failure && progress)
                progress(fetched, total);
            return kept_aside(failure);
        };
        auto done = fetcher.fetch(copies, rewrite);
        if (failure)
            return std::unexpected(*failure);
        if (!done)
            return std::unexpected(fetch_failure(done.error()));
        // The running digest has read the bytes just replaced, so the file is hashed again from
        // disk.
        if (auto verified = disk::verify_sha256(path, archive.sha256, stop); !verified) {
            // A stop during the hashing stays a cancellation and is not turned into a patch
            // failure.
            if (verified.error().kind() == disk::InstallError::Kind::Cancelled)
                return std::unexpected(fetch::DownloadFailure{
                    fetch::DownloadFailure::Kind::Final, verified.error(), {}, {}, false});
            return std::unexpected(patch_failure(verified.error().text()));
        }
        // The file has just been matched against this value, so it replaces the outdated digest in
        // the result.
        computed = text::ascii_lowered(archive.sha256);
    }
    // The first request was made outside the fetcher, so its bytes and its one request are added
    // here: 3 requests by the fetcher are reported as 4.
    figures_out.fetched = first_bytes + fetcher.bytes_received();
    figures_out.requests = 1 + fetcher.requests();
    figures_out.multipart = fetcher.multipart();
    // Closed by hand because close can report a write error that came late, which a destructor
    // could not return.
    if (target.close() != 0)
        return std::unexpected(patch_failure("the archive cannot be written"));
    return fetch::Downloaded{path, std::move(*computed)};
}

} // namespace lumbrin::patch
