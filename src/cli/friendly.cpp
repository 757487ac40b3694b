// The commands for people: the router's calls under the friendlier names of their descriptors,
// with their results printed as sentences and a progress bar for those that report progress.
#include <atomic>
#include <expected>

#include <nlohmann/json.hpp>

#include "cli/interrupt.hpp"
#include "cli/modes.hpp"
#include "cli/output.hpp"
#include "cli/progress_display.hpp"
#include "lib/call_environment.hpp"
#include "lib/command_table.hpp"
#include "lib/download_info.hpp"
#include "lib/locks.hpp"
#include "lumbrin/config.hpp"
#include "result/try.hpp"
#include "text/byte_text.hpp"

namespace lumbrin::cli {

namespace {

// Drops events, for a command without a progress display and for a CallEnvironment that needs a
// sink but has nobody listening.
class NoEvents final : public lib::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// Another launcher holding the operation lock makes the command wait, perhaps for minutes: one
// line says why nothing happens. Every other event goes on to `next`.
class LockNotice final : public lib::EventSink {
  public:
    // Only a reference is kept, so the next sink must outlive this one.
    explicit LockNotice(lib::EventSink& next) : m_next(next) {}
    // exchange hands back the earlier value, so only the first waiting event prints, even when
    // several threads emit at once. The line goes to standard error and leaves the result on
    // standard output alone.
    void emit(std::string_view event, std::string payload_json) override {
        if (event != lib::op_lock_waiting_event)
            m_next.emit(event, std::move(payload_json));
        else if (!m_said.exchange(true))
            err_lines().write("another launcher is updating the game — waiting");
    }
    // Chunks have to be passed on explicitly; without this override they would end in the base
    // class's version instead of going straight to the next sink.
    void emit_chunk(std::string_view event, std::uint64_t length) override {
        m_next.emit_chunk(event, length);
    }

