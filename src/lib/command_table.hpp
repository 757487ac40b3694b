// One descriptor per callable name: what the router needs to run a command and what the
// command line, the window and the capability table need to know about it. Nothing outside
// the table tells one command from another by its name; a new command is its function, its
// descriptor here, the page's call and its tests.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/call_arguments.hpp"
#include "lib/command_error.hpp"
#include "lib/router.hpp"

namespace lumbrin::lib {

// What a running call may use; the router makes one per call.
struct CallContext;
// The result's JSON text, or the command's error; the router turns the error into its line.
using Handler = std::expected<std::string, CommandError> (*)(CallContext& context);

// Whether `cancel` (and Ctrl-C on the command line) stops the command while it runs.
enum class Cancellable { No, Yes };

// How the window delivers a progress event while older ones still wait for the page.
enum class Coalescing {
    // Every payload, in order.
    Each,
    // Each payload is a running count that supersedes the one before: only the latest waits.
    Latest,
};

// A command's progress: the event it sends while it runs, {"downloaded":n,"total":n|null}.
struct ProgressDescriptor {
    std::string_view event = {};
    // Sent before the work is tried again, {"seconds":n,"reason":"…"}; empty when it never is.
    std::string_view retry_event = {};
    // Sent once when the work turns out smaller than the whole, {"download":n,"size":m}: the
    // command line says "patch: <n> of <m> to download". Empty when it never is.
    std::string_view patch_event = {};
    // The command line's plain line for logs: "<verb> 12.3 MiB of 27.0 MiB (45%)".
    std::string_view verb = {};
    Coalescing coalescing = Coalescing::Each;
    // Sent once when the work continues from what an earlier run left,
    // {"version":"…","bytes":n,"total":n}: the command line says "resuming: <n> of <m> already
    // here". Empty when it never is.
    std::string_view resuming_event = {};
    // Sent once when what an earlier run left belongs to another build, {"paused":"…",
    // "version":"…"}: the command line says "a newer build was released; starting <version>".
    // Empty when it never is.
    std::string_view superseded_event = {};
};

// What the command line prints after a command for people succeeds: nothing more, the status
// report, what verify or repair found, the old builds with their sizes, what a removal removed
// and kept, the result (a JSON string) as one line of text, or the settings. Status is the report
// with a line for a paused download, if there is one.
enum class Shows { Nothing, Report, FileCheck, OldBuilds, Removal, Text, Settings, Status };

// The command line's face of a command for people.
struct FriendlyDescriptor {
    // "redeem"; the command's arguments, if any, follow it in their order ("redeem <code>"),
    // and its options anywhere after it. A name of several words ("settings download-limit")
    // is matched before a shorter one that begins it ("settings").
    std::string_view name = {};
    // Its line in the help.
    std::string_view help = {};
    // Written to standard error before the call starts, unless --json asks for the raw result.
    std::string_view announcement = {};
    // Said on success, before what `shows`; "{player}" stands for the player record answered.
    std::string_view success = {};
    Shows shows = Shows::Nothing;
};

// What the window's system notification says when the call ends while the window is not in
// front: the player started it and went elsewhere. A call that was cancelled says nothing (the
// player stopped it), nor does one without these texts.
struct NoticeDescriptor {
    // The title when the call succeeds; "{key}" stands for that text member of the result
    // ("{installedVersion}"), left out with the space before it when the result has none.
    std::string_view done = {};
    // The title when it fails; the body is the error's line.
    std::string_view failed = {};
};

struct CommandDescriptor {
    // Matched exactly, case-sensitive.
    std::string_view name = {};
    // The members of the argument object it reads, each checked before it runs.
    std::span<const ArgumentDescriptor> arguments = {};
    Cancellable cancellable = Cancellable::No;
    // The line a cancellable command answers once a cancel has stopped it ("verify cancelled").
    std::string_view cancelled = {};
    std::optional<ProgressDescriptor> progress = {};
    // Absent for the commands only tools and the page call.
    std::optional<FriendlyDescriptor> friendly = {};
    Handler run = nullptr;
    // Absent for the calls the player does not wait for.
    std::optional<NoticeDescriptor> notice = {};
};

// Every callable name's descriptor, in the table's order.
std::span<const CommandDescriptor> command_table();

// The descriptor of `name`, or nullptr when nothing of that name can be called.
const CommandDescriptor* find_command(std::string_view name);

// Whether `event` is a command's progress whose waiting payloads coalesce to the latest.
bool coalesces_to_latest(std::string_view event);

} // namespace lumbrin::lib
