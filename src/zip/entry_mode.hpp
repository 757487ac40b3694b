// The permission bits an unpacked file gets from its entry's external attributes, following
// the zip format's conventions for the system that made the entry.
#pragma once

#include <cstdint>
#include <optional>

namespace lumbrin::zip {

// Nothing: leave the file as created. Attributes of zero say nothing; non-zero upper 16 bits
// are a Unix mode, of which the owner's bits and read and execute for group and others are
// kept (no set-id, sticky or group and world write bits); an MS-DOS entry gets 0664 (0775 for a
// directory), without write bits when marked read-only; other systems say nothing.
std::optional<std::uint32_t> mode_from_attributes(std::uint8_t system, std::uint32_t attributes);

} // namespace lumbrin::zip
