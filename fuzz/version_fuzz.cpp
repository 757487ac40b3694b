// Version texts as the gate and the update host send them: two per input, split at the first
// line feed.
#include <cstdlib>

#include "version/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::version;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view a = input.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? "" : input.substr(split + 1);
    if (parse(a).empty() || parse(b).empty())
        std::abort();
    // A strict order: never newer than itself, never both ways.
    if (is_newer(a, a) || (is_newer(a, b) && is_newer(b, a)))
        std::abort();
    return 0;
}
