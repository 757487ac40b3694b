// The gate's download grant, as any reply body to POST /download.
#include <cstdlib>

#include "gate/grant.hpp"
#include "json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto grant = gate::read_grant(text);
    // Only a JSON value the strict reader accepts can hold a grant.
    if (grant && !json::parse(text))
        std::abort();
    return 0;
}
