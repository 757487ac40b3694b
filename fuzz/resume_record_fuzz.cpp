// The side record a stopped download leaves beside its bytes, as any file in its place: only
// the launcher writes it, but anything may stand there when the next download reads it.
#include <cstdlib>

#include "fetch/staging.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::fetch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = parse_record(text);
    if (!record)
        return 0;
    // What goes back to the server in If-Range must be a header value as it stands.
    for (const std::string& validator : {record->etag, record->last_modified}) {
        for (unsigned char c : validator) {
            if (c < 0x20 || c > 0x7E)
                std::abort();
        }
    }
    if (size > max_record_bytes)
        std::abort();
    return 0;
}
