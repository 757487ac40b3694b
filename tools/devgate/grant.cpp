// What the gate says about its builds: the manifest, and the download grant that names the
// current build's archive to a player with an invite (or a legacy invite key).
#include <algorithm>
#include <string>

#include "devgate/routes.hpp"

namespace lumbrin::devgate {

namespace {

using nlohmann::json;

// Describes the current build as it really is: the grant overrides are not applied here, so a test
// that sets one makes the manifest and the grant disagree. The current version must be among the
// builds, or at() throws.
json manifest_json(const DevGate::State& state) {
    const Build& build = state.builds.at(state.current_version);
    json file{{"path", "builds/" + build.zip.filename().string()},
              {"sha256", build.sha256},
              {"size", build.size}};
    return json{{"version", build.version},
                {"server", state.manifest.server},
                {"minLauncherVersion", state.manifest.min_launcher_version},
                {"changelog", state.manifest.changelog},
                {"files",
                 {{"mac", state.manifest.mac ? file : json(nullptr)},
                  {"win64", state.manifest.win64 ? file : json(nullptr)}}}};
}

// The checks run in a fixed order that decides the status: 400 for a missing platform, 401 for a
// bad session, 403 without permission, and 404 for a platform without a build only after that.
void handle_download(DevGate::State& state, const httplib::Request& req, httplib::Response& res) {
    auto body = body_with_strings(req, {"platform"});
    if (!body) {
        reply_error(res, 400, "the request needs a platform");
        return;
    }
    bool allowed = false;
    // A bearer token takes precedence over a key in the body: with an expired session the answer
    // is 401 even if the key would have been accepted.
    if (auto token = bearer(req)) {
        auto session = state.sessions.find(*token);
        if (session == state.sessions.end() || session->second.expired) {
            reply_error(res, 401, "your session has expired");
            return;
        }
        auto player = state.players.find(session->second.discord_id);
        // A session whose player is no longer known counts as having no invite and ends in 403,
        // not 401.
        allowed = player != state.players.end() && player->second.has_invite;
    } else if (body->contains("key") && (*body)["key"].is_string()) {
        auto key = (*body)["key"].get<std::string>();
        // The key must match exactly, and it is not used up, so it works for further downloads.
        allowed = std::find(state.invite_keys.begin(), state.invite_keys.end(), key) !=
                  state.invite_keys.end();
    }
    if (!allowed) {
        reply_error(res, 403, "an invite is needed to download");
        return;
    }
    std::string platform = (*body)["platform"].get<std::string>();
    // A known platform that is switched off and an unknown name get the same 404.
    if ((platform == "mac" && !state.manifest.mac) ||
        (platform == "win64" && !state.manifest.win64) ||
        (platform != "mac" && platform != "win64")) {
        reply_error(res, 404, "no build for " + platform);
        return;
    }
    const Build& build = state.builds.at(state.current_version);
    std::string name = build.zip.filename().string();
    // Each override replaces its own field alone. The size has none, so a grant with a forced
    // digest or address still states the real archive's size.
    reply_json(
        res, 200,
        json{{"url", state.grant_url ? *state.grant_url : state.base_url() + "/files/" + name},
             {"sha256", state.grant_sha256 ? *state.grant_sha256 : build.sha256},
             {"size", build.size},
             {"version", state.grant_version ? *state.grant_version : build.version}});
}

} // namespace

// Returns false for other paths and methods, leaving the request unanswered for another route.
bool serve_manifest_and_grant(DevGate::State& state, const httplib::Request& req,
                              httplib::Response& res) {
    if (req.method == "GET" && req.path == "/manifest") {
        reply_json(res, 200, manifest_json(state));
        return true;
    }
    if (req.method == "POST" && req.path == "/download") {
        handle_download(state, req, res);
        return true;
    }
    return false;
}

} // namespace lumbrin::devgate
