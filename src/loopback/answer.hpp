// What the listener answers to one complete request, and whether that request ends the wait.
// Internal to the module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "loopback/loopback.hpp"
#include "loopback/request_reader.hpp"

namespace lumbrin::loopback {

struct Answer {
    std::string response;
    std::optional<CallbackDelivery> delivery;
};

// Only GET, POST and OPTIONS on "/callback" are served; everything else is not found.
Answer choose_answer(const Request& request, std::string_view nonce,
                     std::string_view allowed_origin);

} // namespace lumbrin::loopback
