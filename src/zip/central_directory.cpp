/*
 * Scans the file's tail backwards for an end record, loads the directory it points to whole, then
 * checks each record against its local header. A candidate that fails a bounds, signature or count
 * test is passed over for an earlier one. A bad local header does not reject the directory; it is
 * noted in that record's local field. Records and names are filled in step, so one index fits
 * both.
 */
#include "zip/central_directory.hpp"

#include "zip/zip_directory.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrin::zip {

namespace {

// pread may return fewer bytes than asked, so the loop goes on until all have arrived. End of file
// counts as failure, and out may then be partly written.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Past this a directory is no build's: a few thousand entries take a few hundred KiB.
constexpr std::uint64_t max_directory_size = 256u << 20;

// The Zip64 extended information of a record: the 64-bit values of the fields that hold
// all ones in the record itself, in this order.
void apply_zip64_extra(const unsigned char* extra, std::size_t length, CentralRecord& record,
                       bool size_in_extra, bool compressed_in_extra, bool offset_in_extra) {
    // at never passes length, because a field that claims more than is left ends the walk, so the
    // unsigned subtraction cannot wrap.
    for (std::size_t at = 0; length - at >= 4;) {
        std::size_t id = le16(extra + at);
        std::size_t field = le16(extra + at + 2);
        if (length - at - 4 < field)
            return;
        if (id == 0x0001) {
            const unsigned char* value = extra + at + 4;
            std::size_t left = field;
            // Only wanted values take up room in the field. With size and local offset all ones
            // but compressed size not, the offset comes from bytes 8 to 15. A field too short
            // leaves the 32-bit value in place.
            auto take = [&](bool wanted, std::uint64_t& out) {
                if (!wanted || left < 8)
                    return;
                out = le64(value);
                value += 8, left -= 8;
            };
            take(size_in_extra, record.size);
            take(compressed_in_extra, record.compressed_size);
            take(offset_in_extra, record.local_offset);
            return;
        }
        at += 4 + field;
    }
}

// Reads every record of the central directory that starts at `offset`.
std::optional<std::vector<CentralRecord>> records_at(int fd, std::uint64_t offset,
                                                     std::uint64_t size, std::uint64_t file_size,
                                                     std::uint64_t entries,
                                                     std::vector<std::string>& names) {
    // offset is known to lie within the file before it is subtracted; offset + size could overflow
    // instead. The cap also bounds the allocation below.
    if (offset > file_size || size > file_size - offset || size > max_directory_size)
        return std::nullopt;
    std::vector<unsigned char> directory(size);
    if (!read_at(fd, offset, directory.data(), directory.size()))
        return std::nullopt;
    std::vector<CentralRecord> records;
    std::size_t at = 0;
    while (records.size() < entries) {
        if (directory.size() - at < 46 || le32(&directory[at]) != 0x02014b50)
            return std::nullopt;
        const unsigned char* head = &directory[at];
        std::size_t name_length = le16(head + 28);
        std::size_t extra_length = le16(head + 30);
        // The fixed part, then name, extra field and comment: lengths of 9, 28 and 0 make 83. The
        // whole record must be in memory before its name is touched.
        std::size_t record_length = 46 + name_length + extra_length + le16(head + 32);
        if (directory.size() - at < record_length)
            return std::nullopt;
        CentralRecord record;
        record.name_has_nul = std::memchr(head + 46, 0, name_length) != nullptr;
        record.method = le16(head + 10);
        record.crc32 = le32(head + 16);
        record.compressed_size = le32(head + 20);
        record.size = le32(head + 24);
        record.local_offset = le32(head + 42);
        // The three flags are computed from the 32-bit values before the call overwrites them.
        apply_zip64_extra(head + 46 + name_length, extra_length, record, record.size == 0xFFFFFFFF,
                          record.compressed_size == 0xFFFFFFFF, record.local_offset == 0xFFFFFFFF);
        records.push_back(record);
        names.emplace_back(reinterpret_cast<const char*>(head + 46), name_length);
        at += record_length;
    }
    return records;
}

// Reads the local header each record points at, bounded by the data area (everything before
// the directory): its fixed part, then its name, compared with the record's.
void read_local_headers(int fd, std::uint64_t data_end, std::vector<CentralRecord>& records,
                        const std::vector<std::string>& names) {
    constexpr std::size_t fixed_part = 30;
    std::array<unsigned char, fixed_part> head{};
    std::string name;
    for (std::size_t index = 0; index < records.size(); ++index) {
        auto& record = records[index];
        record.local = CentralRecord::Local::Outside;
        // Leaves Outside in place. With data_end 100 and a local offset of 71 only 29 bytes are
        // left, one short of a header.
        if (record.local_offset > data_end || data_end - record.local_offset < fixed_part)
            continue;
        if (!read_at(fd, record.local_offset, head.data(), head.size()) ||
            le32(head.data()) != 0x04034b50 || le16(&head[8]) != record.method) {
            record.local = CentralRecord::Local::Disagrees;
            continue;
        }
        std::uint64_t name_length = le16(&head[26]);
        std::uint64_t extra_length = le16(&head[28]);
        std::uint64_t data_offset = record.local_offset + fixed_part + name_length + extra_length;
        // Equal to data_end is allowed, since an entry without data may end there.
        if (data_offset > data_end)
            continue;
        name.resize(static_cast<std::size_t>(name_length));
        if (!read_at(fd, record.local_offset + fixed_part,
                     reinterpret_cast<unsigned char*>(name.data()), name.size()) ||
            name != names[index]) {
            record.local = CentralRecord::Local::Disagrees;
            continue;
        }
        record.local = CentralRecord::Local::Matches;
        record.data_offset = data_offset;
    }
}

} // namespace

