#include "version/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumbrin::version {
namespace {

using Pieces = std::vector<std::uint64_t>;

TEST(VersionParse, ReadsPiecesLeniently) {
    struct Case {
        std::string_view text;
        Pieces pieces;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"vv1.2", {1, 2}},
        {"V2.0", {0, 0}},
        {"", {0}},
        {"abc", {0}},
        {"1..2", {1, 0, 2}},
        {"1.2.", {1, 2, 0}},
        {".", {0, 0}},
        {"+1.2", {1, 2}},
        {"-1", {0}},
        {"+", {0}},
        {"++1", {0}},
        {"-", {0}},
        {"007", {7}},
        {" 1.2", {0, 2}},
        {"1.2.3-beta", {1, 2, 0}},
        {"3+build", {0}},
        {"18446744073709551615", {18446744073709551615ull}},
        {"18446744073709551616", {0}},
        {"99999999999999999999", {0}},
        {"1.v2", {1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.pieces) << '"' << c.text << '"';
}

TEST(VersionIsNewer, ComparesNumericallyAndLongerWinsOnPrefix) {
    struct Case {
        std::string_view candidate;
        std::string_view baseline;
        bool newer;
    } cases[] = {
        {"v1.2.3", "1.2.3", false},
        {"1.2.3", "v1.2.3", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},
        {"1.2.3-beta", "1.2", true},
        {"1.2.3-beta", "1.2.1", false},
        {"V2.0", "1.0", false},
        {"", "abc", false},
        {"abc", "", false},
        {"1..2", "1.0.3", false},
        {"2", "1.9.9", true},
        {"0.3.2", "0.3.1", true},
        {"18446744073709551615", "18446744073709551614", true},
        {"18446744073709551616", "1", false},
        {"1.2.3", "1.2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.baseline), c.newer)
            << '"' << c.candidate << "\" vs \"" << c.baseline << '"';
}

} // namespace
} // namespace lumbrin::version
