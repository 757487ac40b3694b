/*
 * Starts the shared local gate, registers the player before opening her session, and builds an
 * address on a closed port.
 */
#include "identity/fixture.hpp"

namespace lumbrin::identity::test {

Gate start_gate() {
    Gate gate;
    gate.server = lumbrin::test::start_gate();
    gate.server->add_player(ann);
    gate.token = gate.server->create_session(ann.discord_id);
    return gate;
}

std::string closed_gate_url() {
    return "http://127.0.0.1:" + std::to_string(lumbrin::test::closed_port());
}

} // namespace lumbrin::identity::test
