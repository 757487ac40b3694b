// The player's saved session: one session token kept between runs in the operating system's
// credential store (the macOS keychain, the freedesktop Secret Service on Linux), in one
// generic-password item with service "com.tallowgames.lumbrin" and account "session".
//
// The three operations are synchronous and keep no state; any thread may call them at any
// time. Each failure is one line of text for the page:
//   "the OS credential store is unavailable: <description>"  the store cannot be used at all
//       (no service, no answer within a few seconds, or the item's keyring is locked)
//   "could not read the saved sign-in: <description>"         (load_session)
//   "the gate returned an empty session"                      (store_session, blank token)
//   "could not save the sign-in: <description>"               (store_session)
//   "could not clear the saved sign-in: <description>"        (clear_session)
// The descriptions are the store's own.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::keychain {

// The saved token exactly as stored (never trimmed), or nothing when no item exists or its
// text is empty or only white space; such an item is left in place.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> load_session();

// Saves the token's bytes exactly, replacing the data of an existing item (never adding a
// second one). A token that is empty or only white space is refused and nothing is touched.
[[nodiscard]] std::expected<void, std::string> store_session(std::string_view token);

// Removes the item; succeeds when there is none.
[[nodiscard]] std::expected<void, std::string> clear_session();

} // namespace lumbrin::keychain
