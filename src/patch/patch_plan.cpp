/*
 * Lays a new archive out as an ordered run of pieces that are fetched, copied from the kept
 * archive or known already. The kept archive's local headers are read first, which gives the data
 * offset and header style of each usable entry. Planning walks the new entries by offset, pairs
 * them with kept ones by key, then lays the received tail over the result and turns short gaps
 * into fetches, in that order, because the range list and byte totals are taken from the final
 * pieces. Entries are held by pointer, so both directories must outlive what is built on them.
 */
#include "patch/patch_plan.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "sys/positioned_io.hpp"

namespace lumbrin::patch {

namespace {

// The descriptor lengths an entry may have: none without the descriptor flag; with it 12 or
// 20 bytes (32- or 64-bit sizes), 4 more with the optional signature.
bool descriptor_fits(std::uint16_t flags, std::uint64_t length) {
    if ((flags & 0x0008) == 0)
        return length == 0;
    return length == 12 || length == 16 || length == 20 || length == 24;
}

// Entries that are the same to the byte when the same encoder made them from the same file.
using MatchKey = std::tuple<std::string_view, std::uint32_t, std::uint64_t, std::uint64_t,
                            std::uint16_t, std::uint16_t>;
// Offsets are left out, since an entry that merely moved can still be copied. The name is a view
// into the entry, so a key must not outlive the directory it came from.
MatchKey key_of(const zip::ZipEntry& entry) {
    return {entry.name, entry.crc, entry.compressed_size, entry.size, entry.method, entry.flags};
}

} // namespace

std::expected<KeptLayout, std::string> read_kept_layout(int fd, std::uint64_t size) {
    zip::FileBytes file(fd, "the kept archive cannot be read");
    auto directory = zip::read_directory(file, size);
    if (!directory)
        return std::unexpected(directory.error());

    // The kept entries point into this directory's vector. Moving the layout keeps those pointers
    // valid because the elements stay where they are; a copy would still point into the original.
    KeptLayout kept{std::move(*directory), {}};
    std::vector<unsigned char> head;
    // An entry that fails a test below is skipped rather than failing the whole read: the plan
    // then finds no match for it and fetches it.
    for (const auto& entry : kept.directory.entries) {
        std::uint64_t room = entry.span_end - entry.local_offset;
        head.resize(static_cast<std::size_t>(zip::local_header_fixed));
        if (!sys::read_at(fd, entry.local_offset, head.data(), head.size()) ||
            zip::le32(head.data()) != zip::local_header_signature)
            continue;
        // The local header's own name and extra lengths are used, as its extra field may differ
        // from the central one. With a 12-byte name and 28 extra bytes the header is 30 + 12 + 28
        // = 70 bytes.
        std::uint64_t length =
            zip::local_header_fixed + zip::le16(&head[26]) + zip::le16(&head[28]);
        // Room is compared with the header before the subtraction, which is unsigned and would
        // wrap if the header were longer than the span.
        if (zip::le16(&head[26]) != entry.name.size() || room < length ||
            room - length < entry.compressed_size)
            continue;
        head.resize(static_cast<std::size_t>(length));
        if (!sys::read_at(fd, entry.local_offset, head.data(), head.size()))
            continue;
        std::string local(head.begin(), head.end());
        if (local.compare(zip::local_header_fixed, entry.name.size(), entry.name) != 0)
            continue;
        KeptEntry kept_entry;
        kept_entry.entry = &entry;
        kept_entry.data_offset = entry.local_offset + length;
        // What the header and data leave of the span must be the descriptor: a span of 1086 with a
        // 70-byte header and 1000 data bytes leaves 16. Any other length is refused next, so stray
        // bytes between entries are not taken for one.
        kept_entry.descriptor_length = room - length - entry.compressed_size;
        if (!descriptor_fits(entry.flags, kept_entry.descriptor_length))
            continue;
        // The whole header is compared, times and extra field included, so a match shows that it
        // can be rebuilt from the central record without fetching it.
        if (local == zip::local_header_from_central(entry, false))
            kept_entry.header = KeptEntry::Header::FromCentral;
        else if (local == zip::local_header_from_central(entry, true))
            kept_entry.header = KeptEntry::Header::FromCentralZeroSizes;
        kept.entries.push_back(kept_entry);
    }
    return kept;
}

namespace {

class PlanBuilder {
  public:
    explicit PlanBuilder(PatchPlan& plan) : m_plan(plan) {}

