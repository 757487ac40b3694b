// Shared pieces of the identity tests: a local gate with one signed-in player, and the general
// test support under the names these suites use.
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
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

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

using lumbrin::test::read_file;
using lumbrin::test::reply;
using lumbrin::test::ScopedEnv;
using lumbrin::test::TempDir;
using lumbrin::test::write_file;

inline const devgate::Player ann{"4242", "Ann", "0007", false, std::nullopt};

// A running local gate that knows `ann`, with a session for her in `token`.
struct Gate {
    std::unique_ptr<devgate::DevGate> server;
    std::string token;

    devgate::DevGate* operator->() const { return server.get(); }
    std::string url() const { return server->url(); }
};

// Starts the gate; throws (failing the test) when it cannot.
Gate start_gate();

// An address on 127.0.0.1 where nothing listens.
std::string closed_gate_url();

} // namespace lumbrin::identity::test
