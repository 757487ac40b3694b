// The player's saved session: one session token kept between runs in the operating system's
// credential store (the macOS keychain, the freedesktop Secret Service on Linux), in one
// generic-password item with service "com.tallowgames.lumbrin" and account "session" (test builds
// use a service of their own, "com.tallowgames.lumbrin.tests").
//
// The three operations are synchronous and keep no state; any thread may call them at any
// time. Each failure is a KeychainError whose text is one line for the page:
//   Unavailable   "the OS credential store is unavailable: <description>"  the store cannot be
//                 used at all (no service, no answer within a few seconds)
//   Locked        the same line: the item's keyring is locked
//   ReadFailed    "could not read the saved sign-in: <description>"         (load_session)
//   EmptySession  "the gate returned an empty session"                      (store_session)
//   SaveFailed    "could not save the sign-in: <description>"               (store_session)
//   ClearFailed   "could not clear the saved sign-in: <description>"        (clear_session)
// The descriptions are the store's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keychain/keychain_error.hpp"

namespace lumbrin::keychain {

// The saved token exactly as stored (never trimmed), or nothing when no item exists or its
// text is empty or only white space; such an item is left in place.
[[nodiscard]] Result<std::optional<std::string>> load_session();

// Saves the token's bytes exactly, replacing the data of an existing item (never adding a
// second one). A token that is empty or only white space is refused and nothing is touched.
[[nodiscard]] Result<void> store_session(std::string_view token);

// Removes the item; succeeds when there is none.
[[nodiscard]] Result<void> clear_session();

} // namespace lumbrin::keychain
