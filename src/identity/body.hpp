// Compact JSON text of a request body, members in the order they were added.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumbrin::identity {

// Text that is not UTF-8 cannot travel in JSON; its bad bytes become U+FFFD rather than
// throwing out of a request.
inline std::string compact(const nlohmann::ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace lumbrin::identity
