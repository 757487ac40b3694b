// What libc++ 16 has: passes both legs.
#include <algorithm>
#include <expected>
#include <string>
#include <vector>

std::expected<int, std::string> first_even(const std::vector<int>& values) {
    auto found = std::ranges::find_if(values, [](int value) { return value % 2 == 0; });
    if (found == values.end())
        return std::unexpected("none");
    return *found;
}