    void fetch(std::uint64_t offset, std::uint64_t length) {
        add({offset, length, PlanPiece::Source::Fetch, 0, {}, std::nullopt});
    }
    void copy(std::uint64_t offset, std::uint64_t length, std::uint64_t from,
              std::optional<std::size_t> check) {
        add({offset, length, PlanPiece::Source::Copy, from, {}, check});
    }
    void known(std::uint64_t offset, std::string bytes) {
        // The length is taken before the string is moved into the piece.
        auto length = bytes.size();
        add({offset, length, PlanPiece::Source::Known, 0, std::move(bytes), std::nullopt});
    }

  private:
    // Empty pieces are dropped here, so callers may pass a zero gap or a missing descriptor
    // without testing for it.
    void add(PlanPiece piece) {
        if (piece.length > 0)
            m_plan.pieces.push_back(std::move(piece));
    }
    PatchPlan& m_plan;
};

// The pieces of one entry of the new archive that matches `old` by name, CRC-32, sizes,
// method and flags: its header known or fetched, its data and descriptor copied. Everything
// fetched when the kept archive's layout does not carry over.
void plan_matched_entry(PatchPlan& plan, PlanBuilder& pieces, const zip::ZipEntry& entry,
                        const KeptEntry& old) {
    const std::uint64_t start = entry.local_offset;
    const std::uint64_t span = entry.span_end - start;
    const std::uint64_t csize = entry.compressed_size;
    const std::uint64_t descriptor = old.descriptor_length;
    // Guards the unsigned subtraction below. The new header's length is inferred, not read: a span
    // of 1000 with 900 data bytes and a 16-byte descriptor leaves 84 for the header.
    if (span < csize + descriptor) {
        pieces.fetch(start, span);
        return;
    }
    const std::uint64_t header = span - csize - descriptor;
    std::optional<std::size_t> check;
    if (old.header != KeptEntry::Header::Own) {
        // The encoder writes its local headers from the central records: so it did this one.
        auto bytes = zip::local_header_from_central(
            entry, old.header == KeptEntry::Header::FromCentralZeroSizes);
        // A rebuilt header of another length would shift the data after it, so the entry is
        // fetched in full.
        if (bytes.size() != header) {
            pieces.fetch(start, span);
            return;
        }
        pieces.known(start, std::move(bytes));
    } else {
        // A header cannot be shorter than its fixed part and name; less room means the kept
        // descriptor length does not fit this entry.
        if (header < zip::local_header_fixed + entry.name.size()) {
            pieces.fetch(start, span);
            return;
        }
        pieces.fetch(start, header);
        // Both copies carry the index of this check, tying them to the fetched header that must
        // confirm where the data starts.
        check = plan.checks.size();
        plan.checks.push_back({start, header, &entry});
    }
    pieces.copy(start + header, csize, old.data_offset, check);
    pieces.copy(start + header + csize, descriptor, old.data_offset + csize, check);
}

// Pieces from `offset` on become the known bytes received already.
void overlay_known(PatchPlan& plan, std::uint64_t offset, const std::string& known) {
    std::vector<PlanPiece> kept;
    for (auto& piece : plan.pieces) {
        if (piece.end() <= offset) {
            kept.push_back(std::move(piece));
            continue;
        }
        // A piece straddling the offset keeps its front part: one covering 900 to 1100 with the
        // offset at 1000 is cut to 100 bytes. A copy's source offset still holds, since its start
        // does not move.
        if (piece.offset < offset) {
            PlanPiece head = piece;
            head.length = offset - piece.offset;
            if (head.source == PlanPiece::Source::Known)
                head.bytes.resize(static_cast<std::size_t>(head.length));
            kept.push_back(std::move(head));
        }
        break;
    }
    kept.push_back({offset, known.size(), PlanPiece::Source::Known, 0, known, std::nullopt});
    plan.pieces = std::move(kept);
}

// Bytes between two fetched pieces, when few, are fetched too: one range instead of two.
void fetch_small_gaps(PatchPlan& plan) {
    auto& pieces = plan.pieces;
    std::optional<std::size_t> last_fetch;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].source != PlanPiece::Source::Fetch)
            continue;
        // The gap runs from the end of the previous fetch. One ending at 5000 and one starting at
        // 5600 are 600 apart, within the limit of 1024, so the pieces between are fetched too; a
        // start at 6100 would leave them alone.
        if (last_fetch && pieces[i].offset - pieces[*last_fetch].end() <= merge_gap) {
            for (std::size_t k = *last_fetch + 1; k < i; ++k) {
                // Length and offset stay, so the pieces still cover the archive without holes. The
                // known bytes and the check go, as neither applies to a fetched piece.
                pieces[k].source = PlanPiece::Source::Fetch;
                pieces[k].bytes.clear();
                pieces[k].check.reset();
            }
        }
        last_fetch = i;
    }
}

} // namespace

