// The payload of the progress events: "update-progress" for every frame an update downloads,
// "verify-progress" and "repair-progress" as a build's files are checked or restored. The key
// "downloaded" is the page's and scripts' for all three, whatever is counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumbrin::lib {

// Bytes counted so far (of the archive written, or of the build's files checked or restored) and
// the total they count towards, if known.
struct ProgressEvent {
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;

    // {"downloaded":n,"total":n|null}, compact, in this order.
    std::string to_json() const;

    bool operator==(const ProgressEvent&) const = default;
};

} // namespace lumbrin::lib
