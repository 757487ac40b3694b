// The gate's in-memory store as tests and the demo arrange it: players, sessions, invites,
// sign-in, manifest details, faults and the record of requests, each read or changed under the
// one lock so that a test may rearrange the gate between two requests.
#include <algorithm>
#include <random>

#include "devgate/state.hpp"

namespace lumbrin::devgate {

// Connects the gate's public controls to the shared state and holds the waits that slow or stop a
// reply. The DevGate methods take the mutex themselves, while new_session relies on its caller for
// it. stall and pace lock it too, but waiting on stopping_cv gives it up, so other requests and
// setters go on meanwhile. Readers hand out copies, which stay valid once the lock is gone.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string random_token(std::size_t length) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::random_device device;
    // Both ends are inclusive, hence size() - 1: the 64 symbols have indexes 0 to 63.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(alphabet[pick(device)]);
    }
    return out;
}

std::string DevGate::State::base_url() const {
    return scheme + "://" +
           (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) +
           ":" + std::to_string(port);
}

void DevGate::State::stall() {
    std::unique_lock lock(mutex);
    // The predicate sends a spurious wakeup back to waiting, and lets a call made after stopping
    // was set return at once.
    stopping_cv.wait(lock, [this] { return stopping; });
}

bool DevGate::State::pace(std::uint64_t bytes) {
    std::unique_lock lock(mutex);
    // Zero means no limit: nothing is reserved, and the division below never sees a zero rate.
    if (file_serving.send_rate == 0) {
        return !stopping;
    }
    using Clock = std::chrono::steady_clock;
    auto takes = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(file_serving.send_rate)));
    // Reserves the next slot on a line shared by all transfers. At 1000 bytes per second, two
    // callers asking for 500 bytes at the same moment get slots ending after 0.5 and 1.0 seconds.
    // Taking the later of line_free and now keeps an idle spell from building up credit for a
    // burst.
    line_free = std::max(line_free, Clock::now()) + takes;
    // A copy, because other callers move line_free on while this one waits with the mutex
    // released.
    const auto sent = line_free;
    // wait_until returns the predicate's value, so reaching the deadline normally gives true and a
    // stop gives false.
    return !stopping_cv.wait_until(lock, sent, [this] { return stopping; });
}

// Doesn't lock, because create_session already holds the mutex and std::mutex can't be locked
// twice by one thread. The id isn't checked against players.
std::string DevGate::State::new_session(std::string_view discord_id) {
    std::string token = "sess-" + random_token(40);
    sessions[token] = Session{std::string(discord_id)};
    return token;
}

// Header names compare without regard to case, so both sides are lowered; with repeated headers
// the first one recorded wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

void DevGate::add_player(Player player) {
    std::lock_guard lock(m_state->mutex);
    // Copied out first, since the player is moved into the map under this key. An existing player
    // with the same id is replaced.
    std::string id = player.discord_id;
    m_state->players[id] = std::move(player);
}

std::optional<Player> DevGate::player(std::string_view discord_id) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->players.find(discord_id);
    if (found == m_state->players.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string DevGate::create_session(std::string_view discord_id) {
    std::lock_guard lock(m_state->mutex);
    return m_state->new_session(discord_id);
}

// Marks the session instead of erasing it, so an expired token can still be told from an unknown
// one. Unknown tokens are ignored.
void DevGate::expire_session(std::string_view token) {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->sessions.find(token);
    if (found != m_state->sessions.end()) {
        found->second.expired = true;
    }
}

void DevGate::expire_all_sessions() {
    std::lock_guard lock(m_state->mutex);
    for (auto& [token, session] : m_state->sessions) {
        session.expired = true;
    }
}

void DevGate::set_name_change_period(std::chrono::seconds period) {
    std::lock_guard lock(m_state->mutex);
    m_state->name_change_period = period;
}

void DevGate::set_refused_names(std::vector<std::string> names) {
    std::lock_guard lock(m_state->mutex);
    m_state->refused_names = std::move(names);
}

void DevGate::add_invite_code(std::string code) {
    std::lock_guard lock(m_state->mutex);
    // emplace leaves an existing entry alone, so adding a used code again doesn't make it unused.
    m_state->invite_codes.emplace(std::move(code), false);
}

bool DevGate::invite_code_used(std::string_view code) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->invite_codes.find(code);
    // False both for an unknown code and for one not used yet.
    return found != m_state->invite_codes.end() && found->second;
}

