/*
 * Builds the payload by hand; 5 bytes without a total give {"downloaded":5,"total":null}.
 */
#include "lib/progress_event.hpp"

namespace lumbrin::lib {

std::string ProgressEvent::to_json() const {
    std::string out = "{\"downloaded\":" + std::to_string(bytes) + ",\"total\":";
    out += total ? std::to_string(*total) : "null";
    out += '}';
    return out;
}

} // namespace lumbrin::lib
