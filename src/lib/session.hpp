// The saved session as the commands use it, and the one place that forgets it when the gate no
// longer accepts it.
#pragma once

#include <expected>
#include <string>

#include "identity/identity_error.hpp"
#include "lib/command_error.hpp"

namespace lumbrin::lib {

// The saved session token; "sign in with Discord first" (NotSignedIn) when there is none, or the
// credential store's own text (Failed) when it cannot be read.
std::expected<std::string, CommandError> saved_session();

// The gate answered SessionExpired: keeping the session would only fail again, so it is deleted
// and the next status report shows the player signed out. Any other error changes nothing.
// Whether the deletion worked changes nothing for the caller either.
void forget_session_if_expired(const identity::IdentityError& error);

// A command's failure on an identity request: the session is forgotten when it expired, then
// the command answers the error's own text.
std::unexpected<std::string> identity_failure(const identity::IdentityError& error);

} // namespace lumbrin::lib
