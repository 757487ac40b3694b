#include "text/byte_text.hpp"

namespace lumbrin::text {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib << 10;
constexpr std::uint64_t gib = mib << 10;

// `bytes / unit` with exactly one decimal, rounded half up; integer arithmetic so no binary
// fraction tips a half the wrong way.
std::string one_decimal(std::uint64_t bytes, std::uint64_t unit) {
    std::uint64_t whole = bytes / unit;
    std::uint64_t scaled = bytes % unit * 10;
    std::uint64_t tenth = scaled / unit;
    if ((scaled % unit) * 2 >= unit)
        ++tenth;
    if (tenth == 10)
        ++whole, tenth = 0;
    return std::to_string(whole) + '.' + static_cast<char>('0' + tenth);
}

} // namespace

std::string format_bytes(std::uint64_t bytes) {
    if (bytes >= gib)
        return one_decimal(bytes, gib) + " GB";
    if (bytes >= mib)
        return one_decimal(bytes, mib) + " MB";
    return std::to_string((bytes + kib / 2) / kib) + " KB";
}

} // namespace lumbrin::text
