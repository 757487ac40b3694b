#include "shell/bridge.hpp"

#include <array>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace lumbrin::shell {

namespace {

struct Entry {
    std::string_view name;
    Capability capability;
};

// The whole of what the page may call. The opener is deliberately absent: only the launcher's
// own sign-in code opens the browser, never the page.
constexpr std::array capabilities{
    Entry{"get_status", Capability::Command},
    Entry{"sign_in", Capability::Command},
    Entry{"sign_out", Capability::Command},
    Entry{"redeem_invite", Capability::Command},
    Entry{"change_name", Capability::Command},
    Entry{"update", Capability::Command},
    Entry{"play", Capability::Command},
    Entry{"updater.check", Capability::UpdaterCheck},
    Entry{"updater.download_and_install", Capability::UpdaterInstall},
    Entry{"dialog.message", Capability::DialogMessage},
    Entry{"process.restart", Capability::ProcessRestart},
};

constexpr std::string_view updater_event = "updater-progress";

std::expected<MessageDialog, std::string> read_dialog(const json::Value& args) {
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
    if (kind->has_value() && **kind == "error")
        dialog.kind = DialogKind::Error;
    else if (kind->has_value() && **kind != "info")
        return std::unexpected("invalid message dialog: args.kind: expected \"info\" or \"error\"");
    auto buttons = record->optional_record("buttons");
    if (!buttons)
        return fail(buttons.error());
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

std::string offer_json(const updater::Offer& offer) {
    nlohmann::ordered_json result = {
        {"version", offer.version}, {"body", nullptr}, {"date", nullptr}};
    if (offer.notes)
        result["body"] = *offer.notes;
    if (offer.date)
        result["date"] = *offer.date;
    return result.dump();
}

} // namespace

std::optional<Capability> capability(std::string_view cmd) {
    for (const auto& entry : capabilities) {
        if (entry.name == cmd)
            return entry.capability;
    }
    return std::nullopt;
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin))
        return false;
    // "app://localhost" must not also admit "app://localhost.example" or "app://localhost:8".
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::shared_ptr<Bridge> Bridge::create(std::shared_ptr<Host> host,
                                       std::shared_ptr<EventQueue> events, Services services,
                                       std::string origin) {
    std::shared_ptr<Bridge> bridge(
        new Bridge(std::move(host), std::move(events), std::move(services), std::move(origin)));
    bridge->m_self = bridge;
    return bridge;
}

void Bridge::receive(std::string_view page_uri, std::string_view message_json,
                     std::shared_ptr<Reply> reply) {
    if (!is_same_origin(page_uri, m_origin)) {
        reply->reject("calls are only accepted from the launcher's own page");
        return;
    }
    auto message = json::parse(message_json);
    if (!message) {
        reply->reject("malformed call: " + message.error().text());
        return;
    }
    auto record = json::Record::open(*message);
    if (!record) {
        reply->reject("malformed call: " + record.error().text());
        return;
    }
    auto cmd = record->string("cmd");
    if (!cmd) {
        reply->reject("malformed call: " + cmd.error().text());
        return;
    }
    auto allowed = capability(*cmd);
    if (!allowed) {
        reply->reject("unknown command: " + *cmd);
        return;
    }
    json::Value args = json::Value::object();
    if (const auto* given = record->find("args")) {
        if (!given->is_object()) {
            reply->reject("the arguments of " + *cmd + " must be an object");
            return;
        }
        args = *given;
    }

    switch (*allowed) {
    case Capability::Command:
        m_services.command(
            *cmd, args.dump(),
            [self = m_self.lock(), reply](std::expected<std::string, std::string> r) {
                self->answer(reply, std::move(r));
            });
        return;
    case Capability::UpdaterCheck:
        check_update(std::move(reply));
        return;
    case Capability::UpdaterInstall:
        install_update(std::move(reply));
        return;
    case Capability::DialogMessage:
        show_message(args.dump(), std::move(reply));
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

void Bridge::check_update(std::shared_ptr<Reply> reply) {
    std::thread([self = m_self.lock(), reply = std::move(reply)]() mutable {
        auto offer = self->m_services.check_update();
        if (!offer) {
            self->answer(std::move(reply), std::unexpected(offer.error()));
            return;
        }
        std::string result = "null";
        {
            std::lock_guard lock(self->m_offer_mutex);
            self->m_offer = *offer;
            if (*offer)
                result = offer_json(**offer);
        }
        self->answer(std::move(reply), std::move(result));
    }).detach();
}

void Bridge::install_update(std::shared_ptr<Reply> reply) {
    std::optional<updater::Offer> offer;
    {
        std::lock_guard lock(m_offer_mutex);
        offer = m_offer;
    }
    if (!offer) {
        reply->reject("no launcher update has been offered: check for one first");
        return;
    }
    std::thread([self = m_self.lock(), reply = std::move(reply),
                 offer = std::move(*offer)]() mutable {
        auto events = self->m_events;
        updater::Progress progress{
            .started =
                [events](std::optional<std::uint64_t> length) {
                    nlohmann::ordered_json payload = {{"event", "Started"},
                                                      {"data", {{"contentLength", nullptr}}}};
                    if (length)
                        payload["data"]["contentLength"] = *length;
                    events->emit(std::string(updater_event), payload.dump());
                },
            .chunk =
                [events](std::uint64_t n) { events->emit_chunk(std::string(updater_event), n); },
            .finished =
                [events] {
                    events->emit(std::string(updater_event), R"({"event":"Finished","data":{}})");
                },
        };
        auto installed = self->m_services.install_update(offer, progress);
        if (!installed) {
            self->answer(std::move(reply), std::unexpected(installed.error()));
            return;
        }
        self->answer(std::move(reply), std::string("null"));
    }).detach();
}

void Bridge::show_message(const std::string& args_json, std::shared_ptr<Reply> reply) {
    auto args = json::parse(args_json);
    auto dialog = args ? read_dialog(*args) : std::unexpected(args.error().text());
    if (!dialog) {
        reply->reject(dialog.error());
        return;
    }
    m_host->show_message(*dialog, [reply = std::move(reply)](std::string label) {
        reply->resolve(nlohmann::json(label).dump());
    });
}

void Bridge::restart(std::shared_ptr<Reply> reply) {
    // From the main loop, not from inside WebKit's message handler: the exec happens between
    // two events of the loop rather than in the middle of WebKit's own work.
    m_host->dispatch([self = m_self.lock(), reply = std::move(reply)] {
        std::string failure = self->m_services.restart();
        reply->reject("could not restart the launcher: " + failure);
    });
}

} // namespace lumbrin::shell
