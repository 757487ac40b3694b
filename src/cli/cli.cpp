/*
 * Decides what a command line asks for and turns the outcome into an exit status. The first word
 * settles help, version, invoke and bridge; after that --json is taken out and the remaining words
 * go to run_friendly, whose empty result means that no command matched and ends in a usage error.
 * call_and_wait makes a blocking call out of the router's callback for a mode that needs one
 * answer. The help is a template with two placeholders, filled from the command table, so a
 * command added there is listed without an edit here.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "cli/modes.hpp"
#include "cli/output.hpp"
#include "lib/command_table.hpp"
#include "lumbrin/config.hpp"

namespace lumbrin::cli {

namespace {

constexpr std::string_view help_text =
    R"(Usage: lumbrin-launcher [<command> [<arguments>]]

Without a command the launcher opens its window (when built with one).

Commands for people:
@PEOPLE@
  --json            with any of the above: print the command's raw JSON result

Commands for tools:
  invoke <command> [<json-args>]
                    run one command exactly as the window's page does: the JSON result on
                    standard output, the error text on standard error (exit status 1), each
                    event as a line "event <name> <json>" on standard error; the commands:
@COMMANDS@
  bridge            read one JSON request per line on standard input
                    ({"id":…,"cmd":…,"args":{…}}), run them concurrently, and answer each with
                    one JSON line on standard output ({"id":…,"ok":true,"value":…} or
                    {"id":…,"ok":false,"error":"…"}); events appear as
                    {"event":…,"payload":…}; ends when standard input closes and all calls
                    have answered

  --help            show this help
  --version         show the launcher's version

The environment variable LUMBRIN_GATE_URL points the launcher at another gate.
Exit status: 0 success, 1 the command failed, 2 the command line was not understood.
)";

// " <code>", " <size|off>" for a speed, " [--limit-rate <size|off>]" for an option.
std::string argument_usage(const lib::ArgumentDescriptor& argument) {
    std::string word = argument.type == lib::ArgumentType::ByteRate
                           ? std::string("<size|off>")
                           : "<" + std::string(argument.key) + ">";
    if (argument.option.empty())
        return " " + word;
    return " [" + std::string(argument.option) + " " + word + "]";
}

} // namespace

int usage_error(std::string_view message) {
    err_lines().write("lumbrin-launcher: " + std::string(message));
    err_lines().write("Try 'lumbrin-launcher --help'.");
    return exit_usage;
}

// The callback refers to the local promise, and get() can return while that callback is still
// finishing. Waiting for the router to be idle as well keeps this frame alive until then.
lib::CallResult call_and_wait(lib::Router& router, std::string name, std::string args_json) {
    std::promise<lib::CallResult> answer;
    auto future = answer.get_future();
    router.call(std::move(name), std::move(args_json),
                [&answer](lib::CallResult result) { answer.set_value(std::move(result)); });
    auto result = future.get();
    router.wait_idle();
    return result;
}

void print_help() {
    // From the router's own table, so that the help never names a command it does not have.
    std::string people;
    std::string commands;
    std::string line;
    for (const auto& command : lib::command_table()) {
        if (command.friendly) {
            std::string usage(command.friendly->name);
            for (const auto& argument : command.arguments)
                usage += argument_usage(argument);
            // Pads the usage to 18 columns but leaves at least one space before the help: "redeem
            // <code>" has 13 characters and gets five spaces, while a usage of 20 characters grows
            // to 21.
            usage.resize(std::max<std::size_t>(usage.size() + 1, 18), ' ');
            people += "  " + usage + std::string(command.friendly->help) + "\n";
        }
        std::string item = std::string(command.name) + ",";
        // Wraps the list at 70 characters, not counting the indent: a line of 60 and an item of
        // 10, comma included, would make 71 with the space between them, so the item starts a new
        // line.
        if (!line.empty() && line.size() + 1 + item.size() > 70) {
            commands += "                    " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    // The template has its own line end after each placeholder, so the last line feed goes, and so
    // does the comma after the last command. Both strings must hold something here: the table
    // needs at least one command with a friendly name.
    people.pop_back();
    line.pop_back();
    commands += "                    " + line;
    std::string text(help_text);
    // 8 and 10 are the lengths of the placeholders. Both must stay in the template, as replace
    // throws when find has found nothing.
    text.replace(text.find("@PEOPLE@"), 8, people);
    text.replace(text.find("@COMMANDS@"), 10, commands);
    out_lines().write_raw(text);
}

int run(lib::Process& process, int argc, char** argv) {
    // argc can be 0, and then there is no program name to step over.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        print_help();
        return exit_ok;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        print_help();
        return exit_ok;
    }
    if (first == "--version" || first == "-V") {
        out_lines().write(std::string(config::product_name) + " " + std::string(config::version));
        return exit_ok;
    }
    // invoke and bridge are settled before --json is taken out: invoke receives it as one of its
    // own arguments, and bridge refuses it.
    if (first == "invoke")
        return run_invoke(process, {args.begin() + 1, args.end()});
    if (first == "bridge") {
        if (args.size() != 1)
            return usage_error("bridge takes no arguments");
        return run_bridge(process);
    }

    // The commands for people; --json may stand anywhere.
    bool raw_json = false;
    std::vector<std::string> rest;
    for (const auto& arg : args) {
        if (arg == "--json")
            raw_json = true;
        else
            rest.push_back(arg);
    }
    if (rest.empty())
        return usage_error("--json needs a command");
    if (auto status = run_friendly(process, rest, raw_json))
        return *status;
    // Reached only when no friendly name matched, so the leading dash does no more than choose the
    // wording.
    if (rest.front().starts_with("-"))
        return usage_error("unknown option '" + rest.front() + "'");
    return usage_error("unknown command '" + rest.front() + "'");
}

} // namespace lumbrin::cli
