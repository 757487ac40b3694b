/*
 * Turns the credential store's answer into a session or a command error, and deletes the stored
 * session when an identity error's kind is SessionExpired; identity_failure does that before
 * handing the error's text back.
 */
#include "lib/session.hpp"

#include "keychain/keychain.hpp"
#include "result/try.hpp"

namespace lumbrin::lib {

std::expected<std::string, CommandError> saved_session() {
    auto session = TRY(keychain::load_session());
    if (!session)
        return std::unexpected(CommandError::not_signed_in("sign in with Discord first"));
    return std::move(*session);
}

void forget_session_if_expired(const identity::IdentityError& error) {
    if (error.kind() == identity::IdentityError::Kind::SessionExpired)
        (void)keychain::clear_session();
}

std::unexpected<std::string> identity_failure(const identity::IdentityError& error) {
    forget_session_if_expired(error);
    return std::unexpected(error.text());
}

} // namespace lumbrin::lib
