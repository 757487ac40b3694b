#include "install/central_directory.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrin::install {

namespace {

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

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

// Reads the stored names' bytes straight from the central directory that starts at `offset`:
// true per entry whose name holds a NUL.
std::optional<std::vector<bool>> nul_names_at(int fd, std::uint64_t offset, std::uint64_t size,
                                              std::uint64_t file_size, std::uint64_t entries) {
    if (offset > file_size || size > file_size - offset)
        return std::nullopt;
    std::vector<unsigned char> directory(size);
    if (!read_at(fd, offset, directory.data(), directory.size()))
        return std::nullopt;
    std::vector<bool> nul;
    std::size_t at = 0;
    while (nul.size() < entries) {
        if (directory.size() - at < 46 || le32(&directory[at]) != 0x02014b50)
            return std::nullopt;
        std::size_t name_length = le16(&directory[at + 28]);
        std::size_t record =
            46 + name_length + le16(&directory[at + 30]) + le16(&directory[at + 32]);
        if (directory.size() - at < record)
            return std::nullopt;
        nul.push_back(std::memchr(&directory[at + 46], 0, name_length) != nullptr);
        at += record;
    }
    return nul;
}

} // namespace

std::vector<bool> names_with_nul(int fd, std::uint64_t entries) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return {};
    auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 65535 + 22 + 20));
    std::vector<unsigned char> tail(tail_size);
    std::uint64_t tail_offset = file_size - tail_size;
    if (!read_at(fd, tail_offset, tail.data(), tail.size()))
        return {};
    for (std::size_t pos = tail_size - 22 + 1; pos-- > 0;) {
        const unsigned char* end = &tail[pos];
        if (le32(end) != 0x06054b50)
            continue;
        std::uint64_t count = le16(end + 10);
        std::uint64_t size = le32(end + 12);
        std::uint64_t offset = le32(end + 16);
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
        if (auto nul = nul_names_at(fd, offset, size, file_size, entries))
            return *nul;
    }
    return {};
}

} // namespace lumbrin::install