std::optional<CentralDirectory> read_central_directory(int fd, std::uint64_t entries) {
    struct stat st {};
    // Under 22 bytes there is no room for an end record, and tail_size - 22 below would wrap.
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return std::nullopt;
    auto file_size = static_cast<std::uint64_t>(st.st_size);
    // Room for the longest comment an end record can carry, the record itself, and the Zip64
    // locator right before it.
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 65535 + 22 + 20));
    std::vector<unsigned char> tail(tail_size);
    std::uint64_t tail_offset = file_size - tail_size;
    if (!read_at(fd, tail_offset, tail.data(), tail.size()))
        return std::nullopt;
    // The decrement happens in the test, so the body first sees tail_size - 22 and last sees 0; a
    // 22-byte file gets one round, at 0.
    for (std::size_t pos = tail_size - 22 + 1; pos-- > 0;) {
        const unsigned char* end = &tail[pos];
        if (le32(end) != 0x06054b50)
            continue;
        std::uint64_t count = le16(end + 10);
        std::uint64_t size = le32(end + 12);
        std::uint64_t offset = le32(end + 16);
        // All ones in a field defers to the Zip64 record, whose place the locator gives. Without a
        // locator the values stand, so 65535 can be a real count.
        if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && pos >= 20 &&
            le32(end - 20) == 0x07064b50) {
            std::array<unsigned char, 56> record{};
            if (!read_at(fd, le64(end - 20 + 8), record.data(), record.size()) ||
                le32(record.data()) != 0x06064b50)
                continue;
            count = le64(&record[32]);
            size = le64(&record[40]);
            offset = le64(&record[48]);
        }
        if (count != entries)
            continue;
        // Fresh for each candidate, since records_at may have added names before it failed.
        std::vector<std::string> names;
        if (auto records = records_at(fd, offset, size, file_size, entries, names)) {
            read_local_headers(fd, offset, *records, names);
            return CentralDirectory{offset, file_size, std::move(*records)};
        }
    }
    return std::nullopt;
}

} // namespace lumbrin::zip
