#include "zip/entry_mode.hpp"

namespace lumbrin::zip {

namespace {

constexpr std::uint8_t system_dos = 0;
constexpr std::uint8_t system_unix = 3;

constexpr std::uint32_t dos_read_only = 0x01;
constexpr std::uint32_t dos_directory = 0x10;

} // namespace

std::optional<std::uint32_t> mode_from_attributes(std::uint8_t system, std::uint32_t attributes) {
    if (attributes == 0)
        return std::nullopt;
    // An archive may give the owner any bits, but others only read and execute: no set-id or
    // sticky bit, nothing that lets another account change the game.
    if (auto unix_mode = attributes >> 16; unix_mode != 0)
        return unix_mode & 0755;
    // A Unix entry without mode bits carries no permissions at all; applying them would leave
    // a file nobody can read, so it keeps the bits it was created with.
    if (system == system_unix)
        return std::nullopt;
    if (system == system_dos) {
        std::uint32_t mode = (attributes & dos_directory) ? 0775 : 0664;
        if (attributes & dos_read_only)
            mode &= ~0222u;
        return mode;
    }
    return std::nullopt;
}

} // namespace lumbrin::zip
