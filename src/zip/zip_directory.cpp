#include "zip/zip_directory.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include <sys/stat.h>

#include "sys/positioned_io.hpp"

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

std::expected<std::vector<unsigned char>, std::string> FileBytes::read(std::uint64_t offset,
                                                                       std::uint64_t length) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    if (!sys::read_at(m_fd, offset, bytes.data(), bytes.size()))
        return std::unexpected(m_unreadable);
    return bytes;
}

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint64_t end_fixed = 22;
constexpr std::uint64_t zip64_locator_length = 20;
constexpr std::uint64_t central_fixed = 46;

// The two ways of reading (see the header).
enum class Reading { Exactly, AsZipLibrary };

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
// format's order, as far as the field carries them; false when one that is needed is missing.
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

// One end record at `pos` of `tail` (whose first byte is at `tail_offset`), its Zip64 record
// asked of `zip64` where it has one. Read as the zip library reads it, only the Zip64 record's
// signature is checked, and only when the classic record defers to it.
std::expected<EndRecord, std::string> end_record_at(std::span<const unsigned char> tail,
                                                    std::size_t pos, std::uint64_t tail_offset,
                                                    Zip64Reader& zip64, Reading reading) {
    const bool exactly = reading == Reading::Exactly;
    const unsigned char* end = &tail[pos];
    if (exactly && (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)))
        return refused("an archive of several disks");
    EndRecord record;
    record.entries = le16(end + 10);
    record.directory_size = le32(end + 12);
    record.directory_offset = le32(end + 16);
    record.end_offset = tail_offset + pos;
    bool deferred = record.entries == 0xFFFF || record.directory_size == 0xFFFFFFFF ||
                    record.directory_offset == 0xFFFFFFFF;
    bool has_locator =
        pos >= zip64_locator_length && le32(end - zip64_locator_length) == zip64_locator_signature;
    if (has_locator && (exactly || deferred)) {
        const unsigned char* locator = end - zip64_locator_length;
        std::uint64_t at = le64(locator + 8);
        if (exactly) {
            if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
                return refused("an archive of several disks");
            std::uint64_t locator_offset = tail_offset + pos - zip64_locator_length;
            if (at > locator_offset || locator_offset - at < zip64_end_record_length)
                return refused("the Zip64 end record lies outside the archive");
        }
        auto bytes = zip64.read(at, zip64_end_record_length);
        if (!bytes)
            return std::unexpected(bytes.error());
        if (bytes->size() != zip64_end_record_length || le32(bytes->data()) != zip64_end_signature)
            return refused("no Zip64 end record where the locator points");
        const unsigned char* z = bytes->data();
        if (exactly) {
            if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32))
                return refused("an archive of several disks");
            // The record's own size counts what follows its first 12 bytes; anything past
            // the fixed part (an extensible data sector) must still end at the locator.
            if (at + 12 + le64(z + 4) != tail_offset + pos - zip64_locator_length)
                return refused("the Zip64 end record does not reach its locator");
        }
        record.entries = le64(z + 32);
        record.directory_size = le64(z + 40);
        record.directory_offset = le64(z + 48);
        record.end_offset = at;
    } else if (deferred && exactly) {
        // Info-ZIP streaming with -fz may mark the directory's offset as deferred and
        // write no Zip64 record: the directory can then only end where the end record
        // begins, which is required of every archive below anyway.
        if (record.entries == 0xFFFF || record.directory_size == 0xFFFFFFFF ||
            record.directory_size > record.end_offset)
            return refused("the end record defers to a Zip64 record that is not there");
        record.directory_offset = record.end_offset - record.directory_size;
    }
    if (!exactly)
        return record;
    if (record.directory_offset > record.end_offset ||
        record.end_offset - record.directory_offset != record.directory_size)
        return refused("the directory does not end where the end record begins");
    if (record.directory_size > max_directory_length)
        return refused("the directory is larger than any build's");
    if (record.entries > record.directory_size / central_fixed)
        return refused("more entries than the directory can hold");
    return record;
}

// Reads the end record's `end.entries` records from `directory`. Read exactly, a record on
// another disk, one that lacks a Zip64 value it defers to, and bytes after the last record are
// refused too; as the zip library reads, the fields the record carries are taken as they are.
std::expected<std::vector<ZipEntry>, std::string>
records_of(std::span<const unsigned char> directory, const EndRecord& end, Reading reading) {
    const bool exactly = reading == Reading::Exactly;
    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(end.entries, directory.size() / central_fixed)));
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
        if (exactly && le16(head + 34) != 0)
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
                         entry.local_offset == 0xFFFFFFFF) &&
            exactly)
            return refused("a record defers to a Zip64 value it does not carry");
        entries.push_back(std::move(entry));
        at += record_length;
    }
    if (exactly && at != directory.size())
        return refused("the directory holds more than its entries");
    return entries;
}

