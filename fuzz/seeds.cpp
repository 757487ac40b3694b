// Seeds for the readers of the launcher's own records, made by the launcher's own writers, so
// that they follow the formats as those change: fuzz_seeds <folder> writes
// <folder>/<target>/<name> for each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "install/build_index.hpp"
#include "patch/kept_archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumbrin::install;

const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Builds one index entry whose offsets and sizes follow from its position and path, so that the
// fields agree with each other. Entry 1, with its 31-character path, gets local_offset 100 and
// data_offset 100 + 30 + 31 = 161; its 812 bytes give a compressed size of 406.
IndexEntry entry(std::string path, std::uint64_t size, std::optional<std::uint32_t> mode,
                 std::uint64_t central_index) {
    IndexEntry file;
    file.path = std::move(path);
    file.size = size;
    file.crc32 = 0x1c291ca3;
    file.mode = mode;
    file.central_index = central_index;
    file.local_offset = central_index * 100;
    // The length is read from file.path because the parameter has been moved from by now.
    file.data_offset = file.local_offset + 30 + file.path.size();
    file.compressed_size = size / 2;
    file.method = size > 0 ? 8 : 0;
    return file;
}

// One index with nothing but a version set, and one whose files cover a mode given and left out, a
// size of zero and the largest 64-bit size.
std::vector<std::pair<std::string, std::string>> index_seeds() {
    BuildIndex empty;
    empty.version = "1.0.0";

    BuildIndex build;
    build.version = "v2.4.1";
    build.archive_sha256 = digest;
    build.archive_size = 5242995;
    build.files = {
        entry("Lumbrin.app/Contents/MacOS/Lumbrin", 4096, 0755, 0),
        entry("Lumbrin.app/Contents/Info.plist", 812, std::nullopt, 1),
        // Names holding the separators and the escape itself.
        entry("data/100% tab\there.txt", 0, 0644, 2),
        entry("data/line\nfeed", 18446744073709551615u, 04777, 3),
    };
    return {{"empty", render_index(empty)}, {"build", render_index(build)}};
}

std::vector<std::pair<std::string, std::string>> kept_seeds() {
    return {
        {"kept", lumbrin::patch::render_kept_record({{}, "1.0.0", digest, 5242995})},
        {"largest",
         lumbrin::patch::render_kept_record({{}, "v10.2", digest, 18446744073709551615u})},
    };
}

// Stops at the first failure and leaves the files written before it. A folder that already exists
// is no error, so a second run overwrites the seeds in place.
bool write_all(const fs::path& folder,
               const std::vector<std::pair<std::string, std::string>>& seeds) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return false;
    for (const auto& [name, text] : seeds) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << text;
        // Writes are buffered, so a full disk may show only at the flush; it also reports a file
        // that could not be opened, as the stream is then already in a failed state.
        if (!out.flush())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path folder = argv[1];
    if (!write_all(folder / "build_index", index_seeds()) ||
        !write_all(folder / "kept_record", kept_seeds())) {
        std::fprintf(stderr, "fuzz_seeds: cannot write the seeds in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
