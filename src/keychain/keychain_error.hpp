// The errors of the saved session, each rendering to one fixed line of text for the page.
#pragma once

#include <expected>
#include <string>

namespace lumbrin::keychain {

class [[nodiscard]] KeychainError {
  public:
    enum class Kind {
        // The store cannot be used at all: no service, no answer in time.
        Unavailable,
        // The store works but the item's keyring is locked (and no unlock prompt may be shown);
        // reads the same as Unavailable, since nothing the launcher does can help.
        Locked,
        ReadFailed,
        // A blank token was handed over to be saved; nothing was touched.
        EmptySession,
        SaveFailed,
        ClearFailed,
    };

    // `description`: the store's own words for the failure (empty for EmptySession).
    explicit KeychainError(Kind kind, std::string description = {})
        : m_kind(kind), m_description(std::move(description)) {}

    Kind kind() const { return m_kind; }
    const std::string& description() const { return m_description; }
    // The one line the page shows.
    std::string text() const;

    bool operator==(const KeychainError&) const = default;

  private:
    Kind m_kind;
    std::string m_description;
};

template<typename T> using Result = std::expected<T, KeychainError>;

} // namespace lumbrin::keychain
