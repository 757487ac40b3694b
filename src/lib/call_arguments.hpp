// The arguments a command declares, and a call's argument object read once against them. The
// object is JSON ({"code":"…"}) from the page, `invoke` and the bridge alike; members no
// command declares are ignored. Each refusal is one line of the router's own, given before the
// command runs.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumbrin::lib {

enum class ArgumentType {
    // A JSON string.
    Text,
    // A JSON integer between the descriptor's bounds.
    Integer,
    // A JSON string that is exactly one of the descriptor's choices.
    Choice,
    // Bytes per second: a JSON integer between the descriptor's bounds, or null for no limit.
    // The command line for people writes it as a size ("500K", "5M", "1.5M") or "off".
    ByteRate,
};

enum class Presence { Required, Optional };

struct ArgumentDescriptor {
    std::string_view key = {};
    ArgumentType type = ArgumentType::Text;
    Presence presence = Presence::Required;
    // An Integer's bounds, both allowed.
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // A Choice's texts, in the order a refusal lists them.
    std::span<const std::string_view> choices = {};
    // For an optional argument: the command line for people takes it as this option followed
    // by its word ("--limit-rate 2M") instead of in its place.
    std::string_view option = {};
};

class CallArguments {
  public:
    // Reads `args_json` (an empty text counts as "{}") for the command `command`. Refused with
    // "invalid arguments for command <command>: …" when it is not a JSON object, "command
    // <command> is missing its "<key>" argument" for a required one left out, and "command
    // <command> expects "<key>" as …, not …" for a value of another type or out of its range.
    static std::expected<CallArguments, std::string>
    read(std::string_view command, std::span<const ArgumentDescriptor> declared,
         std::string_view args_json);

    // A declared argument's value: nothing (an empty text) for an optional one left out. A key
    // the command did not declare, or declared with another type, is a fault of the caller.
    std::string_view text(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // One of the descriptor's own choices (static text), or empty when left out.
    std::string_view choice(std::string_view key) const;
    // A ByteRate's bytes per second: nothing for null, or when left out (which `has` tells).
    std::optional<std::uint64_t> rate(std::string_view key) const;
    bool has(std::string_view key) const;

  private:
    // A ByteRate's null is the monostate.
    using Value = std::variant<std::string, std::int64_t, std::string_view, std::monostate>;
    struct Member {
        std::string_view key;
        Value value;
    };
    const Value* find(std::string_view key) const;
    template<typename T> const T* find_as(std::string_view key) const;

    std::vector<Member> m_members;
};

} // namespace lumbrin::lib
