/*
 * Turns request text into a checked Request or a Refusal, and turns results and events into single
 * lines of JSON. Checks run from the outside in: the text, the object, the command, then the
 * arguments.
 */
#include "lib/protocol.hpp"

#include "json/json.hpp"

namespace lumbrin::lib {

std::expected<Request, Refusal> read_request(std::string_view message_json) {
    auto message = json::parse(message_json);
    if (!message)
        return std::unexpected(
            Refusal{nullptr, "the request is not JSON: " + message.error().text()});
    if (!message->is_object())
        return std::unexpected(
            Refusal{nullptr, "a request is a JSON object {\"id\",\"cmd\",\"args\"}"});

    // The id is read before the other fields are checked, so that later refusals can be matched to
    // their request. It may be any JSON value and stays null when missing.
    Request request;
    if (auto id = message->find("id"); id != message->end())
        request.id = *id;
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string())
        return std::unexpected(Refusal{request.id, "the request has no \"cmd\" string"});
    request.cmd = cmd->get<std::string>();

    request.args_json = "{}";
    // A null "args" counts as missing and leaves "{}"; an array or a string is refused.
    if (auto args = message->find("args"); args != message->end() && !args->is_null()) {
        if (!args->is_object())
            return std::unexpected(
                Refusal{request.id, "the arguments of " + request.cmd + " must be an object"});
        request.args_json = args->dump();
    }
    return request;
}

std::string answer_line(const nlohmann::json& id, const CallResult& result) {
    nlohmann::ordered_json answer;
    answer["id"] = id;
    answer["ok"] = result.has_value();
    // The result is JSON text, so it is parsed to nest as a value; assigned directly, it would
    // become a quoted string.
    if (result)
        answer["value"] = nlohmann::ordered_json::parse(*result);
    else
        answer["error"] = result.error();
    return answer.dump();
}

std::string event_line(std::string_view event, std::string_view payload_json) {
    // The payload is compact JSON already; only the name needs quoting.
    std::string line = "{\"event\":" + nlohmann::json(std::string(event)).dump();
    line += ",\"payload\":";
    line += payload_json;
    line += "}";
    return line;
}

} // namespace lumbrin::lib
