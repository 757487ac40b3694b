// The local gate's server: its lifetime (bind, serve from a thread, stop and join) and the one
// handler every request goes through, which records it, applies a forced reply or hands it to
// the part that serves its path. cpp-httplib is compiled only in this folder, so the rest of
// the tree builds without its header.
#include "devgate/devgate.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "devgate/routes.hpp"
#include "devgate/state.hpp"
#include "result/try.hpp"

namespace lumbrin::devgate {

namespace {

bool is_header_of_the_library(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& req) {
    RecordedRequest record{req.method, req.path, {}, {}, req.body};
    if (auto q = req.target.find('?'); q != std::string::npos) {
        record.query = req.target.substr(q + 1);
    }
    for (const auto& [name, value] : req.headers) {
        if (!is_header_of_the_library(name)) {
            record.headers.emplace_back(name, value);
        }
    }
    return record;
}

void handle(DevGate::State& state, const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(state.mutex);
    state.received.push_back(record(req));
    if (auto forced = state.replies.find(req.path); forced != state.replies.end()) {
        // A forced reply leaves as it stands, whatever Range the request named: the library
        // would otherwise cut the body to the range, or refuse it with 416 itself.
        const_cast<httplib::Request&>(req).ranges.clear();
        deliver_forced(state, res, forced->second);
        return;
    }
    if (serve_manifest_and_grant(state, req, res) || serve_files(state, req, res) ||
        serve_accounts(state, req, res)) {
        return;
    }
    reply_error(res, 404, "not found");
}

} // namespace

std::expected<std::unique_ptr<DevGate>, std::string> DevGate::start(Options options) {
    auto gate = std::unique_ptr<DevGate>(new DevGate());
    gate->m_state = std::make_unique<State>();
    State& state = *gate->m_state;
    state.options = std::move(options);
    state.players.emplace(std::string(demo_player_id),
                          Player{std::string(demo_player_id), "Demo Player", "0001", false, {}});
    state.invite_codes.emplace("demo", false);
    TRY(load_builds(state));

    if (state.options.tls) {
        auto server = std::make_unique<httplib::SSLServer>(state.options.tls->certificate.c_str(),
                                                           state.options.tls->private_key.c_str());
        if (!server->is_valid()) {
            return std::unexpected("cannot load the TLS certificate or key");
        }
        state.server = std::move(server);
        state.scheme = "https";
    } else {
        state.server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *state.server;
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
        handle(state, req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.Patch(".*", handler);
    // A download may wait on a slow reader; the server must not give up on it first.
    server.set_write_timeout(120, 0);
    // One request per connection: a kept-alive connection would hold a server thread, and so
    // the destructor, for the whole keep-alive time after the client is done.
    server.set_keep_alive_max_count(1);

    int port = 0;
    if (state.options.port == 0) {
        port = server.bind_to_any_port(state.options.host);
    } else if (server.bind_to_port(state.options.host, state.options.port)) {
        port = state.options.port;
    } else {
        port = -1;
    }
    if (port <= 0) {
        return std::unexpected("cannot listen on " + state.options.host + " port " +
                               std::to_string(state.options.port));
    }
    state.port = static_cast<std::uint16_t>(port);
    state.thread = std::thread([&state, &server] {
        server.listen_after_bind();
        state.listen_ended = true;
    });
    // stop() is ignored until the loop runs, so the destructor may rely on it only after this.
    while (!server.is_running() && !state.listen_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gate;
}

DevGate::~DevGate() {
    if (!m_state) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stopping_cv.notify_all();
    if (m_state->thread.joinable()) {
        m_state->server->stop();
        m_state->thread.join();
    }
    m_state->server.reset();
    if (!m_state->owned_work_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_state->owned_work_dir, ec);
    }
}

std::string DevGate::url() const {
    return m_state->base_url();
}
std::uint16_t DevGate::port() const {
    return m_state->port;
}

} // namespace lumbrin::devgate
