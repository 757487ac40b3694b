// The logic of the page commands `redeem_invite` and `change_name`. Each loads the saved
// session afresh and answers with the player record in the page's form (PlayerInfo) or with
// the one line of text the page shows. `base_url` is the gate base URL as the caller read it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumbrin::identity {

// Trims the code ("enter your invite code" when nothing is left, before the session is read),
// redeems it, then fetches the player record.
std::expected<nlohmann::ordered_json, std::string> redeem_invite_command(std::string_view base_url,
                                                                         std::string_view code);

// Trims the name, checks it with validate_name (no request when it fails), sends the change.
std::expected<nlohmann::ordered_json, std::string> change_name_command(std::string_view base_url,
                                                                       std::string_view name);

} // namespace lumbrin::identity
