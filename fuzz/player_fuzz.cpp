// The gate's player record (GET /me) and the handoff reply that carries one.
#include <cstdlib>

#include "identity/sign_in.hpp"
#include "records/player.hpp"
#include "json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse(text);
    if (!value)
        return 0;
    if (auto record = json::Record::open(*value)) {
        if (auto player = records::read_gate_player(*record)) {
            // The page's form always carries the four keys, whatever the gate left out.
            const auto page = records::player_info_json(*player);
            if (page.size() != 4 || !page.contains("hasInvite"))
                std::abort();
        }
    }
    (void)identity::read_handoff_session(*value);
    return 0;
}
