#include "records/player.hpp"

namespace lumbrin::records {

json::Result<GatePlayer> read_gate_player(const json::Record& record) {
    auto discord_id = record.string("discord_id");
    if (!discord_id)
        return std::unexpected(discord_id.error());
    auto name = record.string("name");
    if (!name)
        return std::unexpected(name.error());
    auto tag = record.string("tag");
    if (!tag)
        return std::unexpected(tag.error());
    auto has_invite = record.optional_boolean("has_invite");
    if (!has_invite)
        return std::unexpected(has_invite.error());
    return GatePlayer{*discord_id, *name, *tag, has_invite->value_or(false)};
}

nlohmann::ordered_json player_info_json(const GatePlayer& player) {
    nlohmann::ordered_json info;
    info["discordId"] = player.discord_id;
    info["name"] = player.name;
    info["tag"] = player.tag;
    info["hasInvite"] = player.has_invite;
    return info;
}

} // namespace lumbrin::records
