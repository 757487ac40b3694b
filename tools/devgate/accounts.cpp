// The gate's identity routes: the Discord sign-in and its handoff, sessions, the player record,
// name changes, invite codes and the game token.
#include <chrono>
#include <string>

#include "devgate/routes.hpp"

namespace lumbrin::devgate {

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

json player_json(const Player& player) {
    return json{{"discord_id", player.discord_id},
                {"name", player.name},
                {"tag", player.tag},
                {"has_invite", player.has_invite}};
}

// JSON placed inside a <script> element must not be able to close it.
std::string script_safe(const json& value) {
    std::string text = value.dump();
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The session's player, or a 401 already written.
std::optional<std::string> authorised(DevGate::State& state, const httplib::Request& req,
                                      httplib::Response& res) {
    auto token = bearer(req);
    if (token) {
        auto session = state.sessions.find(*token);
        if (session != state.sessions.end() && !session->second.expired &&
            state.players.contains(session->second.discord_id)) {
            return session->second.discord_id;
        }
    }
    reply_error(res, 401, "your session has expired");
    return std::nullopt;
}

void handle_rename(DevGate::State& state, const httplib::Request& req, httplib::Response& res,
                   const std::string& id) {
    auto body = body_with_strings(req, {"name"});
    if (!body) {
        reply_error(res, 400, "the request needs a name");
        return;
    }
    std::string name = (*body)["name"].get<std::string>();
    if (name.empty() || name.size() > 64) {
        reply_error(res, 400, "that name is not allowed");
        return;
    }
    std::string wanted = lower(name);
    for (const auto& refused : state.refused_names) {
        if (lower(refused) == wanted) {
            reply_error(res, 400, "that name is not allowed");
            return;
        }
    }
    Player& player = state.players.at(id);
    auto now = Clock::now();
    if (player.last_name_change && now < *player.last_name_change + state.name_change_period) {
        auto wait = std::chrono::ceil<std::chrono::seconds>(*player.last_name_change +
                                                            state.name_change_period - now);
        reply_json(res, 429,
                   json{{"error", "you can change your name only once in a while"},
                        {"retry_after", wait.count()}});
        return;
    }
    player.name = name;
    player.last_name_change = now;
    reply_json(res, 200, player_json(player));
}

void handle_redeem(DevGate::State& state, const httplib::Request& req, httplib::Response& res,
                   const std::string& id) {
    auto body = body_with_strings(req, {"code"});
    if (!body) {
        reply_error(res, 400, "the request needs a code");
        return;
    }
    auto code = state.invite_codes.find((*body)["code"].get<std::string>());
    if (code == state.invite_codes.end()) {
        reply_error(res, 400, "that invite code is not valid");
        return;
    }
    if (code->second) {
        reply_error(res, 400, "that invite code has already been used");
        return;
    }
    code->second = true;
    state.players.at(id).has_invite = true;
    reply_json(res, 200, json{{"ok", true}});
}

void handle_handoff(DevGate::State& state, const httplib::Request& req, httplib::Response& res) {
    auto body = body_with_strings(req, {"code", "nonce"});
    if (!body) {
        reply_error(res, 400, "the request needs a code and a nonce");
        return;
    }
    auto handoff = state.handoffs.find((*body)["code"].get<std::string>());
    if (handoff == state.handoffs.end() ||
        handoff->second.nonce != (*body)["nonce"].get<std::string>()) {
        reply_error(res, 400, "that sign-in link is no longer valid");
        return;
    }
    std::string id = handoff->second.discord_id;
    state.handoffs.erase(handoff);
    auto player = state.players.find(id);
    if (player == state.players.end()) {
        reply_error(res, 400, "that sign-in link is no longer valid");
        return;
    }
    reply_json(res, 200,
               json{{"session", state.new_session(id)}, {"player", player_json(player->second)}});
}

void handle_game_token(httplib::Response& res) {
    auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                       (Clock::now() + std::chrono::hours(1)).time_since_epoch())
                       .count();
    reply_json(res, 200,
               json{{"discord_access_token", "dat-" + random_token(32)}, {"expires_at", expires}});
}

// The nonce goes back as the launcher sent it, percent-encoded for the query.
std::string query_encoded(std::string_view text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

// The page that hands the session to the listener itself: its script POSTs it there.
std::string page_post(const std::string& callback, const json& payload) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
           "<title>Signing in</title></head><body>\n"
           "<p id=\"status\">Signing you in…</p>\n<script>\n"
           "fetch(" +
           script_safe(callback) +
           ", {method: \"POST\", headers: {\"content-type\": "
           "\"application/json\"}, body: JSON.stringify(" +
           script_safe(payload) +
           ")}).then(r => { document.getElementById(\"status\").textContent = "
           "r.ok ? \"Signed in — you can close this window.\" : \"The launcher "
           "refused the sign-in.\"; }, () => { "
           "document.getElementById(\"status\").textContent = \"The launcher "
           "could not be reached.\"; });\n</script>\n</body></html>\n";
}

void handle_discord_start(DevGate::State& state, const httplib::Request& req,
                          httplib::Response& res) {
    std::string port_text = req.get_param_value("port");
    std::string nonce = req.get_param_value("nonce");
    int listener_port = 0;
    bool port_ok = !port_text.empty() && port_text.size() <= 5 &&
                   port_text.find_first_not_of("0123456789") == std::string::npos;
    if (port_ok) {
        listener_port = std::stoi(port_text);
    }
    if (!port_ok || listener_port < 1 || listener_port > 65535 || nonce.empty()) {
        res.status = 400;
        res.set_content("<!doctype html><p>Missing port or nonce.</p>", "text/html");
        return;
    }
    auto player = state.players.find(state.sign_in_player);
    if (player == state.players.end()) {
        res.status = 403;
        res.set_content("<!doctype html><p>Discord refused the sign-in.</p>", "text/html");
        return;
    }
    std::string callback = "http://127.0.0.1:" + std::to_string(listener_port) + "/callback";
    if (state.sign_in_mode == SignInMode::Redirect) {
        std::string code = random_token(32);
        state.handoffs[code] = Handoff{player->first, nonce};
        res.set_redirect(callback + "?handoff=" + code + "&nonce=" + query_encoded(nonce), 302);
        return;
    }
    json payload{{"session", state.new_session(player->first)},
                 {"nonce", nonce},
                 {"player", player_json(player->second)}};
    res.status = 200;
    res.set_content(page_post(callback, payload), "text/html; charset=utf-8");
}

} // namespace

bool serve_accounts(DevGate::State& state, const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (get && path == "/me") {
        if (auto id = authorised(state, req, res)) {
            reply_json(res, 200, player_json(state.players.at(*id)));
        }
    } else if (post && path == "/me/name") {
        if (auto id = authorised(state, req, res)) {
            handle_rename(state, req, res, *id);
        }
    } else if (post && path == "/invite/redeem") {
        if (auto id = authorised(state, req, res)) {
            handle_redeem(state, req, res, *id);
        }
    } else if (post && path == "/auth/handoff") {
        handle_handoff(state, req, res);
    } else if (post && path == "/auth/game-token") {
        if (authorised(state, req, res)) {
            handle_game_token(res);
        }
    } else if (get && path == "/auth/discord/start") {
        handle_discord_start(state, req, res);
    } else {
        return false;
    }
    return true;
}

} // namespace lumbrin::devgate
