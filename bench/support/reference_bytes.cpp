/*
 * Streams a xorshift sequence to a file through one reused block, so memory use stays flat
 * whatever the size.
 */
#include "support/reference_bytes.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

namespace lumbrin::bench {

bool write_reference_bytes(const std::filesystem::path& path, std::uint64_t size) {
    // Written in 1 MiB pieces.
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    // Must not be zero, or the shifts and xors would yield only zeros; it carries over between
    // blocks.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last piece may be shorter: 1.5 MiB goes out as 1 MiB, then 512 KiB.
        auto n =
            static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += static_cast<std::uint64_t>(n);
    }
    return static_cast<bool>(out);
}

} // namespace lumbrin::bench
