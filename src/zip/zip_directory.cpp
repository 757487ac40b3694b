#include "zip/zip_directory.hpp"

#include <algorithm>
#include <numeric>

namespace lumbrin::zip {

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint64_t central_fixed = 46;

std::unexpected<std::string> refused(std::string_view why) {
    return std::unexpected("the archive's directory cannot be trusted: " + std::string(why));
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Fills the fields the record defers to its Zip64 extra field (all ones in the record), in the
// format's order; false when one that is needed is missing.
bool apply_zip64(ZipEntry& entry, bool size, bool compressed, bool offset) {
    if (!size && !compressed && !offset)
        return true;
    const auto* extra = reinterpret_cast<const unsigned char*>(entry.extra.data());
    std::size_t length = entry.extra.size();
    for (std::size_t at = 0; length - at >= 4;) {
        std::size_t id = le16(extra + at);
        std::size_t field = le16(extra + at + 2);
        if (length - at - 4 < field)
            return false;
        if (id == 0x0001) {
            const unsigned char* value = extra + at + 4;
            std::size_t left = field;
            auto take = [&](bool wanted, std::uint64_t& out) {
                if (!wanted)
                    return true;
                if (left < 8)
                    return false;
                out = le64(value);
                value += 8, left -= 8;
                return true;
            };
            return take(size, entry.size) && take(compressed, entry.compressed_size) &&
                   take(offset, entry.local_offset);
        }
        at += 4 + field;
    }
    return false;
}

} // namespace

std::expected<EndRecord, std::string> read_end_record(std::span<const unsigned char> tail,
                                                      std::uint64_t file_size, Zip64Reader& zip64) {
    if (tail.size() < 22 || tail.size() > file_size)
        return refused("the archive is too short");
    const std::uint64_t tail_offset = file_size - tail.size();
    // The last record whose comment ends exactly at the end of the file: a comment may hold
    // bytes that look like a record, but never one whose own comment fits as well.
    for (std::size_t pos = tail.size() - 22 + 1; pos-- > 0;) {
        const unsigned char* end = &tail[pos];
        if (le32(end) != end_signature || pos + 22 + le16(end + 20) != tail.size())
            continue;
        if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
            return refused("an archive of several disks");
        EndRecord record;
        record.entries = le16(end + 10);
        record.directory_size = le32(end + 12);
        record.directory_offset = le32(end + 16);
        record.end_offset = tail_offset + pos;
        bool deferred = record.entries == 0xFFFF || record.directory_size == 0xFFFFFFFF ||
                        record.directory_offset == 0xFFFFFFFF;
        bool has_locator = pos >= 20 && le32(end - 20) == zip64_locator_signature;
        if (has_locator) {
            const unsigned char* locator = end - 20;
            std::uint64_t at = le64(locator + 8);
            if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
                return refused("an archive of several disks");
            std::uint64_t locator_offset = tail_offset + pos - 20;
            if (at > locator_offset || locator_offset - at < zip64_end_record_length)
                return refused("the Zip64 end record lies outside the archive");
            auto bytes = zip64.read(at, zip64_end_record_length);
            if (!bytes)
                return std::unexpected(bytes.error());
            if (bytes->size() != zip64_end_record_length ||
                le32(bytes->data()) != zip64_end_signature)
                return refused("no Zip64 end record where the locator points");
            const unsigned char* z = bytes->data();
            if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32))
                return refused("an archive of several disks");
            // The record's own size counts what follows its first 12 bytes; anything past
            // the fixed part (an extensible data sector) must still end at the locator.
            if (at + 12 + le64(z + 4) != locator_offset)
                return refused("the Zip64 end record does not reach its locator");
            record.entries = le64(z + 32);
            record.directory_size = le64(z + 40);
            record.directory_offset = le64(z + 48);
            record.end_offset = at;
        } else if (deferred) {
            // Info-ZIP streaming with -fz may mark the directory's offset as deferred and
            // write no Zip64 record: the directory can then only end where the end record
            // begins, which is required of every archive below anyway.
            if (record.entries == 0xFFFF || record.directory_size == 0xFFFFFFFF ||
                record.directory_size > record.end_offset)
                return refused("the end record defers to a Zip64 record that is not there");
            record.directory_offset = record.end_offset - record.directory_size;
        }
        if (record.directory_offset > record.end_offset ||
            record.end_offset - record.directory_offset != record.directory_size)
            return refused("the directory does not end where the end record begins");
        if (record.directory_size > max_directory_length)
            return refused("the directory is larger than any build's");
        if (record.entries > record.directory_size / central_fixed)
            return refused("more entries than the directory can hold");
        return record;
    }
    return refused("no end record at the end of the archive");
}

