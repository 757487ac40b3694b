/*
 * Turns the gate's player record into a struct and that struct into the page's JSON, stopping at
 * the first field that cannot be read.
 */
#include "records/player.hpp"
#include "result/try.hpp"

namespace lumbrin::records {

json::Result<GatePlayer> read_gate_player(const json::Record& record) {
    auto discord_id = TRY(record.string("discord_id"));
    auto name = TRY(record.string("name"));
    auto tag = TRY(record.string("tag"));
    auto has_invite = TRY(record.optional_boolean("has_invite"));
    return GatePlayer{discord_id, name, tag, has_invite.value_or(false)};
}

nlohmann::ordered_json player_info_json(const GatePlayer& player) {
    // The ordered type keeps keys as inserted, so the order of these assignments is the order the
    // page receives.
    nlohmann::ordered_json info;
    info["discordId"] = player.discord_id;
    info["name"] = player.name;
    info["tag"] = player.tag;
    info["hasInvite"] = player.has_invite;
    return info;
}

} // namespace lumbrin::records
