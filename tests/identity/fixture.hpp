// Shared pieces of the identity tests: a private temporary directory, a local gate with one
// signed-in player, and a scoped environment variable.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devgate/devgate.hpp"
#include "identity/identity_error.hpp"
#include "records/player.hpp"

namespace lumbrin::identity {

// Readable failure messages for the records the tests compare.
inline void PrintTo(const IdentityError& error, std::ostream* out) {
    *out << error.text();
}
inline void PrintTo(const records::GatePlayer& p, std::ostream* out) {
    *out << p.discord_id << "/" << p.name << "#" << p.tag << (p.has_invite ? " +invite" : "");
}

} // namespace lumbrin::identity

namespace lumbrin::identity::test {

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Sets (or with nullopt unsets) an environment variable and restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline const devgate::Player ann{"4242", "Ann", "0007", false, std::nullopt};

// A running local gate that knows `ann`, with a session for her in `token`.
struct Gate {
    std::unique_ptr<devgate::DevGate> server;
    std::string token;

    devgate::DevGate* operator->() const { return server.get(); }
    std::string url() const { return server->url(); }
};

// A reply to force onto a path of the gate.
inline devgate::Reply reply(int status, std::string body,
                            std::string content_type = "application/json",
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    devgate::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.headers = std::move(headers);
    return r;
}

// Starts the gate; throws (failing the test) when it cannot.
Gate start_gate();

// The address of a gate that just stopped: nothing listens there any more.
std::string closed_gate_url();

} // namespace lumbrin::identity::test
