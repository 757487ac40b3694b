/*
 * Maps each callable name to a constant descriptor whose handler unpacks the call's arguments,
 * runs the command and turns its result into JSON text. Failures leave the handlers as
 * CommandErrors, so their kind survives up to the router. The descriptors also hold the texts and
 * progress events that other parts read, and the lookups at the end scan the same array. The table
 * itself is constant; what a call changes is reached through its CallContext.
 */
#include "lib/command_table.hpp"

#include <array>
#include <type_traits>

#include "lib/call_context.hpp"
#include "lib/commands.hpp"

namespace lumbrin::lib {

namespace {

using Answer = CommandResult<std::string>;

// A command's result as JSON text; its error goes to the router, which words it.
template<typename T> Answer answer(CommandResult<T> result) {
    // The error has to leave first, since every branch below that uses the result reads its value.
    // Moving the whole CommandError keeps its kind, so a Cancelled or Busy is still one when the
    // router sees it.
    if (!result)
        return std::unexpected(std::move(result).error());
    // The choice is made at compile time because the branches don't compile for every T: a void
    // result has no value to dump, and a StatusReport must become JSON through to_json first.
    // Success without a value still answers valid JSON, the text null. A type other than these two
    // needs a dump() of its own.
    if constexpr (std::is_void_v<T>)
        return std::string("null");
    else if constexpr (std::is_same_v<T, StatusReport>)
        return result->to_json().dump();
    else
        return result->dump();
}

// The launcher's own update answers in lines of text already. A name of its own: as an overload
// of answer, libc++ fails to compile the question whether a CommandResult<void> is a CallResult.
Answer answer_text(CallResult result) {
    // Wrapping the error gives this path the same error type as the other commands; an error that
    // is only a line of text becomes kind Failed.
    if (!result)
        return std::unexpected(CommandError(std::move(result).error()));
    // The text is passed on as it is, with no dump(): running it through JSON again would quote
    // and escape it a second time.
    return std::move(*result);
}

// A host without the launcher's own update (a test, another embedding) says so.
Answer no_self_updater() {
    // Built from a plain string, so the error's kind is Failed.
    return std::unexpected(CommandError("this launcher cannot update itself here"));
}

// Answers at once; each call it stops answers for itself, with its descriptor's line.
Answer cancel_running(CallContext& c) {
    // Only requests the stops and doesn't wait for the calls to end, so they may still be running
    // when this answers. A call registered after this moment isn't stopped.
    c.cancellable.cancel_all();
    // The same text a void command answers, also when no call was there to stop.
    return std::string("null");
}

// The descriptors hold spans over these arrays, not copies, so the arrays must live as long as the
// table. Each key must also match the string its handler passes to c.args, here "code".
constexpr ArgumentDescriptor code_argument[] = {{.key = "code"}};
constexpr ArgumentDescriptor name_argument[] = {{.key = "name"}};
// A rate of 0 lies below the minimum, so it can't stand for "no limit"; set_settings takes an
// empty optional for that.
constexpr ArgumentDescriptor download_limit_argument[] = {
    {.key = "downloadLimit", .type = ArgumentType::ByteRate, .min = 1}};
// A download's own speed limit for this call, whatever the settings say; null: none.
constexpr ArgumentDescriptor limit_rate_argument[] = {{.key = "limitRate",
                                                       .type = ArgumentType::ByteRate,
                                                       .presence = Presence::Optional,
                                                       .min = 1,
                                                       .option = "--limit-rate"}};

// A call given its own speed limit keeps it for all its downloads.
void take_limit_rate(CallContext& c) {
    // Keeps a missing argument apart from null: when it is missing the override isn't touched and
    // the settings' limit applies, while null overrides that limit with none.
    if (c.args.has("limitRate"))
        c.env.override_download_limit(c.args.rate("limitRate"));
}

// Latest covers only the event in .event, whose payloads are running counts. The retry, patch,
// resuming and superseded events each carry news of their own, and coalesces_to_latest doesn't
// match them.
constexpr ProgressDescriptor download_progress{
    .event = update_progress_event,
    .retry_event = update_retrying_event,
    .patch_event = update_patch_event,
    .verb = "downloaded",
    .coalescing = Coalescing::Latest,
    .resuming_event = update_resuming_event,
    .superseded_event = update_superseded_event,
};

// The events left out stay empty, which marks them as never sent.
constexpr ProgressDescriptor verify_progress{
    .event = verify_progress_event,
    .verb = "checked",
    .coalescing = Coalescing::Latest,
};

// Has its own event name although a repair also checks files, so a listener can tell its counts
// from those of a verify.
constexpr ProgressDescriptor repair_progress{
    .event = repair_progress_event,
    .verb = "restored",
    .coalescing = Coalescing::Latest,
};

// The page may call every name here; the window adds only its own dialog and restart.
constexpr std::array table{
    CommandDescriptor{
        .name = "get_status",
        .friendly =
            FriendlyDescriptor{
                .name = "status",
                .help = "show the installed and the latest game version and who is signed in",
                .shows = Shows::Status,
            },
        .run = [](CallContext& c) { return answer(get_status(c.env)); },
    },
    CommandDescriptor{
        .name = "sign_in",
        .friendly =
            FriendlyDescriptor{
                .name = "sign-in",
                .help = "sign in with Discord in your browser",
                .announcement = "Opening your browser to sign in with Discord…",
                .shows = Shows::Report,
            },
        .run = [](CallContext& c) { return answer(sign_in(c.env, c.opener)); },
    },
    CommandDescriptor{
        .name = "sign_out",
        .friendly =
            FriendlyDescriptor{
                .name = "sign-out",
                .help = "forget the saved sign-in on this computer",
                .success = "Signed out.",
                .shows = Shows::Report,
            },
        .run = [](CallContext& c) { return answer(sign_out(c.env)); },
    },
    CommandDescriptor{
        .name = "redeem_invite",
        .arguments = code_argument,
        .friendly =
            FriendlyDescriptor{
                .name = "redeem",
                .help = "redeem an invite code for your account",
                .success = "Invite redeemed. Signed in as {player}.",
            },
        .run = [](CallContext& c) { return answer(redeem_invite(c.env, c.args.text("code"))); },
    },
    CommandDescriptor{
        .name = "change_name",
        .arguments = name_argument,
        .friendly =
            FriendlyDescriptor{
                .name = "rename",
                .help = "change your display name (3-16 letters, digits, spaces, _ and -)",
                .success = "Your name is now {player}.",
            },
        .run = [](CallContext& c) { return answer(change_name(c.env, c.args.text("name"))); },
    },
    CommandDescriptor{
        .name = "update",
        .arguments = limit_rate_argument,
        .cancellable = Cancellable::Yes,
        .cancelled = "update cancelled",
        .progress = download_progress,
        .friendly =
            FriendlyDescriptor{
                .name = "update",
                .help = "download and install the latest game build, with a progress bar",
                .success = "The game is installed and up to date.",
                .shows = Shows::Report,
            },
        .run =
            [](CallContext& c) {
                // Must come before update, which takes its download limit from the same
                // environment; set afterwards, the override would miss the downloads.
                take_limit_rate(c);
                // A StatusReport, so answer goes through to_json.
                return answer(update(c.env));
            },
        .notice =
            NoticeDescriptor{
                .done = "Lumbrin {installedVersion} is ready to play",
                .failed = "The game's update failed",
            },
    },
    CommandDescriptor{
        .name = "get_download_info",
        .run = [](CallContext& c) { return answer(get_download_info(c.env)); },
    },
    CommandDescriptor{
        .name = "play",
        .friendly =
            FriendlyDescriptor{
                .name = "play",
                .help = "start the game",
                .success = "The game has started.",
            },
        .run = [](CallContext& c) { return answer(play(c.env)); },
    },
    CommandDescriptor{
        .name = "verify_game",
        .cancellable = Cancellable::Yes,
        .cancelled = "verify cancelled",
        .progress = verify_progress,
        .friendly =
            FriendlyDescriptor{
                .name = "verify",
                .help = "read every file of the installed game and list the damaged ones",
                .shows = Shows::FileCheck,
            },
        .run = [](CallContext& c) { return answer(verify_game(c.env)); },
    },
    CommandDescriptor{
        .name = "repair_game",
        .arguments = limit_rate_argument,
        .cancellable = Cancellable::Yes,
        .cancelled = "repair cancelled",
        .progress = repair_progress,
        .friendly =
            FriendlyDescriptor{
                .name = "repair",
                .help = "restore only the damaged and missing files of the game",
                .shows = Shows::FileCheck,
            },
        .run =
            [](CallContext& c) {
                // Matters only when the repair has to fetch from the gate; files restored from the
                // kept archive need no download.
                take_limit_rate(c);
                return answer(repair_game(c.env));
            },
        .notice =
            NoticeDescriptor{
                .done = "The game's files are repaired",
                .failed = "The game's repair failed",
            },
    },
    CommandDescriptor{
        .name = "old_builds",
        .friendly =
            FriendlyDescriptor{
                .name = "old-builds",
                .help = "list the game builds kept besides the installed one, with their sizes",
                .shows = Shows::OldBuilds,
            },
        .run = [](CallContext& c) { return answer(old_builds(c.env)); },
    },
    CommandDescriptor{
        .name = "remove_old_builds",
        .friendly =
            FriendlyDescriptor{
                .name = "remove-old-builds",
                .help = "remove the old builds, except any the game is running from",
                .shows = Shows::Removal,
            },
        .run = [](CallContext& c) { return answer(remove_old_builds(c.env)); },
    },
    CommandDescriptor{
        .name = "logs_folder",
        .friendly =
            FriendlyDescriptor{
                .name = "logs",
                .help = "show the folder of the launcher's log files",
                .shows = Shows::Text,
            },
        .run = [](CallContext&) { return answer(show_logs_folder()); },
    },
    CommandDescriptor{
        .name = "open_logs_folder",
        .run = [](CallContext& c) { return answer(open_logs_folder(c.opener)); },
    },
    CommandDescriptor{
        .name = "get_settings",
        .friendly =
            FriendlyDescriptor{
                .name = "settings",
                .help = "show the launcher's settings",
                .shows = Shows::Settings,
            },
        .run = [](CallContext& c) { return answer(get_settings(c.env)); },
    },
    CommandDescriptor{
        .name = "set_settings",
        .arguments = download_limit_argument,
        .friendly =
            FriendlyDescriptor{
                .name = "settings download-limit",
                .help = "limit the download speed (500K, 5M, 1.5M per second) or turn it off",
                .shows = Shows::Settings,
            },
        .run =
            [](CallContext& c) {
                // An empty rate removes the limit; a number, in bytes per second, replaces it.
                return answer(set_settings(c.env, c.args.rate("downloadLimit")));
            },
    },
    CommandDescriptor{
        .name = "updater.check",
        .run =
            [](CallContext& c) {
                // The host's updater is a pointer that may be null, so it is tested before it is
                // dereferenced below.
                if (c.self_updater == nullptr)
                    return no_self_updater();
                // Goes through answer_text, because the updater's result is already text and not a
                // value to dump.
                return answer_text(c.self_update.check(*c.self_updater));
            },
    },
    CommandDescriptor{
        .name = "updater.download_and_install",
        .run =
            [](CallContext& c) {
                // Tested again here because each handler can be called on its own, without an
                // updater.check before it.
                if (c.self_updater == nullptr)
                    return no_self_updater();
                // This command declares no limitRate argument and so makes no override of its own;
                // the limit comes from the environment, as does the sink for its events.
                return answer_text(c.self_update.download_and_install(
                    *c.self_updater, c.env.events(), c.env.download_limit()));
            },
        .notice =
            NoticeDescriptor{
                .done = "The launcher update is installed",
                .failed = "The launcher update failed",
            },
    },
    // Stops every cancellable call running now: an update, a verify, a repair.
    CommandDescriptor{
        .name = "cancel",
        .run = cancel_running,
    },
    // The same, under the name callers used when only an update could be cancelled.
    CommandDescriptor{
        .name = "cancel_update",
        .run = cancel_running,
    },
};

} // namespace

// The span looks into a constant with static storage, so it and the descriptors stay valid for the
// whole run.
std::span<const CommandDescriptor> command_table() {
    return table;
}

// The pointer leads into the table itself: callers don't own it and may keep it.
const CommandDescriptor* find_command(std::string_view name) {
    // A plain scan in which the first match wins, so a second descriptor under a name already used
    // would never be found.
    for (const auto& command : table) {
        // Compares the callable name, not the friendly one: "verify_game" is found, "verify" is
        // not.
        if (command.name == name)
            return &command;
    }
    // Reached for an unknown name and for an empty one, as every descriptor has a name.
    return nullptr;
}

bool coalesces_to_latest(std::string_view event) {
    for (const auto& command : table) {
        // Many commands have no progress, so the optional is tested before it is read. The first
        // command with this event decides: "update-progress" gives true, while "update-retrying"
        // matches no .event and falls through to false.
        if (command.progress && command.progress->event == event)
            return command.progress->coalescing == Coalescing::Latest;
    }
    // An event that is no command's main progress keeps every payload, so nothing is dropped from
    // events that aren't running counts.
    return false;
}

} // namespace lumbrin::lib
