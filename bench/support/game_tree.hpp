// A game-like tree of files for the benchmarks that need a realistic build archive.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumbrin::bench {

// About `total` bytes: a bundle with thousands of small files (scripts, configs, small
// textures) and a few large packs; about 60 % of all bytes incompressible. The same `total`
// always gives the same tree.
void make_game_tree(const std::filesystem::path& root, std::uint64_t total);

} // namespace lumbrin::bench
