/*
 * Checks the expected matchers from both sides, by what they accept and by the text they produce.
 * The first test goes through EXPECT_THAT; the second collects explanations through a listener, or
 * asks for a matcher's description.
 */
#include "veska/testing/expected_matchers.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Not;
using ::testing::StartsWith;
using veska::testing::HasError;
using veska::testing::HasValue;

std::string explain(const ::testing::Matcher<const std::expected<int, std::string>&>& m,
                    const std::expected<int, std::string>& value) {
  ::testing::StringMatchResultListener listener;
  // The verdict is dropped here, because only the text left in the listener is compared.
  m.MatchAndExplain(value, &listener);
  return listener.str();
}

TEST(ExpectedMatchers, MatchTheSideAndTheInnerMatcher) {
  const std::expected<int, std::string> ok = 4;
  const std::expected<int, std::string> failed = std::unexpected(std::string("нет сети"));
  EXPECT_THAT(ok, HasValue(4));
  EXPECT_THAT(ok, HasValue());
  EXPECT_THAT(ok, Not(HasValue(5)));
  EXPECT_THAT(ok, Not(HasError()));
  EXPECT_THAT(failed, HasError(StartsWith("нет")));
  EXPECT_THAT(failed, Not(HasValue()));

  // With void there is no held value to pass to an inner matcher, so HasValue() stands without an
  // argument.
  const std::expected<void, int> done;
  const std::expected<void, int> refused = std::unexpected(7);
  EXPECT_THAT(done, HasValue());
  EXPECT_THAT(refused, HasError(7));
  EXPECT_THAT(refused, Not(HasValue()));
}

TEST(ExpectedMatchers, ExplainWhatWasHeld) {
  EXPECT_EQ(explain(HasValue(4), std::unexpected(std::string("boom"))), "which holds an error \"boom\"");
  EXPECT_EQ(explain(HasError(), 9), "which holds a value 9");
  using Result = std::expected<int, int>;
  // The alias keeps the comma of std::expected<int, int> out of the macro's argument list.
  EXPECT_EQ(::testing::DescribeMatcher<Result>(HasValue(3)), "holds a value that is equal to 3");
}

}  // namespace
