/*
 * Writes a synthetic game installation of roughly `total` bytes: one executable, many small files
 * taking about an eighth of the size, and four large packs sharing the rest. A single generator
 * seeded with `total` passes through every writer in turn, so the same total gives the same tree,
 * and changing the order of the writes changes the contents of all later files. A file that cannot
 * be opened ends the whole program.
 */
#include "support/game_tree.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumbrin::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// splitmix64: fast, and its output does not compress.
struct Random {
    std::uint64_t state;
    // The state only steps by an odd constant, wrapping at 64 bits, so it takes every value once
    // before repeating. The mixing works on a copy.
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Text-like bytes (words from a small vocabulary) that deflate to roughly a quarter.
void fill_compressible(Random& random, std::string& out, std::size_t size) {
    static const char* words[] = {"mesh",  "vertex", "shader", "texture", "lumbrin", "tile",
                                  "sound", "level",  "quest",  "npc",     "spawn",   "0.25",
                                  "true",  "false",  "color",  "=",       "{",       "}\n"};
    out.clear();
    while (out.size() < size) {
        auto r = random.next();
        out += words[r % std::size(words)];
        // The separator comes from higher bits than the low ones that weigh most in the word
        // choice; about one in five is a line break.
        out += (r >> 8) % 5 == 0 ? '\n' : ' ';
    }
    // The last word may overshoot, so the text is cut to the exact size.
    out.resize(size);
}

void fill_incompressible(Random& random, std::string& out, std::size_t size) {
    out.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        auto r = random.next();
        // The last step copies only what is left: a size of 20 takes 8, 8 and 4 bytes.
        std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, size - i));
    }
}

// `incompressible` is the share of random chunks, from 0.0 for none to 1.0 for all.
void write_blob(const fs::path& path, Random& random, std::uint64_t size, double incompressible) {
    fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string chunk;
    for (std::uint64_t written = 0; written < size;) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, mib));
        // Large files mix the two kinds chunk by chunk, as packed game assets do.
        if (static_cast<double>(random.next() % 1000) < incompressible * 1000)
            fill_incompressible(random, chunk, n);
        else
            fill_compressible(random, chunk, n);
        std::fwrite(chunk.data(), 1, n, file);
        written += n;
    }
    std::fclose(file);
}

} // namespace

void make_game_tree(const fs::path& root, std::uint64_t total) {
    Random random{total};
    std::uint64_t small_budget = total / 8;
    std::uint64_t used = 0;
    int index = 0;
    auto contents = root / "Lumbrin.app/Contents";
    // This is 24/1024 of the total, so 24 MiB for 1 GiB; the extra byte keeps the file from being
    // empty.
    write_blob(contents / "MacOS/Lumbrin", random, 24 * mib * total / (1024 * mib) + 1, 1.0);
    fs::permissions(contents / "MacOS/Lumbrin", fs::perms(0755));
    while (used < small_budget) {
        // Sizes run from 512 to 66047 bytes, so the loop passes its budget by less than one such
        // file.
        std::uint64_t size = 512 + random.next() % (64 * 1024);
        bool text = index % 2 == 0;
        // 37 and 11 share no factor, so the files spread over up to 407 directories; index 40
        // lands in group3/set7.
        auto dir = contents / "Resources" / ("group" + std::to_string(index % 37)) /
                   ("set" + std::to_string(index % 11));
        write_blob(dir / ("asset" + std::to_string(index) + (text ? ".cfg" : ".ktx")), random, size,
                   text ? 0.0 : 1.0);
        used += size;
        ++index;
    }
    // For 1 GiB about 872 MiB remain, or some 218 MiB a pack.
    std::uint64_t large = total - used - 24 * mib * total / (1024 * mib);
    for (int i = 0; i < 4; ++i)
        write_blob(contents / "Resources/packs" / ("pack" + std::to_string(i) + ".pak"), random,
                   large / 4, 0.62);
}

} // namespace lumbrin::bench
