// The zip format's CRC-32 written bit by bit, independent of the table-driven ones under test,
// and what a hostile file host does with it: bytes of its own choosing that keep a CRC-32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrin::test {

std::uint32_t crc32_of(std::string_view bytes);

// `prefix` followed by four bytes chosen so that the whole has the CRC-32 `target`.
std::string with_forced_crc32(std::string_view prefix, std::uint32_t target);

} // namespace lumbrin::test
