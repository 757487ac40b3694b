// std::ranges::contains came with libc++ 19 (C++23): Xcode 15's libc++ 16 lacks it.
#include <algorithm>
#include <vector>

bool has_three(const std::vector<int>& values) {
    return std::ranges::contains(values, 3);
}
