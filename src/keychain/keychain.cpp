#include "keychain/keychain.hpp"

#include "keychain/store.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace lumbrin::keychain {

namespace {

// `failed`: what a failure of the operation itself is, for the operation at hand.
KeychainError from_store(store::Failure failure, KeychainError::Kind failed) {
    switch (failure.kind) {
    case store::Failure::Kind::Unavailable:
        return KeychainError(KeychainError::Kind::Unavailable, std::move(failure.description));
    case store::Failure::Kind::Locked:
        return KeychainError(KeychainError::Kind::Locked, std::move(failure.description));
    case store::Failure::Kind::Operation:
        break;
    }
    return KeychainError(failed, std::move(failure.description));
}

} // namespace

Result<std::optional<std::string>> load_session() {
    auto item = store::read_item();
    if (!item)
        return std::unexpected(
            from_store(std::move(item.error()), KeychainError::Kind::ReadFailed));
    if (!*item)
        return std::nullopt;
    std::string& data = **item;
    if (!text::is_valid_utf8(data))
        return std::unexpected(KeychainError(KeychainError::Kind::ReadFailed,
                                             "the saved data is not valid UTF-8 text"));
    if (text::is_blank(data))
        return std::nullopt;
    return std::move(data);
}

Result<void> store_session(std::string_view token) {
    if (text::is_blank(token))
        return std::unexpected(KeychainError(KeychainError::Kind::EmptySession));
    // Saving bytes that load_session would then refuse to read would lose the sign-in later
    // instead of now.
    if (!text::is_valid_utf8(token))
        return std::unexpected(
            KeychainError(KeychainError::Kind::SaveFailed, "the session is not valid UTF-8 text"));
    if (auto written = store::write_item(token); !written)
        return std::unexpected(
            from_store(std::move(written.error()), KeychainError::Kind::SaveFailed));
    return {};
}

Result<void> clear_session() {
    if (auto deleted = store::delete_item(); !deleted)
        return std::unexpected(
            from_store(std::move(deleted.error()), KeychainError::Kind::ClearFailed));
    return {};
}

} // namespace lumbrin::keychain
