// The payload of "update-progress", which the update command sends the page for every frame it
// downloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumbrin::lib {

// Bytes written so far and the announced length, if any.
struct ProgressEvent {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;

    // {"downloaded":n,"total":n|null}, compact, in this order.
    std::string to_json() const;

    bool operator==(const ProgressEvent&) const = default;
};

} // namespace lumbrin::lib
