#include "shell/notice.hpp"

#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"

namespace lumbrin::shell {

namespace {

// `text` with each "{key}" replaced by the result's text member `key`; a key the result lacks
// is left out together with the space before it ("Lumbrin is ready to play").
std::string fill_in(std::string_view text, std::string_view result_json) {
    const auto result = nlohmann::json::parse(result_json, nullptr, false);
    std::string filled;
    while (!text.empty()) {
        const auto open = text.find('{');
        const auto close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            filled += text;
            break;
        }
        filled += text.substr(0, open);
        const std::string key(text.substr(open + 1, close - open - 1));
        text.remove_prefix(close + 1);
        if (result.is_object() && result.contains(key) && result[key].is_string()) {
            filled += result[key].get<std::string>();
            continue;
        }
        if (filled.ends_with(' '))
            filled.pop_back();
        else if (text.starts_with(' '))
            text.remove_prefix(1);
    }
    return filled;
}

} // namespace

std::optional<Notice> notice_for(std::string_view call,
                                 const std::expected<std::string, std::string>& result,
                                 Front front) {
    if (front == Front::Window)
        return std::nullopt;
    const lib::CommandDescriptor* command = lib::find_command(call);
    if (command == nullptr || !command->notice)
        return std::nullopt;
    if (result)
        return Notice{std::string(call), fill_in(command->notice->done, *result), {}};
    // The player stopped it (the progress bar's Pause): nothing happened to tell them about.
    if (!command->cancelled.empty() && result.error() == command->cancelled)
        return std::nullopt;
    return Notice{std::string(call), std::string(command->notice->failed), result.error()};
}

} // namespace lumbrin::shell
