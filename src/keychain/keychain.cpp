#include "keychain/keychain.hpp"

#include "keychain/store.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace lumbrin::keychain {

namespace {

constexpr std::string_view unavailable_prefix = "the OS credential store is unavailable: ";

std::string failure_text(const store::Failure& failure, std::string_view operation_prefix) {
    switch (failure.kind) {
    case store::Failure::Kind::Unavailable:
        return std::string(unavailable_prefix) + failure.description;
    case store::Failure::Kind::Operation:
        return std::string(operation_prefix) + failure.description;
    }
    return std::string(operation_prefix) + failure.description;
}

} // namespace

std::expected<std::optional<std::string>, std::string> load_session() {
    auto item = store::read_item();
    if (!item)
        return std::unexpected(failure_text(item.error(), "could not read the saved sign-in: "));
    if (!*item)
        return std::nullopt;
    std::string& data = **item;
    if (!text::is_valid_utf8(data))
        return std::unexpected(std::string("could not read the saved sign-in: the saved data is "
                                           "not valid UTF-8 text"));
    if (text::is_blank(data))
        return std::nullopt;
    return std::move(data);
}

std::expected<void, std::string> store_session(std::string_view token) {
    if (text::is_blank(token))
        return std::unexpected(std::string("the gate returned an empty session"));
    // Saving bytes that load_session would then refuse to read would lose the sign-in later
    // instead of now.
    if (!text::is_valid_utf8(token))
        return std::unexpected(
            std::string("could not save the sign-in: the session is not valid UTF-8 text"));
    auto written = store::write_item(token);
    if (!written)
        return std::unexpected(failure_text(written.error(), "could not save the sign-in: "));
    return {};
}

std::expected<void, std::string> clear_session() {
    auto deleted = store::delete_item();
    if (!deleted)
        return std::unexpected(
            failure_text(deleted.error(), "could not clear the saved sign-in: "));
    return {};
}

} // namespace lumbrin::keychain