void DevGate::add_invite_key(std::string key) {
    std::lock_guard lock(m_state->mutex);
    m_state->invite_keys.push_back(std::move(key));
}

void DevGate::set_sign_in_player(std::string_view discord_id) {
    std::lock_guard lock(m_state->mutex);
    m_state->sign_in_player = std::string(discord_id);
}

void DevGate::set_sign_in_mode(SignInMode mode) {
    std::lock_guard lock(m_state->mutex);
    m_state->sign_in_mode = mode;
}

std::string DevGate::create_handoff(std::string_view discord_id, std::string_view nonce) {
    std::lock_guard lock(m_state->mutex);
    std::string code = random_token(32);
    m_state->handoffs[code] = Handoff{std::string(discord_id), std::string(nonce)};
    return code;
}

void DevGate::set_manifest_info(ManifestInfo info) {
    std::lock_guard lock(m_state->mutex);
    m_state->manifest = std::move(info);
}

// The name is appended without escaping, so it must already be fit for a URL path.
std::string DevGate::file_url(std::string_view name) const {
    return m_state->base_url() + "/files/" + std::string(name);
}

void DevGate::set_reply(std::string path, Reply reply) {
    std::lock_guard lock(m_state->mutex);
    m_state->replies[std::move(path)] = std::move(reply);
}

void DevGate::clear_reply(std::string_view path) {
    std::lock_guard lock(m_state->mutex);
    // The map's transparent comparison finds a string_view without building a string; a path with
    // no forced reply is left as it is.
    if (auto found = m_state->replies.find(path); found != m_state->replies.end()) {
        m_state->replies.erase(found);
    }
}

// Slots already reserved by pace keep their times; a new rate applies from its next call.
void DevGate::set_file_serving(FileServing serving) {
    std::lock_guard lock(m_state->mutex);
    m_state->file_serving = serving;
}

void DevGate::queue_file_faults(std::vector<FileFault> faults) {
    std::lock_guard lock(m_state->mutex);
    // Appended behind the faults still waiting, so earlier ones keep their place.
    m_state->file_faults.insert(m_state->file_faults.end(), faults.begin(), faults.end());
}

std::size_t DevGate::queued_file_faults() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->file_faults.size();
}

std::uint64_t DevGate::file_bytes_sent() const {
    return m_state->bytes_sent.load();
}

std::uint64_t DevGate::file_requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->file_requests;
}

std::uint64_t DevGate::multi_range_requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->multi_range_requests;
}

void DevGate::set_file_delivery(Delivery delivery) {
    std::lock_guard lock(m_state->mutex);
    m_state->file_delivery = delivery;
}

void DevGate::set_grant_sha256(std::optional<std::string> sha256) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_sha256 = std::move(sha256);
}

void DevGate::set_grant_version(std::optional<std::string> version) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_version = std::move(version);
}

void DevGate::set_grant_url(std::optional<std::string> url) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_url = std::move(url);
}

std::vector<RecordedRequest> DevGate::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

// Matches the whole path exactly and keeps the order of the record.
std::vector<RecordedRequest> DevGate::requests_to(std::string_view path) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& request : m_state->received) {
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

// Empties only the record of requests; the byte and request counters keep their values.
void DevGate::clear_requests() {
    std::lock_guard lock(m_state->mutex);
    m_state->received.clear();
}

} // namespace lumbrin::devgate
