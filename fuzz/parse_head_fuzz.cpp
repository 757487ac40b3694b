// Request heads as the listener sees them: any bytes (the listener checks UTF-8 first, but
// parse_head must stay sound without that).
#include <cstdlib>

#include "loopback/loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::loopback;
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_head(head);
    if (!parsed)
        return 0;
    // What every accepted head promises the reader of the body and the router.
    // (The path may be empty: "GET ?x HTTP/1.1" has a target but no path.)
    if (parsed->content_length > max_body_length || parsed->method.empty())
        std::abort();
    for (char c : parsed->method) {
        if (c >= 'a' && c <= 'z')
            std::abort();
    }
    if (parsed->path.find_first_of("?#") != std::string::npos ||
        parsed->query.find('#') != std::string::npos)
        std::abort();
    return 0;
}
