// The system notification a call of the page's earns when it ends while the player looks
// elsewhere: the texts are the call's descriptor's (lib/command_table.hpp), the decision is here
// so that both platforms' windows make it alike.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::shell {

struct Notice {
    // Names the notice to the system: a newer notice of the same call replaces the older one.
    std::string id;
    std::string title;
    // Empty when the title says it all.
    std::string body;

    bool operator==(const Notice&) const = default;
};

// Whether the launcher's window is the one the player works in.
enum class Front { Window, Elsewhere };

// The notice for the call `call` that ended with `result` (its JSON text, or its error's line),
// or none: none while the window is in
// front, for a call the player stopped, or for a call whose descriptor has no notice.
std::optional<Notice> notice_for(std::string_view call,
                                 const std::expected<std::string, std::string>& result,
                                 Front front);

} // namespace lumbrin::shell
