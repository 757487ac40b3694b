// A zip archive's end records and central directory through the one reader, both ways it
// reads: as the installer reads a file beside the zip library (then the shape check that
// follows), and exactly, as the patch reads a kept or served archive. The first two bytes are
// the entry count the library would report (little-endian), the rest is the archive file.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "zip/archive_shape.hpp"
#include "zip/zip_directory.hpp"

namespace {

// One temporary file for every input: the reader takes a descriptor, as it does in the installer.
int archive_file() {
    static std::FILE* const file = std::tmpfile();
    if (file == nullptr)
        std::abort();
    return fileno(file);
}

// What the patch relies on of an archive read exactly: the directory right before the end
// records, every entry's local header, name and data inside the data area, in file order
// without overlapping.
void check_exact(const lumbrin::zip::ZipDirectory& directory, std::uint64_t file_size) {
    const auto& end = directory.end;
    if (directory.entries.size() != end.entries || end.end_offset > file_size ||
        end.directory_offset + end.directory_size != end.end_offset)
        std::abort();
    for (const auto& entry : directory.entries) {
        if (entry.local_offset >= end.directory_offset || entry.span_end > end.directory_offset ||
            entry.span_end < entry.local_offset + 30 + entry.name.size() ||
            entry.span_end - entry.local_offset - 30 - entry.name.size() < entry.compressed_size)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::zip;
    if (size < 2)
        return 0;
    const std::uint64_t entries = data[0] | (std::uint64_t{data[1]} << 8);
    const int fd = archive_file();
    const auto length = static_cast<ssize_t>(size - 2);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 2, size - 2, 0) != length)
        std::abort();

    FileBytes file(fd, "unreadable");
    if (auto exact = read_directory(file, size - 2))
        check_exact(*exact, size - 2);

    auto directory = read_central_directory(fd, entries);
    if (!directory)
        return 0;
    // What the shape check relies on: one entry per counted one, and a directory inside the file.
    if (directory->entries.size() != entries || directory->file_size != size - 2 ||
        directory->end.directory_offset > directory->file_size)
        std::abort();
    if (check_archive_shape(*directory)) {
        for (const auto& entry : directory->entries) {
            if (entry.local_offset >= directory->end.directory_offset ||
                entry.local != ZipEntry::Local::Matches ||
                entry.data_offset < entry.local_offset + 30 ||
                entry.data_offset > directory->end.directory_offset ||
                entry.compressed_size > directory->end.directory_offset - entry.data_offset)
                std::abort();
        }
    }
    return 0;
}
