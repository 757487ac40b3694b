// Bodies of the POST callback.
#include <cstdlib>

#include "loopback/loopback.hpp"

namespace {

// The seed value that parse_callback must find in the body; one fixed nonce lets an input that
// carries it get past the nonce check and reach the rest.
const std::string nonce = "0123456789abcdef0123456789abcdef";

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::loopback;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto payload = parse_callback(body, nonce);
    // An accepted payload must repeat the expected nonce and name a session, a player name and a
    // tag, none of them empty.
    if (payload && (payload->nonce != nonce || payload->session.empty() ||
                    payload->player.name.empty() || payload->player.tag.empty()))
        std::abort();
    return 0;
}
