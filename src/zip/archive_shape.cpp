/*
 * Refuses an archive whose directory declares too much content or whose entries lie over each
 * other, using only the offsets and sizes already parsed. The totals are tested first, then each
 * entry becomes a span of the file, and the sorted spans are compared. A header mismatch is
 * remembered on the way and reported last, so an overlap takes precedence over it.
 */
#include "zip/archive_shape.hpp"

#include "disk/disk_space.hpp"
#include "text/byte_text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace lumbrin::zip {

namespace {

// The fixed part of a local header; its name and extra field come on top.
constexpr std::uint64_t local_header_size = 30;

} // namespace

disk::Result<void> check_archive_shape(const ZipDirectory& directory) {
    std::uint64_t total = 0;
    // A plain sum could wrap round to a small number and pass the limits below.
    for (const auto& record : directory.entries)
        total = disk::saturating_add(total, record.size);
    if (total > max_unpacked_total)
        return std::unexpected(disk::InstallError::unpack(
            "the archive declares " + text::format_bytes(total) + " of content, more than the " +
            text::format_bytes(max_unpacked_total) + " an archive may unpack to"));
    // Dividing the total avoids a product that could overflow. It rounds down: were the ratio 10
    // and the file 5 bytes, 59 would pass and 60 be refused.
    if (total / max_expansion_ratio > directory.file_size)
        return std::unexpected(disk::InstallError::unpack("the archive declares more than " +
                                                          std::to_string(max_expansion_ratio) +
                                                          " times its own size of content"));

    struct Span {
        std::uint64_t start;
        std::uint64_t end;
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(directory.entries.size());
    std::optional<std::size_t> disagreeing;
    for (std::size_t index = 0; index < directory.entries.size(); ++index) {
        const auto& record = directory.entries[index];
        // From the local header to the end of the data that its name and extra field put after
        // it. A local header that disagrees still takes at least its fixed part, so entries that
        // share one are reported as sharing.
        std::uint64_t end = UINT64_MAX;
        if (record.local == ZipEntry::Local::Matches)
            end = disk::saturating_add(record.data_offset, record.compressed_size);
        else if (record.local == ZipEntry::Local::Disagrees)
            end = disk::saturating_add(disk::saturating_add(record.local_offset, local_header_size),
                                       record.compressed_size);
        // Data may end exactly where the central directory begins. An entry whose local header
        // neither matches nor disagrees keeps the largest end and is refused here.
        if (end > directory.end.directory_offset)
            return std::unexpected(disk::InstallError::unpack(
                "the data of entry " + std::to_string(index) + " lies outside the archive"));
        if (record.local == ZipEntry::Local::Disagrees && !disagreeing)
            disagreeing = index;
        spans.push_back({record.local_offset, end, index});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    // Once sorted by start, comparing neighbours is enough: if each span ends by the start of the
    // next, no two overlap. Spans 0 to 50 and 50 to 80 pass; 0 to 50 and 40 to 80 do not.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) {
            // Sorting moved the spans, so the message uses their directory positions, smaller
            // first.
            auto [first, second] = std::minmax(spans[i - 1].index, spans[i].index);
            return std::unexpected(disk::InstallError::unpack("entries " + std::to_string(first) +
                                                              " and " + std::to_string(second) +
                                                              " share their data"));
        }
    }
    if (disagreeing)
        return std::unexpected(disk::InstallError::unpack("the local header of entry " +
                                                          std::to_string(*disagreeing) +
                                                          " does not match the central directory"));
    return {};
}

} // namespace lumbrin::zip
