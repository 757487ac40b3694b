// Lenient comparison of version strings ("1.2.3", "v1.10", "1.2.3-beta"). It never fails:
// whatever cannot be read as a number counts as zero. The stricter rule for tags that may
// name a build directory is install::validate_tag.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumbrin::version {

// Every leading lower-case "v" dropped, then one unsigned 64-bit number per "."-separated
// piece (empty pieces included). A piece that is not an optional "+" followed by decimal
// digits fitting in 64 bits reads as 0. Never empty.
std::vector<std::uint64_t> parse(std::string_view text);

// Whether `candidate` is strictly greater than `baseline`: piece by piece, and where one list
// is a prefix of the other, the longer one is greater.
bool is_newer(std::string_view candidate, std::string_view baseline);

} // namespace lumbrin::version
