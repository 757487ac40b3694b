#include "support/crc32.hpp"

#include <array>
#include <cstdlib>

namespace lumbrin::test {

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string with_forced_crc32(std::string_view prefix, std::uint32_t target) {
    auto with_tail = [&](std::uint32_t tail) {
        std::string bytes(prefix);
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((tail >> shift) & 0xFF);
        return bytes;
    };
    // The CRC is affine in its input: each bit of the tail flips a fixed set of the CRC's bits,
    // so the tail is the solution of 32 equations over GF(2), found by elimination.
    const std::uint32_t base = crc32_of(with_tail(0));
    std::array<std::uint32_t, 32> pivot{}, made_of{};
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t effect = crc32_of(with_tail(1u << bit)) ^ base;
        std::uint32_t tail = 1u << bit;
        for (int high = 31; high >= 0 && effect != 0; --high) {
            if (!((effect >> high) & 1u))
                continue;
            if (pivot[high] == 0) {
                pivot[high] = effect;
                made_of[high] = tail;
                break;
            }
            effect ^= pivot[high];
            tail ^= made_of[high];
        }
    }
    std::uint32_t wanted = target ^ base, tail = 0;
    for (int high = 31; high >= 0; --high) {
        if (!((wanted >> high) & 1u))
            continue;
        // The 32 effects of a CRC-32 are independent: every target can be reached.
        if (pivot[high] == 0)
            std::abort();
        wanted ^= pivot[high];
        tail ^= made_of[high];
    }
    return with_tail(tail);
}

} // namespace lumbrin::test
