// A command's failure as the core knows it: a kind that the router and the hosts above it can
// act on, and the one line of text that the page and the command line show. The line is the
// same one the command always answered; only the router turns the error into that text.
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include "disk/install_error.hpp"

namespace lumbrin::lib {

class [[nodiscard]] CommandError {
  public:
    enum class Kind {
        // Stopped on request (`cancel`, Ctrl-C); the router answers with the command's own line.
        Cancelled,
        // The command needs a saved session and there is none.
        NotSignedIn,
        // Another call of its kind runs and this one does not wait for it.
        Busy,
        // The installed build is damaged; Update repairs it.
        Damaged,
        // Anything else: the line says what.
        Failed,
    };

    // A failure of kind Failed: any line that carries no kind of its own.
    CommandError(std::string text) : m_kind(Kind::Failed), m_text(std::move(text)) {}
    CommandError(const char* text) : CommandError(std::string(text)) {}
    // The installer's errors keep what they mean: a stopped installation is Cancelled.
    CommandError(const disk::InstallError& error);
    // Any other module's error (GateError, KeychainError, …) is Failed, with its own line; so
    // TRY passes them up from a command unchanged.
    template<typename Error>
    requires requires(const Error& error) {
        { error.text() } -> std::convertible_to<std::string>;
    }
    CommandError(const Error& error) : CommandError(std::string(error.text())) {}

    // "update cancelled", the line of a stopped update; the router answers a stopped verify or
    // repair with its own.
    static CommandError cancelled();
    static CommandError not_signed_in(std::string text) {
        return {Kind::NotSignedIn, std::move(text)};
    }
    static CommandError busy(std::string text) { return {Kind::Busy, std::move(text)}; }
    static CommandError damaged(std::string text) { return {Kind::Damaged, std::move(text)}; }

    Kind kind() const { return m_kind; }
    // The one line the page shows.
    const std::string& text() const { return m_text; }

    bool operator==(const CommandError&) const = default;

  private:
    CommandError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    std::string m_text;
};

} // namespace lumbrin::lib
