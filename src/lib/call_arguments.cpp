/*
 * Checks a call's JSON arguments against the command's declared list and keeps the accepted values
 * in typed form. CallArguments::read parses the text, walks the descriptors and stops at the first
 * refusal, so a command sees either a full set of checked values or one error line. Accepted
 * values go into m_members as variants, and the typed getters look them up there by key. Keys and
 * choices are stored as views of the descriptors' text, which must therefore outlive the
 * CallArguments.
 */
#include "lib/call_arguments.hpp"

#include <algorithm>
#include <cassert>

#include "json/json.hpp"

namespace lumbrin::lib {

namespace {

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// "one of "archive", "gate""
std::string choice_list(std::span<const std::string_view> choices) {
    std::string list = "one of ";
    for (std::size_t i = 0; i < choices.size(); ++i)
        list += (i == 0 ? "" : ", ") + in_quotes(choices[i]);
    return list;
}

// What a refusal says the argument should have been.
std::string expectation(const ArgumentDescriptor& argument) {
    switch (argument.type) {
    case ArgumentType::Text:
        return "a string";
    case ArgumentType::Integer:
        return "an integer from " + std::to_string(argument.min) + " to " +
               std::to_string(argument.max);
    case ArgumentType::Choice:
        return choice_list(argument.choices);
    case ArgumentType::ByteRate:
        return "an integer from " + std::to_string(argument.min) + " to " +
               std::to_string(argument.max) + " or null";
    }
    return "a string";
}

std::optional<std::int64_t> in_bounds(const json::Value& value,
                                      const ArgumentDescriptor& argument) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        auto wide = value.get<std::uint64_t>();
        // The unsigned form is tested before narrowing: 18446744073709551615 cast to a signed
        // 64-bit number would become -1 and could then pass the bounds.
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        number = static_cast<std::int64_t>(wide);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (number < argument.min || number > argument.max)
        return std::nullopt;
    return number;
}

} // namespace

std::expected<CallArguments, std::string>
CallArguments::read(std::string_view command, std::span<const ArgumentDescriptor> declared,
                    std::string_view args_json) {
    const std::string name(command);
    auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
    if (!args)
        return std::unexpected("invalid arguments for command " + name + ": " +
                               args.error().text());
    if (!args->is_object())
        return std::unexpected("invalid arguments for command " + name +
                               ": expected a JSON object, got " +
                               std::string(json::type_name(*args)));

    CallArguments read;
    // Going through the descriptors, not the object's members, is what ignores undeclared members.
    // It also means that with several bad arguments the first declared one is reported.
    for (const auto& argument : declared) {
        auto key = std::string(argument.key);
        auto member = args->find(key);
        // A member that is present but null is not missing: it goes on to the type check, so even
        // an optional Text given as null is refused.
        if (member == args->end()) {
            if (argument.presence == Presence::Optional)
                continue;
            return std::unexpected("command " + name + " is missing its " + in_quotes(key) +
                                   " argument");
        }
        // The value itself is named only where it is a number or a text the command might
        // have taken: a wrong type is named by its type.
        auto refused = [&](std::string what) {
            return std::unexpected("command " + name + " expects " + in_quotes(key) + " as " +
                                   expectation(argument) + ", not " + what);
        };
        switch (argument.type) {
        case ArgumentType::Text:
            if (!member->is_string())
                return refused(std::string(json::type_name(*member)));
            read.m_members.push_back({argument.key, member->get<std::string>()});
            break;
        case ArgumentType::ByteRate:
            if (member->is_null()) {
                // Storing the null keeps "no limit" apart from an argument left out: has answers
                // true for it while rate gives nothing.
                read.m_members.push_back({argument.key, std::monostate{}});
                break;
            }
            // Anything but null must pass the same type and bounds checks as an Integer.
            [[fallthrough]];
        case ArgumentType::Integer: {
            // A number written with a fraction, such as 1.5, is refused by its type here and is
            // not rounded.
            if (!member->is_number_integer())
                return refused(std::string(json::type_name(*member)));
            auto number = in_bounds(*member, argument);
            if (!number)
                return refused(member->dump());
            read.m_members.push_back({argument.key, *number});
            break;
        }
        case ArgumentType::Choice: {
            if (!member->is_string())
                return refused(std::string(json::type_name(*member)));
            const auto& given = member->get_ref<const std::string&>();
            auto found = std::find(argument.choices.begin(), argument.choices.end(), given);
            if (found == argument.choices.end())
                return refused(member->dump());
            // Stores the descriptor's own text and not a view of `given`, which belongs to the
            // parsed object and would dangle once this function returns.
            read.m_members.push_back({argument.key, *found});
            break;
        }
        }
    }
    return read;
}

// The pointer leads into m_members and holds as long as this object is neither changed nor
// destroyed. Null means the argument was left out.
const CallArguments::Value* CallArguments::find(std::string_view key) const {
    for (const auto& member : m_members) {
        if (member.key == key)
            return &member.value;
    }
    return nullptr;
}

template<typename T> const T* CallArguments::find_as(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr)
        return nullptr;
    // A key read as the wrong type stops here in builds with assertions. Without them std::get
    // throws instead of reading the wrong alternative.
    assert(std::holds_alternative<T>(*value));
    return &std::get<T>(*value);
}

// The view refers to the string stored in this object. An empty string that was given looks the
// same as an argument left out, and has tells them apart.
std::string_view CallArguments::text(std::string_view key) const {
    const auto* value = find_as<std::string>(key);
    return value ? std::string_view(*value) : std::string_view();
}

std::optional<std::int64_t> CallArguments::integer(std::string_view key) const {
    const auto* value = find_as<std::int64_t>(key);
    return value ? std::optional(*value) : std::nullopt;
}

std::string_view CallArguments::choice(std::string_view key) const {
    const auto* value = find_as<std::string_view>(key);
    return value ? *value : std::string_view();
}

std::optional<std::uint64_t> CallArguments::rate(std::string_view key) const {
    // Uses find and not find_as, because a ByteRate may hold either of two alternatives: 500000
    // gives 500000, while a null gives nothing.
    const auto* value = find(key);
    if (value == nullptr || std::holds_alternative<std::monostate>(*value))
        return std::nullopt;
    assert(std::holds_alternative<std::int64_t>(*value));
    return static_cast<std::uint64_t>(std::get<std::int64_t>(*value));
}

bool CallArguments::has(std::string_view key) const {
    return find(key) != nullptr;
}

} // namespace lumbrin::lib
