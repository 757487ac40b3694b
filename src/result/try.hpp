// TRY: a fallible call in one line. `auto dir = TRY(managed_dir());` gives the value of a
// successful std::expected (nothing for std::expected<void, E>) and otherwise returns its error
// from the enclosing function at once, so the happy path reads straight down.
//
// The enclosing function returns any std::expected whose error type the callee's error converts
// to implicitly; a callee's error with a text() of its one line also becomes that text where the
// caller's errors are plain text (the core's command results). Anything else does not compile.
//
// It is a GNU statement expression, which g++ and clang both accept. The callee's result is
// taken by value: TRY on a named result copies it and leaves it as it was.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace lumbrin::result {

template<typename From, typename To>
concept ErrorConvertsTo = std::is_convertible_v<From, To> ||
    (std::same_as<To, std::string>&& requires(const From& error) {
        { error.text() } -> std::convertible_to<std::string>;
    });

// A callee's error on its way out; becomes whatever std::expected the caller returns.
template<typename Error> class [[nodiscard]] Propagated {
  public:
    explicit Propagated(Error error) : m_error(std::move(error)) {}

    template<typename T, typename CallerError>
    requires ErrorConvertsTo<Error, CallerError>
    operator std::expected<T, CallerError>() && {
        if constexpr (std::is_convertible_v<Error, CallerError>)
            return std::unexpected<CallerError>(std::move(m_error));
        else
            return std::unexpected<CallerError>(m_error.text());
    }

  private:
    Error m_error;
};

template<typename T, typename E> T take_value(std::expected<T, E>&& result) {
    return std::move(*result);
}

template<typename E> void take_value(std::expected<void, E>&&) {}

} // namespace lumbrin::result

#define TRY(...)                                                                                   \
    ({                                                                                             \
        auto lumbrin_try_result = (__VA_ARGS__);                                                   \
        if (!lumbrin_try_result) [[unlikely]]                                                      \
            return ::lumbrin::result::Propagated(std::move(lumbrin_try_result).error());           \
        ::lumbrin::result::take_value(std::move(lumbrin_try_result));                              \
    })
