// What the parts of the local gate share: its whole in-memory state under one lock, and the
// helpers more than one part uses. Private to the gate; tests see only devgate.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devgate/devgate.hpp"

namespace httplib {
class Server;
}

namespace lumbrin::devgate {

// The player who consents at /auth/discord/start unless a test names another.
inline constexpr std::string_view demo_player_id = "100000000000000001";

struct Session {
    std::string discord_id;
    bool expired = false;
};

struct Handoff {
    std::string discord_id;
    std::string nonce;
};

struct DevGate::State {
    // The server and its thread; set up by start() and torn down by the destructor.
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listen_ended = false;
    std::uint16_t port = 0;
    std::string scheme = "http";
    std::filesystem::path owned_work_dir; // removed by the destructor

    // Guards every member below (bytes_sent is atomic and read without it).
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;

    // Accounts and sign-in.
    std::map<std::string, Player, std::less<>> players;
    std::map<std::string, Session, std::less<>> sessions;
    std::map<std::string, Handoff, std::less<>> handoffs;
    std::map<std::string, bool, std::less<>> invite_codes; // code -> used
    std::vector<std::string> invite_keys;
    std::chrono::seconds name_change_period = std::chrono::hours(24 * 30);
    std::vector<std::string> refused_names = {"admin", "moderator", "lumbrin"};
    std::string sign_in_player = std::string(demo_player_id);
    SignInMode sign_in_mode = SignInMode::Redirect;

    // Builds and what the manifest says about them.
    std::map<std::string, Build, std::less<>> builds; // by version
    std::string current_version;
    ManifestInfo manifest;

    // Delivery and its faults.
    std::map<std::string, Reply, std::less<>> replies;
    Delivery file_delivery = Delivery::Whole;
    FileServing file_serving;
    std::vector<FileFault> file_faults;
    std::atomic<std::uint64_t> bytes_sent = 0;
    // When the paced line has sent every file byte reserved on it so far.
    std::chrono::steady_clock::time_point line_free;
    std::uint64_t file_requests = 0;
    std::uint64_t multi_range_requests = 0;
    std::optional<std::string> grant_sha256;
    std::optional<std::string> grant_version;
    std::optional<std::string> grant_url;

    std::vector<RecordedRequest> received;

    // "http://127.0.0.1:<port>" (or https), as clients reach the gate.
    std::string base_url() const;
    // Sends nothing more until the gate stops; the client's own time limits end it first.
    // Takes the lock, so never call it while holding it.
    void stall();
    // Waits until `bytes` more of a file body have gone through the line at
    // `file_serving.send_rate` after those reserved before them; false when the gate stops
    // first. Takes the lock, so never call it while holding it.
    bool pace(std::uint64_t bytes);
    // A new session token for the player; the caller holds the lock.
    std::string new_session(std::string_view discord_id);
};

std::string lower(std::string_view text);

// Tokens and codes come from the system's random source; only letters, digits, "-" and "_",
// so they pass the launcher's handoff check and need no escaping in a URL.
std::string random_token(std::size_t length);

// Makes or loads the builds named by the options: the zips of `builds_dir`, else the sample
// build; the newest version becomes the current build. The error is a readable text.
std::expected<void, std::string> load_builds(DevGate::State& state);

} // namespace lumbrin::devgate
