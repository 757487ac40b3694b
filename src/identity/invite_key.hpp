// Invite codes left by earlier launchers in "invite_key" of the managed directory are carried
// over to the player's account once; "invite_key_migrated" records that this is done. This
// launcher never writes, changes or deletes "invite_key".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/player.hpp"

namespace lumbrin::identity {

// The code in "invite_key", trimmed of White_Space; nothing when the file is missing,
// unreadable, not UTF-8 or blank.
std::optional<std::string> read_invite_key(const std::filesystem::path& dir);

// The code still to redeem, or nothing. Once the marker exists the file is not read again;
// a player who has an invite, or no legacy code, finishes the migration (marker written).
std::optional<std::string> plan_invite_migration(const std::filesystem::path& dir, bool has_invite);

// Creates "invite_key_migrated" empty (or empties it); a failure is ignored.
void mark_migrated(const std::filesystem::path& dir);

// Redeems a pending legacy code for the signed-in player. Never fails: the player comes back
// with has_invite true when the code was redeemed, unchanged otherwise. An unreachable gate
// leaves the migration pending ("invite key migration deferred: <client error>" on standard
// error); any other refusal finishes it ("invite key migration failed: <error text>").
records::GatePlayer migrate_legacy_invite_key(const std::filesystem::path& dir,
                                              std::string_view base_url, std::string_view token,
                                              records::GatePlayer player);

} // namespace lumbrin::identity