  private:
    lib::EventSink& m_next;
    std::atomic<bool> m_said = false;
};

// Anything but an object, null included, counts as a player the gate did not tell. In an object,
// missing keys fall back one by one: without hasInvite the line ends in "(no invite yet)".
std::string player_line(const nlohmann::json& player) {
    if (!player.is_object())
        return "unknown (the gate could not be asked)";
    std::string line = player.value("name", "") + " #" + player.value("tag", "");
    line += player.value("hasInvite", false) ? " (invite: yes)" : " (no invite yet)";
    return line;
}

// Covers a key that is present but null, where value() would throw because its fallback is for a
// missing key only.
std::string text_or(const nlohmann::json& value, std::string_view fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// "1.2.0, 430.0 MB of 1.0 GB" for the download a pause or a quit left, read where
// get_download_info reads it; the gate is not asked again, as the report has just asked it.
std::optional<std::string> paused_download_text() {
    // Without a data folder or a paused download there is no text, and print_report then leaves
    // its line out.
    NoEvents no_events;
    lib::CallEnvironment env(no_events);
    const auto& dir = env.data_folder();
    if (!dir)
        return std::nullopt;
    auto paused = lib::paused_download(*dir);
    if (!paused)
        return std::nullopt;
    return paused->record.archive.version + ", " + text::format_bytes(paused->bytes) + " of " +
           text::format_bytes(paused->record.archive.size);
}

// The keys read with [] must be present in the report, if only as null, since [] on a const object
// has no fallback for a missing one. Those read with value() may be left out.
void print_report(const nlohmann::json& report,
                  const std::optional<std::string>& paused = std::nullopt) {
    std::string status = report.value("status", "");
    // Any status other than the three named here, a missing one included, reads as offline.
    std::string verdict = status == "upToDate"           ? "up to date"
                          : status == "updateAvailable"  ? "update available (run: update)"
                          : status == "launcherOutdated" ? "this launcher is too old to update"
                                                         : "the gate cannot be reached (offline)";
    auto& out = out_lines();
    out.write(std::string(config::product_name) + " " + text_or(report["launcherVersion"], "?"));
    out.write("  installed game:  " + text_or(report["installedVersion"], "none"));
    out.write("  latest game:     " + text_or(report["latestVersion"], "unknown"));
    out.write("  status:          " + verdict);
    if (paused)
        out.write("  paused download: " + *paused);
    if (report["buildUnavailable"].is_string())
        out.write("  note:            " + report["buildUnavailable"].get<std::string>());
    if (report["server"].is_string())
        out.write("  server:          " + report["server"].get<std::string>());
    if (report.value("signedIn", false))
        out.write("  signed in as:    " + player_line(report["player"]));
    else
        out.write("  signed in:       no (run: sign-in)");
    if (report.value("hasInviteKey", false))
        out.write("  legacy invite key found on this computer");
    if (report["changelog"].is_string() && !report["changelog"].get<std::string>().empty()) {
        // One printed line per line of the changelog, each escaped on its own.
        std::string_view rest = report["changelog"].get_ref<const std::string&>();
        std::string_view label = "  changelog:       ";
        // first puts the label on the first line and blanks of the same width on the others.
        // "a\n\nb" prints a, an empty line and b, whereas "a\n" prints a alone, because nothing is
        // left after its line feed. On the last line end is npos, and substr then takes all that
        // remains.
        for (bool first = true; first || !rest.empty(); first = false) {
            auto end = rest.find('\n');
            out.write(std::string(first ? label : std::string_view("                   ")) +
                      std::string(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
}

std::string file_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// What verify and repair found, one line per file that is not intact.
void print_file_check(const nlohmann::json& value) {
    auto& out = out_lines();
    // Checks for an array first because size() would count a lone string or number as 1.
    auto listed = [&](const char* key) {
        const auto& list = value[key];
        return list.is_array() ? list.size() : 0;
    };
    auto each = [&](const char* key, const char* label) {
        if (!value[key].is_array())
            return;
        for (const auto& path : value[key])
            out.write(std::string("  ") + label + path.get<std::string>());
    };
    auto bytes = text::format_bytes(value.value("repairBytes", std::uint64_t{0}));
    auto checked = file_count(value.value("checked", std::size_t{0}));
    // The presence of the key, even with an empty list, marks the answer as a repair's; a verify's
    // answer takes the other branch.
    if (value.contains("repaired")) {
        auto source = value.value("source", "");
        if (listed("repaired") == 0)
            out.write("Nothing to repair: the " + checked + " checked are intact.");
        else
            out.write("Repaired " + file_count(listed("repaired")) + " (" + bytes + ") from " +
                      (source == "archive" ? "the kept archive." : "the gate."));
        each("repaired", "repaired:   ");
    } else {
        // found leaves the unreadable files out: one of them is enough to withhold "all intact",
        // but repair is suggested only for damaged or missing files. With 0 damaged, 0 missing and
        // 1 unreadable, the counts are printed without the suggestion.
        auto found = listed("damaged") + listed("missing");
        if (found + listed("unreadable") == 0)
            out.write("Checked " + checked + ": all intact.");
        else
            out.write("Checked " + checked + ": " + std::to_string(listed("damaged")) +
                      " damaged, " + std::to_string(listed("missing")) + " missing, " +
                      std::to_string(listed("unreadable")) + " unreadable.");
        each("damaged", "damaged:    ");
        each("missing", "missing:    ");
        if (found > 0)
            out.write("Run repair to restore them (" + bytes + ").");
    }
    // Stands after both branches because either kind of answer can list unreadable files.
    each("unreadable", "unreadable: ");
}

// The JSON parser stores a non-negative integer that fits 64 bits as unsigned, so sizes pass
// through, while null, a negative number or a fraction gives 0.
std::uint64_t bytes_of(const nlohmann::json& value) {
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

void print_old_builds(const nlohmann::json& answer) {
    auto& out = out_lines();
    const auto& builds = answer["builds"];
    if (!builds.is_array() || builds.empty()) {
        out.write("No old builds.");
        return;
    }
    for (const auto& build : builds)
        out.write("  " + text_or(build["version"], "?") + "  " +
                  text::format_bytes(bytes_of(build["bytes"])));
    // The total is the answer's own figure, not a sum of the lines above.
    out.write("Old builds use " + text::format_bytes(bytes_of(answer["bytes"])) +
              " (run: remove-old-builds)");
}

void print_removal(const nlohmann::json& answer) {
    auto& out = out_lines();
    const auto& removed = answer["removed"];
    const auto& kept = answer["kept"];
    // empty() holds for null as well as for an empty list. When builds were kept and none removed,
    // the reasons are still printed and the closing total follows.
    if (removed.empty() && kept.empty()) {
        out.write("No old builds.");
        return;
    }
    for (const auto& build : removed)
        out.write("Removed " + text_or(build["version"], "?") + " (" +
                  text::format_bytes(bytes_of(build["bytes"])) + ").");
    for (const auto& build : kept)
        out.write("Kept " + text_or(build["version"], "?") + ": " + text_or(build["reason"], "?") +
                  ".");
    out.write("Freed " + text::format_bytes(bytes_of(answer["bytes"])) + ".");
}

// The success sentence, with the player record the command answered where "{player}" stands.
std::string said(std::string_view sentence, const nlohmann::json& value) {
    // A sentence without the slot comes back unchanged, and only the first slot is filled. "Hello
    // {player}" with the name Ada, the tag 12 and an invite becomes "Hello Ada #12 (invite: yes)".
    std::string line(sentence);
    constexpr std::string_view slot = "{player}";
    if (auto at = line.find(slot); at != std::string::npos)
        line.replace(at, slot.size(), player_line(value));
    return line;
}

void print_settings(const nlohmann::json& settings) {
    // No limit is stored as null, which is not an unsigned number and therefore prints as off.
    const auto& limit = settings["downloadLimit"];
    out_lines().write("  download limit:  " +
                      (limit.is_number_unsigned()
                           ? text::format_bytes(limit.get<std::uint64_t>()) + "/s"
                           : std::string("off")));
}

// The JSON value of a word given for `argument`: the word itself, or for a speed "off" (null)
// or a size ("5M"); the line of a refusal otherwise.
std::expected<nlohmann::json, std::string> argument_value(const lib::ArgumentDescriptor& argument,
                                                          const std::string& word) {
    // Every other type goes out as a JSON string, even a word made of digits: 123 is sent as
    // "123".
    if (argument.type != lib::ArgumentType::ByteRate)
        return word;
    // The null is really sent under the argument's key, which differs from leaving the option out:
    // then the key is missing from the call.
    if (word == "off")
        return nullptr;
    auto bytes = TRY(text::parse_byte_size(word));
    if (bytes == 0)
        return std::unexpected(std::string("a speed of 0 would stop every download: write off for "
                                           "no limit"));
    return bytes;
}

// The call's argument object from the words after the command's name: each declared argument
// in its place, an optional one after its option; the line of a usage error otherwise.
std::expected<nlohmann::json, std::string> call_arguments(const lib::CommandDescriptor& command,
                                                          const std::vector<std::string>& args) {
    const auto& friendly = *command.friendly;
    nlohmann::json call_args = nlohmann::json::object();
    std::vector<const lib::ArgumentDescriptor*> in_place;
    for (const auto& argument : command.arguments) {
        if (argument.option.empty())
            in_place.push_back(&argument);
    }
    // placed counts the arguments filled by position, while i walks over all the words, so an
    // option may stand before, between or after them. With one argument in place and the option
    // --limit-rate, the words "--limit-rate 5M abc" give 5M to the option and abc to the argument.
    // An option given twice keeps its last value.
    std::size_t placed = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const lib::ArgumentDescriptor* argument = nullptr;
        // Options are looked up first, so a word that equals an option's name is never taken as an
        // argument in place.
        for (const auto& declared : command.arguments) {
            if (!declared.option.empty() && declared.option == args[i])
                argument = &declared;
        }
        // Has to come before the step to the next word: with the option as the last word, args[i]
        // would otherwise be read past the end.
        if (argument && i + 1 == args.size())
            return std::unexpected(std::string(argument->option) + " needs a value");
        if (argument)
            ++i;
        else if (placed < in_place.size())
            argument = in_place[placed++];
        else
            return std::unexpected(std::string(friendly.name) + " does not take '" + args[i] + "'");
        // args[i] is the value in both cases now: the word itself, or the one after the option.
        auto value = argument_value(*argument, args[i]);
        if (!value)
            return std::unexpected(value.error());
        call_args[std::string(argument->key)] = std::move(*value);
    }
    // placed never passes in_place.size(), so a difference means that words are missing. A command
    // with nothing in place also returns here, which leaves at least one name for the message
    // below.
    if (placed == in_place.size())
        return call_args;
    std::string wanted =
        in_place.size() == 1 ? "one argument:" : std::to_string(in_place.size()) + " arguments:";
    for (const auto* argument : in_place)
        wanted += " <" + std::string(argument->key) + ">";
    return std::unexpected(std::string(friendly.name) + " takes " + wanted);
}

// Runs one command from its words to its exit status. Wrong words are refused before anything is
// announced or called; then the sinks, the route and the interrupt watch are set up, the call is
// awaited, and its answer is printed raw or as sentences.
int run_one(lib::Process& process, const lib::CommandDescriptor& command,
            const std::vector<std::string>& args, bool raw_json) {
    const auto& friendly = *command.friendly;
    // Gives a plainer message than call_arguments would, which refuses the first word by name.
    if (command.arguments.empty() && !args.empty())
        return usage_error(std::string(friendly.name) + " takes no arguments");
    auto call_args = call_arguments(command, args);
    if (!call_args)
        return usage_error(call_args.error());

    // Left out with --json, where the caller is likely to be a program and not a person.
    if (!friendly.announcement.empty() && !raw_json)
        err_lines().write(friendly.announcement);

    // progress, no_events, notice and route are declared in this order because the later ones
    // refer to the earlier. Destruction runs backwards, so the route ends before the sinks it
    // delivers to.
    std::optional<ProgressDisplay> progress;
    NoEvents no_events;
    lib::EventSink* events = &no_events;
    if (command.progress) {
        progress.emplace(stderr_is_terminal() ? ProgressDisplay::Output::Terminal
                                              : ProgressDisplay::Output::Log,
                         *command.progress);
        events = &*progress;
    }
    // Wraps the silent sink as well, so a command without a progress display still says why it
    // waits. The route is attached before the call so that no early event is missed.
    LockNotice notice(*events);
    auto route = process.events().attach(notice);
    lib::Router& router = process.router();
    // Ctrl-C stops the call the way the window's Cancel does; it then answers for itself
    // ("update cancelled", "verify cancelled"). Without the watch Ctrl-C still ends the process as
    // usual.
    std::unique_ptr<InterruptWatch> interrupts;
    // A watch that cannot be started costs only the orderly cancel: its error is printed and the
    // command runs all the same.
    if (command.cancellable == lib::Cancellable::Yes) {
        auto watch = InterruptWatch::start([&router] { router.cancel_all(); });
        if (watch)
            interrupts = std::move(*watch);
        else
            err_lines().write(watch.error());
    }
    auto result = call_and_wait(router, std::string(command.name), call_args->dump());
    // The answer is in, so there is nothing left to cancel. The watch and then the display end
    // before the first line of the result or the error is written.
    interrupts.reset();
    if (progress)
        progress->stop();
    // A failure is told the same way with --json: the text on standard error, nothing on standard
    // output, and the exit status.
    if (!result) {
        err_lines().write(result.error());
        return exit_failed;
    }
    // The result goes out as the router gave it, without being parsed.
    if (raw_json) {
        out_lines().write_json(*result);
        return exit_ok;
    }

    auto value = nlohmann::json::parse(*result);
    // The sentence and the switch are independent: a command may have a sentence, a printed
    // result, both or neither.
    if (!friendly.success.empty())
        out_lines().write(said(friendly.success, value));
    switch (friendly.shows) {
    case lib::Shows::Nothing:
        break;
    case lib::Shows::Report:
        print_report(value);
        break;
    // Shows the same report as the case above, with the download left on disk added.
    case lib::Shows::Status:
        print_report(value, paused_download_text());
        break;
    case lib::Shows::FileCheck:
        print_file_check(value);
        break;
    case lib::Shows::OldBuilds:
        print_old_builds(value);
        break;
    case lib::Shows::Removal:
        print_removal(value);
        break;
    case lib::Shows::Text:
        // An answer that is not a string, such as null, prints nothing.
        if (value.is_string())
            out_lines().write(value.get<std::string>());
        break;
    case lib::Shows::Settings:
        print_settings(value);
        break;
    }
    return exit_ok;
}

// How many of `args`' first words `name` ("settings download-limit") is, or 0 when they are not.
std::size_t words_matched(std::string_view name, const std::vector<std::string>& args) {
    // Compares word by word and matches the whole name or nothing. "settings download-limit"
    // against the words settings, download-limit, 5M gives 2; against settings alone it gives 0,
    // because the words run out before the name does.
    std::size_t matched = 0;
    while (!name.empty()) {
        auto end = name.find(' ');
        if (matched == args.size() || args[matched] != name.substr(0, end))
            return 0;
        ++matched;
        name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    }
    return matched;
}

} // namespace

std::optional<int> run_friendly(lib::Process& process, const std::vector<std::string>& args,
                                bool raw_json) {
    // The longest matching name wins, so a name of two words is preferred to one that is only its
    // first word, wherever they stand in the table. Between equal lengths the earlier entry stays,
    // and a count of 0 is never chosen.
    const lib::CommandDescriptor* chosen = nullptr;
    std::size_t chosen_words = 0;
    for (const auto& command : lib::command_table()) {
        if (!command.friendly)
            continue;
        auto words = words_matched(command.friendly->name, args);
        if (words > chosen_words) {
            chosen = &command;
            chosen_words = words;
        }
    }
    if (chosen == nullptr)
        return std::nullopt;
    // The words of the name are cut off, so run_one sees only what follows: for "settings
    // download-limit 5M" that is 5M.
    return run_one(process, *chosen,
                   {args.begin() + static_cast<std::ptrdiff_t>(chosen_words), args.end()},
                   raw_json);
}

} // namespace lumbrin::cli
