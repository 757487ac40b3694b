// How a new build's archive is laid out from the last one's: which of its bytes can be copied
// from the kept archive, which are known already (the directory, local headers an encoder
// writes as copies of the central records) and which must be fetched. The plan is a guess that
// the whole-file digest decides; it never makes a byte trusted by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fetch/range_fetcher.hpp"
#include "zip/zip_directory.hpp"

namespace lumbrin::patch {

// The kept archive as the plan uses it: its directory and, per entry, where its data and
// descriptor lie and how its local header relates to its central record.
struct KeptEntry {
    const zip::ZipEntry* entry = nullptr;
    std::uint64_t data_offset = 0;
    std::uint64_t descriptor_length = 0;
    enum class Header {
        FromCentral,          // the central record's fields and extra field
        FromCentralZeroSizes, // the same with CRC-32 and sizes left 0 (a data descriptor follows)
        Own,                  // anything else (a local extra field of its own, another time)
    };
    Header header = Header::Own;
};

struct KeptLayout {
    zip::ZipDirectory directory;
    // The entries whose local header and data could be read, in directory order.
    std::vector<KeptEntry> entries;
};

// Reads the kept archive at `fd` (`size` bytes) and its local headers. An error text when its
// directory does not pass the checks of read_directory.
std::expected<KeptLayout, std::string> read_kept_layout(int fd, std::uint64_t size);

struct PlanPiece {
    enum class Source { Fetch, Copy, Known };
    std::uint64_t offset = 0; // in the new archive
    std::uint64_t length = 0;
    Source source = Source::Fetch;
    std::uint64_t from = 0; // Copy: the offset in the kept archive
    std::string bytes;      // Known: the bytes themselves
    // Copy: the fetched local header that must read as predicted for this copy to hold.
    std::optional<std::size_t> check;
    std::uint64_t end() const { return offset + length; }
};

// A fetched local header whose length the plan predicted from the kept archive.
struct HeaderCheck {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    const zip::ZipEntry* entry = nullptr;
};

struct PatchPlan {
    // Ascending, adjacent, covering the whole new archive.
    std::vector<PlanPiece> pieces;
    std::vector<HeaderCheck> checks;
    // The Fetch pieces as ranges to ask for, adjacent ones joined.
    std::vector<fetch::ByteRange> fetch;
    std::uint64_t fetch_bytes = 0;
    std::uint64_t copy_bytes = 0;
};

// Ranges of fetched bytes closer than this are joined, the bytes between fetched too.
inline constexpr std::uint64_t merge_gap = 1024;

// Plans the new archive described by `next` from `kept`; `known` holds the new archive's bytes
// from `known_offset` to its end, already received (its directory and end records at least).
PatchPlan plan_patch(const KeptLayout& kept, const zip::ZipDirectory& next,
                     std::uint64_t known_offset, const std::string& known);

// Whether the fetched local header `bytes` reads as the check predicted: the entry's name,
// method and flags, and exactly the predicted length.
bool header_as_predicted(const HeaderCheck& check, const std::string& bytes);

} // namespace lumbrin::patch