// Reads the local header each entry points at, bounded by the data area (everything before
// the directory): its fixed part, then its name, compared with the entry's.
void read_local_headers(Zip64Reader& file, std::uint64_t data_end, std::vector<ZipEntry>& entries) {
    for (auto& entry : entries) {
        entry.local = ZipEntry::Local::Outside;
        if (entry.local_offset > data_end || data_end - entry.local_offset < local_header_fixed)
            continue;
        auto head = file.read(entry.local_offset, local_header_fixed);
        if (!head || le32(head->data()) != local_header_signature ||
            le16(&(*head)[8]) != entry.method) {
            entry.local = ZipEntry::Local::Disagrees;
            continue;
        }
        std::uint64_t name_length = le16(&(*head)[26]);
        std::uint64_t extra_length = le16(&(*head)[28]);
        std::uint64_t data_offset =
            entry.local_offset + local_header_fixed + name_length + extra_length;
        if (data_offset > data_end)
            continue;
        auto name = file.read(entry.local_offset + local_header_fixed, name_length);
        if (!name || std::string_view(reinterpret_cast<const char*>(name->data()), name->size()) !=
                         entry.name) {
            entry.local = ZipEntry::Local::Disagrees;
            continue;
        }
        entry.local = ZipEntry::Local::Matches;
        entry.data_offset = data_offset;
    }
}

} // namespace

std::expected<EndRecord, std::string> read_end_record(std::span<const unsigned char> tail,
                                                      std::uint64_t file_size, Zip64Reader& zip64) {
    if (tail.size() < end_fixed || tail.size() > file_size)
        return refused("the archive is too short");
    // The last record whose comment ends exactly at the end of the file: a comment may hold
    // bytes that look like a record, but never one whose own comment fits as well.
    for (std::size_t pos = tail.size() - end_fixed + 1; pos-- > 0;) {
        const unsigned char* end = &tail[pos];
        if (le32(end) == end_signature && pos + end_fixed + le16(end + 20) == tail.size())
            return end_record_at(tail, pos, file_size - tail.size(), zip64, Reading::Exactly);
    }
    return refused("no end record at the end of the archive");
}

std::expected<ZipDirectory, std::string> read_directory(std::span<const unsigned char> directory,
                                                        const EndRecord& end,
                                                        std::uint64_t file_size) {
    if (directory.size() != end.directory_size || end.end_offset > file_size)
        return refused("the directory's length differs from the end record's");
    auto entries = records_of(directory, end, Reading::Exactly);
    if (!entries)
        return std::unexpected(entries.error());
    ZipDirectory out{end, file_size, std::move(*entries)};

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

std::expected<ZipDirectory, std::string> read_directory(FileBytes& file, std::uint64_t size) {
    auto tail =
        file.read(size - std::min(size, end_search_length), std::min(size, end_search_length));
    if (!tail)
        return std::unexpected(tail.error());
    auto end = read_end_record(*tail, size, file);
    if (!end)
        return std::unexpected(end.error());
    auto bytes = file.read(end->directory_offset, end->directory_size);
    if (!bytes)
        return std::unexpected(bytes.error());
    return read_directory(*bytes, *end, size);
}

std::optional<ZipDirectory> read_central_directory(int fd, std::uint64_t entries) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(end_fixed))
        return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    FileBytes file(fd, {});
    const std::uint64_t tail_size = std::min(file_size, end_search_length);
    const std::uint64_t tail_offset = file_size - tail_size;
    auto tail = file.read(tail_offset, tail_size);
    if (!tail)
        return std::nullopt;
    for (std::size_t pos = tail->size() - end_fixed + 1; pos-- > 0;) {
        if (le32(&(*tail)[pos]) != end_signature)
            continue;
        auto end = end_record_at(*tail, pos, tail_offset, file, Reading::AsZipLibrary);
        if (!end || end->entries != entries)
            continue;
        if (end->directory_offset > file_size ||
            end->directory_size > file_size - end->directory_offset ||
            end->directory_size > max_opened_directory_length)
            continue;
        auto bytes = file.read(end->directory_offset, end->directory_size);
        if (!bytes)
            continue;
        auto records = records_of(*bytes, *end, Reading::AsZipLibrary);
        if (!records)
            continue;
        read_local_headers(file, end->directory_offset, *records);
        return ZipDirectory{*end, file_size, std::move(*records)};
    }
    return std::nullopt;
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
