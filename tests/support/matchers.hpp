// Matchers for std::expected results that print the error when they fail:
//   EXPECT_THAT(fetch(url), IsOk());
//   EXPECT_THAT(fetch(url), FailsWith(GateError::Kind::NoBuild));
//   EXPECT_THAT(parse("1.2"), HasValue(Version{1, 2, 0}));   // or HasValue(a matcher)
// An error is printed by its `text()`, a string error as itself, a record with an `error`
// member by that member, anything else as googletest prints it.
#pragma once

#include <concepts>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <gmock/gmock.h>

namespace lumbrin::test {

namespace matchers_detail {

template<typename E> std::string describe_error(const E& error) {
    if constexpr (requires {
                      { error.text() } -> std::convertible_to<std::string>;
                  })
        return error.text();
    else if constexpr (std::is_convertible_v<const E&, std::string>)
        return error;
    else if constexpr (requires { error.error; })
        return describe_error(error.error);
    else
        return ::testing::PrintToString(error);
}

// The kind of an error, whether a `kind()` member function or a `kind` field.
template<typename E> auto kind_of(const E& error) {
    if constexpr (requires { error.kind(); })
        return error.kind();
    else
        return error.kind;
}

class IsOkMatcher {
  public:
    template<typename Result>
    bool MatchAndExplain(const Result& result, ::testing::MatchResultListener* listener) const {
        if (result.has_value())
            return true;
        *listener << "which failed: " << describe_error(result.error());
        return false;
    }
    void DescribeTo(std::ostream* out) const { *out << "succeeds"; }
    void DescribeNegationTo(std::ostream* out) const { *out << "fails"; }
};

template<typename Kind> class FailsWithMatcher {
  public:
    explicit FailsWithMatcher(Kind kind) : m_kind(kind) {}

    template<typename Result>
    bool MatchAndExplain(const Result& result, ::testing::MatchResultListener* listener) const {
        if (result.has_value()) {
            *listener << "which succeeded";
            return false;
        }
        const auto& error = result.error();
        bool same = kind_of(error) == m_kind;
        *listener << "which failed with kind " << ::testing::PrintToString(kind_of(error)) << ": "
                  << describe_error(error);
        return same;
    }
    void DescribeTo(std::ostream* out) const {
        *out << "fails with kind " << ::testing::PrintToString(m_kind);
    }
    void DescribeNegationTo(std::ostream* out) const {
        *out << "does not fail with kind " << ::testing::PrintToString(m_kind);
    }

  private:
    Kind m_kind;
};

template<typename Result> class HasValueImpl : public ::testing::MatcherInterface<const Result&> {
  public:
    using Value = typename Result::value_type;

    explicit HasValueImpl(::testing::Matcher<const Value&> inner) : m_inner(std::move(inner)) {}

    bool MatchAndExplain(const Result& result,
                         ::testing::MatchResultListener* listener) const override {
        if (!result.has_value()) {
            *listener << "which failed: " << describe_error(result.error());
            return false;
        }
        *listener << "whose value " << ::testing::PrintToString(*result);
        ::testing::StringMatchResultListener inner;
        bool matched = m_inner.MatchAndExplain(*result, &inner);
        if (!inner.str().empty())
            *listener << " " << inner.str();
        if (!matched) {
            std::ostringstream wanted;
            m_inner.DescribeTo(&wanted);
            *listener << " does not " << wanted.str();
        }
        return matched;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "succeeds with a value that ";
        m_inner.DescribeTo(out);
    }
    void DescribeNegationTo(std::ostream* out) const override {
        *out << "fails or has a value that ";
        m_inner.DescribeNegationTo(out);
    }

  private:
    ::testing::Matcher<const Value&> m_inner;
};

template<typename Inner> class HasValueMatcher {
  public:
    explicit HasValueMatcher(Inner inner) : m_inner(std::move(inner)) {}

    template<typename Result> operator ::testing::Matcher<Result>() const {
        using Plain = std::remove_cvref_t<Result>;
        return ::testing::Matcher<Result>(new HasValueImpl<Plain>(
            ::testing::SafeMatcherCast<const typename Plain::value_type&>(m_inner)));
    }

  private:
    Inner m_inner;
};

} // namespace matchers_detail

// The result holds a value (of any type, void too).
inline auto IsOk() {
    return ::testing::MakePolymorphicMatcher(matchers_detail::IsOkMatcher());
}

// The result holds an error of this kind.
template<typename Kind> auto FailsWith(Kind kind) {
    return ::testing::MakePolymorphicMatcher(matchers_detail::FailsWithMatcher<Kind>(kind));
}

// The result holds a value equal to `expected`, or one that the matcher `expected` accepts.
template<typename Expected> auto HasValue(Expected expected) {
    return matchers_detail::HasValueMatcher<Expected>(std::move(expected));
}

} // namespace lumbrin::test
