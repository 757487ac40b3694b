// The player record in its two forms: as the gate sends it and as the page receives it. Below
// both the identity requests and the loopback listener, which both read it.
#pragma once

#include <string>

#include "json/json.hpp"

namespace lumbrin::records {

// The gate's form ("discord_id", "name", "tag", optional "has_invite").
struct GatePlayer {
    std::string discord_id;
    std::string name;
    std::string tag;
    bool has_invite = false;

    bool operator==(const GatePlayer&) const = default;
};

// Reads a GatePlayer; unknown keys ignored, "has_invite" false when absent.
json::Result<GatePlayer> read_gate_player(const json::Record& record);

// The page's form, keys in this order: "discordId", "name", "tag", "hasInvite".
nlohmann::ordered_json player_info_json(const GatePlayer& player);

} // namespace lumbrin::records
