/*
 * Takes a page's message through a fixed row of gates: the page's origin, the request's form, then
 * whether the command may be called. A refusal at a gate is answered at once. An accepted call
 * goes to the router service, the message dialog or the restart. Router results may arrive on
 * another thread, so they are dispatched through the host before the reply is touched. Pending
 * callbacks own the reply, and those that need the bridge own it too.
 */
#include "shell/bridge.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/protocol.hpp"
#include "lib/router.hpp"
#include "json/json.hpp"

namespace lumbrin::shell {

namespace {

// The window's own operations. Everything else the page may call is the router's; the opener is
// in neither list: only the launcher's own sign-in code opens the browser, never the page.
struct Entry {
    std::string_view name;
    Capability capability;
};

constexpr std::array window_operations{
    Entry{"dialog.message", Capability::DialogMessage},
    Entry{"process.restart", Capability::ProcessRestart},
};

std::expected<MessageDialog, std::string> read_dialog(const json::Value& args) {
    // Gives field errors one common prefix, so the page sees which operation was refused as well
    // as the field.
    auto fail = [](const json::Error& error) {
        return std::unexpected("invalid message dialog: " + error.text());
    };
    auto record = json::Record::open(args, "args");
    if (!record)
        return fail(record.error());
    MessageDialog dialog;
    auto title = record->string("title");
    if (!title)
        return fail(title.error());
    dialog.title = std::move(*title);
    auto message = record->string("message");
    if (!message)
        return fail(message.error());
    dialog.message = std::move(*message);
    auto kind = record->optional_string("kind");
    if (!kind)
        return fail(kind.error());
    // A missing kind leaves the dialog's default, while an unknown one is refused rather than
    // shown as something else.
    if (kind->has_value() && **kind == "error")
        dialog.kind = DialogKind::Error;
    else if (kind->has_value() && **kind != "info")
        return std::unexpected("invalid message dialog: args.kind: expected \"info\" or \"error\"");
    auto buttons = record->optional_record("buttons");
    if (!buttons)
        return fail(buttons.error());
    // Labels come as a pair: a buttons record lacking either one is refused, and no record at all
    // keeps both defaults.
    if (buttons->has_value()) {
        auto ok = (*buttons)->string("ok");
        if (!ok)
            return fail(ok.error());
        auto cancel = (*buttons)->string("cancel");
        if (!cancel)
            return fail(cancel.error());
        dialog.ok_label = std::move(*ok);
        dialog.cancel_label = std::move(*cancel);
    }
    return dialog;
}

} // namespace

std::optional<Capability> capability(std::string_view cmd) {
    // The window's names are tried first, so they would win over a router command of the same
    // name.
    for (const auto& entry : window_operations) {
        if (entry.name == cmd)
            return entry.capability;
    }
    if (lib::Router::is_callable(cmd))
        return Capability::Router;
    return std::nullopt;
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
    // This test also guards the substr below, which throws when its start lies past the end of the
    // string.
    if (!uri.starts_with(origin))
        return false;
    // "app://localhost" must not also admit "app://localhost.example" or "app://localhost:8".
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::shared_ptr<Bridge> Bridge::create(std::shared_ptr<Host> host, Services services,
                                       std::string origin) {
    std::shared_ptr<Bridge> bridge(
        new Bridge(std::move(host), std::move(services), std::move(origin)));
    // Set here because a constructor has no shared pointer to itself yet. It is weak, since an
    // owning one would keep the bridge alive forever.
    bridge->m_self = bridge;
    return bridge;
}

void Bridge::receive(std::string_view page_uri, std::string_view message_json,
                     std::shared_ptr<Reply> reply) {
    if (!is_same_origin(page_uri, m_origin)) {
        reply->reject("calls are only accepted from the launcher's own page");
        return;
    }
    auto request = lib::read_request(message_json);
    if (!request) {
        reply->reject(request.error().text);
        return;
    }
    auto allowed = capability(request->cmd);
    if (!allowed) {
        reply->reject(lib::unknown_command(request->cmd));
        return;
    }

    switch (*allowed) {
    case Capability::Router:
        // The callback holds the bridge and the reply, so both last until the call finishes, even
        // if the window lets go of the bridge meanwhile.
        m_services.command(
            std::move(request->cmd), std::move(request->args_json),
            [self = m_self.lock(), reply](std::expected<std::string, std::string> r) {
                self->answer(reply, std::move(r));
            });
        return;
    case Capability::DialogMessage:
        show_message(request->args_json, std::move(reply));
        return;
    case Capability::ProcessRestart:
        restart(std::move(reply));
        return;
    }
}

void Bridge::answer(std::shared_ptr<Reply> reply, std::expected<std::string, std::string> result) {
    m_host->dispatch([reply = std::move(reply), result = std::move(result)] {
        if (result)
            reply->resolve(*result);
        else
            reply->reject(result.error());
    });
}

void Bridge::show_message(const std::string& args_json, std::shared_ptr<Reply> reply) {
    auto args = json::parse(args_json);
    // Unparsable arguments and a badly formed dialog end in the same rejection path.
    auto dialog = args ? read_dialog(*args) : std::unexpected(args.error().text());
    if (!dialog) {
        reply->reject(dialog.error());
        return;
    }
    m_host->show_message(*dialog, [reply = std::move(reply)](std::string label) {
        // The reply carries JSON, so the label OK is sent with its quotes, as "OK".
        reply->resolve(nlohmann::json(label).dump());
    });
}

void Bridge::restart(std::shared_ptr<Reply> reply) {
    // From the main loop, not from inside WebKit's message handler: the exec happens between
    // two events of the loop rather than in the middle of WebKit's own work.
    m_host->dispatch([self = m_self.lock(), reply = std::move(reply)] {
        // A successful restart replaces the process and does not return, so the code after it
        // handles failure alone and the reply is never resolved.
        std::string failure = self->m_services.restart();
        reply->reject("could not restart the launcher: " + failure);
    });
}

} // namespace lumbrin::shell
