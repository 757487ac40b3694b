// Reference archives for transfer benchmarks: bytes no compression along the way could shrink.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumbrin::bench {

// Writes `size` incompressible-looking bytes from a cheap generator to `path`, the same bytes
// for the same size on every run; false when the file cannot be written.
bool write_reference_bytes(const std::filesystem::path& path, std::uint64_t size);

} // namespace lumbrin::bench
