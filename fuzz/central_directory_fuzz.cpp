// A zip archive's central directory and local headers as the installer reads them beside the
// zip library, and the shape check that follows. The first two bytes are the entry count the
// library would report (little-endian), the rest is the archive file.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "zip/archive_shape.hpp"
#include "zip/central_directory.hpp"

namespace {

// One temporary file for every input: the reader takes a descriptor, as it does in the installer.
int archive_file() {
    static std::FILE* const file = std::tmpfile();
    if (file == nullptr)
        std::abort();
    return fileno(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::install;
    if (size < 2)
        return 0;
    const std::uint64_t entries = data[0] | (std::uint64_t{data[1]} << 8);
    const int fd = archive_file();
    const auto length = static_cast<ssize_t>(size - 2);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 2, size - 2, 0) != length)
        std::abort();

    auto directory = read_central_directory(fd, entries);
    if (!directory)
        return 0;
    // What the shape check relies on: one record per entry, and a directory inside the file.
    if (directory->records.size() != entries || directory->file_size != size - 2 ||
        directory->offset > directory->file_size)
        std::abort();
    if (check_archive_shape(*directory)) {
        for (const auto& record : directory->records) {
            if (record.local_offset >= directory->offset ||
                record.local != CentralRecord::Local::Matches ||
                record.data_offset < record.local_offset + 30 ||
                record.data_offset > directory->offset ||
                record.compressed_size > directory->offset - record.data_offset)
                std::abort();
        }
    }
    return 0;
}
