/*
 * Builds GoogleMock matchers in two stages, because the type of the expected under test is unknown
 * when `HasValue(1)` is written. The factory functions wrap the inner matcher in a small object
 * that remembers only the side it is for. When an assertion asks for a matcher of a concrete type,
 * that object converts itself into an implementation, which checks the side first and only then
 * runs the inner matcher.
 */
#pragma once

/// GoogleMock matchers for std::expected.
///
///   EXPECT_THAT(parse("1"), HasValue(1));
///   EXPECT_THAT(parse("x"), HasError(ParseError::NotANumber));
///   EXPECT_THAT(save(), HasValue());          // any value, also for expected<void, E>
///   EXPECT_THAT(load(), HasError());          // any error

#include <expected>
#include <ostream>
#include <type_traits>

#include <gmock/gmock.h>

namespace veska::testing {
namespace detail {

// Left undefined, so using these matchers on anything but a std::expected fails to compile.
template <typename T>
struct ExpectedTraits;

template <typename T, typename E>
struct ExpectedTraits<std::expected<T, E>> {
  using Value = T;
  using Error = E;
};

enum class Side { Value, Error };

template <typename Expected, Side side, typename InnerMatcher>
class ExpectedMatcherImpl : public ::testing::MatcherInterface<const Expected&> {
  using Traits = ExpectedTraits<std::remove_cvref_t<Expected>>;
  using Inner = std::conditional_t<side == Side::Value, typename Traits::Value, typename Traits::Error>;
  // True only for the value side of `expected<void, E>`. There is nothing to pass to an inner
  // matcher then, and `const void&` is not a valid type, so `int` takes its place in the matcher's
  // type and the inner matcher is never run.
  static constexpr bool k_void_value = std::is_void_v<Inner>;
  using InnerArg = std::conditional_t<k_void_value, int, Inner>;

 public:
  explicit ExpectedMatcherImpl(const InnerMatcher& inner)
      : m_inner(::testing::SafeMatcherCast<const InnerArg&>(inner)) {}

  bool MatchAndExplain(const Expected& actual, ::testing::MatchResultListener* listener) const override {
    const bool has = side == Side::Value ? actual.has_value() : !actual.has_value();
    // Must come before any access to the value or error, since reading the side that is not held
    // is undefined. `HasError()` on an expected holding 5 stops here with "which holds a value 5".
    if (!has) {
      *listener << (side == Side::Value ? "which holds an error" : "which holds a value");
      if constexpr (side == Side::Value) {
        *listener << " " << ::testing::PrintToString(actual.error());
      } else if constexpr (!std::is_void_v<typename Traits::Value>) {
        *listener << " " << ::testing::PrintToString(*actual);
      }
      return false;
    }
    if constexpr (k_void_value) {
      return true;
    } else if constexpr (side == Side::Value) {
      ::testing::StringMatchResultListener inner_listener;
      // The inner explanation is collected apart so that the value is printed first, and the comma
      // appears only when there is an explanation.
      const bool matched = m_inner.MatchAndExplain(*actual, &inner_listener);
      *listener << "whose value " << ::testing::PrintToString(*actual);
      if (!inner_listener.str().empty()) *listener << ", " << inner_listener.str();
      return matched;
    } else {
      ::testing::StringMatchResultListener inner_listener;
      const bool matched = m_inner.MatchAndExplain(actual.error(), &inner_listener);
      *listener << "whose error " << ::testing::PrintToString(actual.error());
      if (!inner_listener.str().empty()) *listener << ", " << inner_listener.str();
      return matched;
    }
  }

  void DescribeTo(std::ostream* os) const override {
    *os << (side == Side::Value ? "holds a value" : "holds an error");
    if constexpr (!k_void_value) {
      *os << " that ";
      m_inner.DescribeTo(os);
    }
  }

  void DescribeNegationTo(std::ostream* os) const override {
    *os << (side == Side::Value ? "does not hold a value" : "does not hold an error");
    if constexpr (!k_void_value) {
      *os << " that ";
      // The inner text stays positive because the negation covers the whole phrase: "does not hold
      // a value that is equal to 1" is also true of an error.
      m_inner.DescribeTo(os);
    }
  }

 private:
  ::testing::Matcher<const InnerArg&> m_inner;
};

template <Side side, typename InnerMatcher>
class ExpectedMatcher {
 public:
  explicit ExpectedMatcher(InnerMatcher inner) : m_inner(std::move(inner)) {}

  template <typename Expected>
  operator ::testing::Matcher<Expected>() const {  // NOLINT(google-explicit-constructor)
    using Bare = std::remove_cvref_t<Expected>;
    // The Matcher takes ownership of the new object. `m_inner` is copied, so one matcher object
    // can be converted many times.
    return ::testing::Matcher<Expected>(new ExpectedMatcherImpl<Bare, side, InnerMatcher>(m_inner));
  }

 private:
  InnerMatcher m_inner;
};

}  // namespace detail

/// Matches a std::expected that holds a value matching `inner`.
template <typename InnerMatcher>
auto HasValue(InnerMatcher inner) {
  return detail::ExpectedMatcher<detail::Side::Value, InnerMatcher>(std::move(inner));
}

/// Matches a std::expected that holds any value.
inline auto HasValue() { return HasValue(::testing::_); }

/// Matches a std::expected that holds an error matching `inner`.
template <typename InnerMatcher>
auto HasError(InnerMatcher inner) {
  return detail::ExpectedMatcher<detail::Side::Error, InnerMatcher>(std::move(inner));
}

/// Matches a std::expected that holds any error.
inline auto HasError() { return HasError(::testing::_); }

}  // namespace veska::testing
