/*
 * Runs one router command: events go to standard error while the call runs, its result to standard
 * output, so the result can be piped on its own.
 */
#include "cli/modes.hpp"
#include "cli/output.hpp"
#include "json/json.hpp"

namespace lumbrin::cli {

namespace {

class StderrEvents final : public lib::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        err_lines().write_json("event " + std::string(event) + " " + payload_json);
    }
};

} // namespace

int run_invoke(lib::Process& process, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2)
        return usage_error("invoke takes a command name and an optional JSON argument object");
    std::string args_json = args.size() == 2 ? args[1] : "{}";
    // Parsed to check its shape; the call below gets the text as typed.
    auto parsed = json::parse(args_json);
    if (!parsed || !parsed->is_object())
        return usage_error(
            "the arguments of invoke must be one JSON object, e.g. '{\"code\":\"x\"}'");

    StderrEvents events;
    // Attached before the call so that early events are seen, and declared after the sink so that
    // it is destroyed first.
    auto route = process.events().attach(events);
    auto result = call_and_wait(process.router(), args[0], args_json);
    if (!result) {
        err_lines().write(result.error());
        return exit_failed;
    }
    out_lines().write_json(*result);
    return exit_ok;
}

} // namespace lumbrin::cli