PatchPlan plan_patch(const KeptLayout& kept, const zip::ZipDirectory& next,
                     std::uint64_t known_offset, const std::string& known) {
    // When several kept entries share a key, emplace keeps the first.
    std::map<MatchKey, const KeptEntry*> old_entries;
    for (const auto& entry : kept.entries)
        old_entries.emplace(key_of(*entry.entry), &entry);

    std::vector<const zip::ZipEntry*> order;
    for (const auto& entry : next.entries)
        order.push_back(&entry);
    // Directory order need not be file order, and the walk below needs ascending offsets for its
    // unsigned gap lengths.
    std::sort(order.begin(), order.end(), [](const zip::ZipEntry* a, const zip::ZipEntry* b) {
        return a->local_offset < b->local_offset;
    });

    PatchPlan plan;
    PlanBuilder pieces(plan);
    std::uint64_t at = 0;
    for (const auto* entry : order) {
        // Bytes between entries belong to no record, so they are fetched. This relies on spans
        // that do not overlap.
        pieces.fetch(at, entry->local_offset - at);
        auto old = old_entries.find(key_of(*entry));
        if (old == old_entries.end())
            pieces.fetch(entry->local_offset, entry->span_end - entry->local_offset);
        else
            plan_matched_entry(plan, pieces, *entry, *old->second);
        at = entry->span_end;
    }
    pieces.fetch(at, next.end.directory_offset - at);
    overlay_known(plan, known_offset, known);
    fetch_small_gaps(plan);

    std::vector<fetch::ByteRange> fetch;
    for (const auto& piece : plan.pieces) {
        if (piece.source == PlanPiece::Source::Fetch) {
            fetch.push_back({piece.offset, piece.length});
            plan.fetch_bytes += piece.length;
        } else if (piece.source == PlanPiece::Source::Copy) {
            plan.copy_bytes += piece.length;
        }
    }
    // A distance of 0 joins touching ranges alone; the wider gaps worth closing were already
    // turned into fetch pieces.
    plan.fetch = fetch::merge_close_ranges(std::move(fetch), 0);
    return plan;
}

bool header_as_predicted(const HeaderCheck& check, const std::string& bytes) {
    // The size test comes first, so the fixed fields read below lie inside the buffer.
    if (bytes.size() != check.length || bytes.size() < zip::local_header_fixed)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto& entry = *check.entry;
    return zip::le32(p) == zip::local_header_signature && zip::le16(p + 6) == entry.flags &&
           zip::le16(p + 8) == entry.method && zip::le16(p + 26) == entry.name.size() &&
           zip::local_header_fixed + zip::le16(p + 26) + zip::le16(p + 28) == check.length &&
           bytes.compare(zip::local_header_fixed, entry.name.size(), entry.name) == 0;
}

} // namespace lumbrin::patch
