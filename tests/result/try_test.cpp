/*
 * Tests the TRY macro, which yields the value inside a std::expected or makes the enclosing
 * function return its error. Small helpers produce successes and failures on demand, and functions
 * or lambdas wrap them in TRY so that the early return can be observed from outside. Covered are
 * chains of steps, void results, errors converted to the caller's type, and values that can only
 * be moved.
 */
#include "result/try.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrin::result {
namespace {

// A typed error as the modules have them: a kind and the one line it renders to.
struct ModuleError {
    enum class Kind { Refused, Broken };
    Kind kind;
    std::string text() const { return kind == Kind::Refused ? "refused" : "broken"; }
    // Lets the tests compare whole std::expected results, errors included, with EXPECT_EQ.
    bool operator==(const ModuleError&) const = default;
};

// An error type that a narrower one converts to implicitly.
struct WideError {
    // Only the rendered line is kept and the kind is lost: Kind::Broken arrives as "broken".
    WideError(ModuleError inner) : text(inner.text()) {}
    std::string text;
};

// Hands its argument back as a temporary, so TRY is tried on a function's result and not on a
// variable.
std::expected<int, ModuleError> number(std::expected<int, ModuleError> given) {
    return given;
}

std::expected<void, ModuleError> check(bool ok) {
    if (!ok)
        return std::unexpected(ModuleError{ModuleError::Kind::Broken});
    return {};
}

// Each step records that it ran, so a test sees where propagation stopped.
std::expected<int, ModuleError> sum(std::expected<int, ModuleError> a,
                                    std::expected<int, ModuleError> b, bool ok,
                                    std::vector<std::string>& steps) {
    // On an error sum() returns from this line, before the push below, so steps stays empty.
    const int first = TRY(number(a));
    steps.push_back("first");
    TRY(check(ok));
    steps.push_back("check");
    const int second = TRY(number(b));
    steps.push_back("second");
    return first + second;
}

TEST(Try, GivesTheValueOrReturnsTheFirstError) {
    using Kind = ModuleError::Kind;
    const std::expected<int, ModuleError> refused = std::unexpected(ModuleError{Kind::Refused});
    const struct {
        std::expected<int, ModuleError> a, b;
        bool ok;
        std::expected<int, ModuleError> result;
        std::vector<std::string> steps;
    } cases[] = {
        {2, 3, true, 5, {"first", "check", "second"}},
        {refused, 3, true, refused, {}},
        {2, 3, false, std::unexpected(ModuleError{Kind::Broken}), {"first"}},
        {2, refused, true, refused, {"first", "check"}},
    };
    // In the third row, a gives 2 and "first" is recorded, then check(false) returns Broken. The 3
    // in b is never looked at and neither "check" nor "second" appears.
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        EXPECT_EQ(sum(c.a, c.b, c.ok, steps), c.result);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(Try, VoidCallerPropagatesAndFallsThrough) {
    // With void there is no value to take, so TRY stands as a statement whose only effect is the
    // possible return.
    auto both = [](bool first, bool second) -> std::expected<void, ModuleError> {
        TRY(check(first));
        TRY(check(second));
        return {};
    };
    EXPECT_TRUE(both(true, true).has_value());
    EXPECT_EQ(both(true, false).error().kind, ModuleError::Kind::Broken);
    EXPECT_EQ(both(false, true).error().kind, ModuleError::Kind::Broken);
}

TEST(Try, ConvertsTheErrorToTheCallersType) {
    auto wide = [](bool ok) -> std::expected<int, WideError> {
        TRY(check(ok));
        return 1;
    };
    EXPECT_EQ(wide(true).value(), 1);
    EXPECT_EQ(wide(false).error().text, "broken");

    // Callers whose errors are plain text get the error's one line.
    auto text = [](std::expected<int, ModuleError> given) -> std::expected<int, std::string> {
        // TRY works inside a larger expression: 21 comes out as 42, while an error leaves the
        // lambda before the multiplication.
        return TRY(number(given)) * 2;
    };
    EXPECT_EQ(text(21).value(), 42);
    EXPECT_EQ(text(std::unexpected(ModuleError{ModuleError::Kind::Refused})).error(), "refused");
}

TEST(Try, MovesValuesThatCannotBeCopiedAndLeavesNamedResultsAlone) {
    auto make = []() -> std::expected<std::unique_ptr<int>, ModuleError> {
        return std::make_unique<int>(7);
    };
    auto take = [&]() -> std::expected<int, ModuleError> {
        // A unique_ptr cannot be copied, so this compiles only if TRY moves the value out.
        std::unique_ptr<int> owned = TRY(make());
        return *owned;
    };
    EXPECT_EQ(take().value(), 7);

    // Named and const, so the string can only be copied out; the last check confirms that the
    // original still holds its 100 characters.
    const std::expected<std::string, ModuleError> named = std::string(100, 'x');
    auto copy = [&]() -> std::expected<std::size_t, ModuleError> {
        const std::string text = TRY(named);
        return text.size();
    };
    EXPECT_EQ(copy().value(), 100u);
    EXPECT_EQ(named.value(), std::string(100, 'x'));
}

} // namespace
} // namespace lumbrin::result