std::expected<ZipDirectory, std::string> read_directory(std::span<const unsigned char> directory,
                                                        const EndRecord& end,
                                                        std::uint64_t file_size) {
    if (directory.size() != end.directory_size || end.end_offset > file_size)
        return refused("the directory's length differs from the end record's");
    ZipDirectory out{end, file_size, {}};
    out.entries.reserve(static_cast<std::size_t>(end.entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (directory.size() - at < central_fixed || le32(&directory[at]) != central_signature)
            return refused("a directory record is damaged");
        const unsigned char* head = &directory[at];
        std::size_t name_length = le16(head + 28);
        std::size_t extra_length = le16(head + 30);
        std::size_t record_length = central_fixed + name_length + extra_length + le16(head + 32);
        if (directory.size() - at < record_length)
            return refused("a directory record reaches past the directory");
        if (le16(head + 34) != 0)
            return refused("an archive of several disks");
        ZipEntry entry;
        entry.version_needed = le16(head + 6);
        entry.flags = le16(head + 8);
        entry.method = le16(head + 10);
        entry.time = le16(head + 12);
        entry.date = le16(head + 14);
        entry.crc = le32(head + 16);
        entry.stored_compressed_size = le32(head + 20);
        entry.stored_size = le32(head + 24);
        entry.compressed_size = entry.stored_compressed_size;
        entry.size = entry.stored_size;
        entry.local_offset = le32(head + 42);
        entry.name.assign(reinterpret_cast<const char*>(head + central_fixed), name_length);
        entry.extra.assign(reinterpret_cast<const char*>(head + central_fixed + name_length),
                           extra_length);
        if (!apply_zip64(entry, entry.size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                         entry.local_offset == 0xFFFFFFFF))
            return refused("a record defers to a Zip64 value it does not carry");
        out.entries.push_back(std::move(entry));
        at += record_length;
    }
    if (at != directory.size())
        return refused("the directory holds more than its entries");

    // In file order, every entry's least extent (local header, name, data) must lie before
    // the directory and end before the next entry begins.
    std::vector<std::size_t> order(out.entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return out.entries[a].local_offset < out.entries[b].local_offset;
    });
    const std::uint64_t data_end = end.directory_offset;
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto& entry = out.entries[order[k]];
        std::uint64_t next =
            k + 1 < order.size() ? out.entries[order[k + 1]].local_offset : data_end;
        if (entry.local_offset >= data_end || next > data_end)
            return refused("an entry lies outside the archive's data");
        std::uint64_t least = local_header_fixed + entry.name.size();
        if (next - entry.local_offset < least ||
            next - entry.local_offset - least < entry.compressed_size)
            return refused("two entries share bytes");
        entry.span_end = next;
    }
    return out;
}

std::string local_header_from_central(const ZipEntry& entry, bool zero_sizes) {
    std::string out;
    out.reserve(local_header_fixed + entry.name.size() + entry.extra.size());
    put32(out, local_header_signature);
    put16(out, entry.version_needed);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.time);
    put16(out, entry.date);
    put32(out, zero_sizes ? 0 : entry.crc);
    put32(out, zero_sizes ? 0 : entry.stored_compressed_size);
    put32(out, zero_sizes ? 0 : entry.stored_size);
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(entry.extra.size()));
    out += entry.name;
    out += entry.extra;
    return out;
}

} // namespace lumbrin::zip
