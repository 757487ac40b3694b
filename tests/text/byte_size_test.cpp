// Sizes as players type them for a speed limit, in the progress figures' powers of 1024.
#include "text/byte_text.hpp"

#include <gtest/gtest.h>

namespace lumbrin::text {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;

TEST(ByteSize, ReadsWhatPlayersType) {
    const struct {
        const char* typed;
        std::uint64_t bytes;
    } cases[] = {
        {"500K", 500 * kib},
        {"5M", 5 * mib},
        {"1.5M", 3 * mib / 2},
        {"2G", 2 * gib},
        {"0.5G", gib / 2},
        {".5M", mib / 2},
        {"5m", 5 * mib}, // either case
        {"500k", 500 * kib},
        {"5MB", 5 * mib}, // a unit written out
        {"5MiB", 5 * mib},
        {"5mib", 5 * mib},
        {"5 M", 5 * mib}, // blanks between and around
        {"  1.5M\t", 3 * mib / 2},
        {"65536", 65536}, // a plain number counts bytes, as curl's --limit-rate
        {"100B", 100},
        {"0", 0},             // zero is a size; the limit decides what it means
        {"1.0000001K", 1024}, // fractions of a byte round to the nearest byte
        {"0.0005K", 1},
        {"0.0004K", 0},
        {"007M", 7 * mib},
        {"8589934591G", 8589934591 * gib},               // 2^63 - 2^30
        {"9223372036854775807", 9223372036854775807ull}, // the largest
    };
    for (const auto& c : cases) {
        auto parsed = parse_byte_size(c.typed);
        ASSERT_TRUE(parsed.has_value()) << c.typed << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.bytes) << c.typed;
    }
}

TEST(ByteSize, RefusesWhatIsNoSizeWithALineNamingIt) {
    const struct {
        const char* typed;
        const char* line;
    } cases[] = {
        {"", "not a size: \"\" (write it as 500K, 5M or 1.5M)"},
        {"M", "not a size: \"M\" (write it as 500K, 5M or 1.5M)"},
        {"5X", "not a size: \"5X\" (write it as 500K, 5M or 1.5M)"},
        {"-5M", "not a size: \"-5M\" (write it as 500K, 5M or 1.5M)"},
        {"5.M", "not a size: \"5.M\" (write it as 500K, 5M or 1.5M)"},
        {"1.2.3M", "not a size: \"1.2.3M\" (write it as 500K, 5M or 1.5M)"},
        {"5 M B", "not a size: \"5 M B\" (write it as 500K, 5M or 1.5M)"},
        {"5MM", "not a size: \"5MM\" (write it as 500K, 5M or 1.5M)"},
        {"5T", "not a size: \"5T\" (write it as 500K, 5M or 1.5M)"},
        {"1e6", "not a size: \"1e6\" (write it as 500K, 5M or 1.5M)"},
        {"0x10", "not a size: \"0x10\" (write it as 500K, 5M or 1.5M)"},
        {"off", "not a size: \"off\" (write it as 500K, 5M or 1.5M)"},
        {"9223372036854775808", "\"9223372036854775808\" is too large"},
        {"8589934592G", "\"8589934592G\" is too large"},
        {"99999999999999999999", "\"99999999999999999999\" is too large"},
        // More decimals than any byte count needs.
        {"1.0000000001M", "not a size: \"1.0000000001M\" (write it as 500K, 5M or 1.5M)"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_byte_size(c.typed);
        ASSERT_FALSE(parsed.has_value()) << c.typed << " read as " << *parsed;
        EXPECT_EQ(parsed.error(), c.line) << c.typed;
    }
}

} // namespace
} // namespace lumbrin::text
