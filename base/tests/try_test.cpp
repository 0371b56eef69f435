/*
 * Drives the error-propagating macros, plain and coroutine, through small functions built mostly
 * on parse_digit, whose errors they must hand to the caller unchanged or widened. The plain forms
 * leave an ordinary function early; the VESKA_CO_ forms do the same in a coroutine, where the
 * error has to arrive through the promise. g_steps is shared state that shows how far check got,
 * so a test sets it to zero before each call it measures.
 */
#include "veska/base/try.hpp"

#include <coroutine>
#include <exception>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/testing/expected_matchers.hpp"

namespace {

using veska::testing::HasError;
using veska::testing::HasValue;

enum class ParseError { Empty, NotANumber };
// The implicit constructor lets a ParseError turn into a WideError as the macros pass it out of
// add and co_add.
struct WideError {
  WideError(ParseError e) : cause(e) {}  // NOLINT(google-explicit-constructor)
  ParseError cause;
  bool operator==(const WideError&) const = default;
};

std::expected<int, ParseError> parse_digit(const std::string& text) {
  if (text.empty()) return std::unexpected(ParseError::Empty);
  // The length is tested as well as the character, so "44" is NotANumber although both of its
  // characters are digits.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return std::unexpected(ParseError::NotANumber);
  return text[0] - '0';
}

int g_steps = 0;

std::expected<void, ParseError> check(const std::string& text) {
  ++g_steps;
  // Only the error matters here; the parsed digit is dropped. A good text leaves g_steps two
  // higher, a bad one only one higher.
  VESKA_TRY(parse_digit(text));
  ++g_steps;
  return {};
}

// Converts the error to a wider type on the way out and assigns twice on one
// line range, which checks that the hidden temporaries do not collide.
std::expected<int, WideError> add(const std::string& a, const std::string& b) {
  VESKA_ASSIGN_OR_RETURN(const int left, parse_digit(a));
  int right = 0;
  // Unlike the line for `left`, this one assigns to a variable that already exists, so both uses
  // of the macro are covered.
  VESKA_ASSIGN_OR_RETURN(right, parse_digit(b));
  return left + right;
}

std::expected<std::unique_ptr<int>, ParseError> boxed(int v) { return std::make_unique<int>(v); }

std::expected<int, ParseError> unbox(int v) {
  VESKA_ASSIGN_OR_RETURN(auto box, boxed(v));  // move-only values are moved out
  return *box;
}

// A minimal eager coroutine that yields a std::expected, standing in for the
// runtime's tasks.
template <typename T>
struct Eager {
  struct promise_type {
    std::optional<T> result;
    Eager get_return_object() { return Eager{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    // The body runs at once, inside the call that creates the coroutine. Nothing in co_add
    // suspends, so the result is there before the caller gets its Eager.
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Stopping at the end keeps the frame, and the result in it, alive until ~Eager destroys it.
    // Without this stop the frame would free itself and get() would read freed memory.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T value) { result = std::move(value); }
    void unhandled_exception() { std::terminate(); }
  };
  explicit Eager(std::coroutine_handle<promise_type> h) : handle(h) {}
  // The handle has one owner; a copy would destroy the same frame twice.
  Eager(const Eager&) = delete;
  ~Eager() { handle.destroy(); }
  // Moves the result out, so it is meant to be called once, after the body has reached a
  // co_return.
  T get() { return std::move(*handle.promise().result); }
  std::coroutine_handle<promise_type> handle;
};

// The texts are taken by value so that the coroutine frame holds its own copies.
Eager<std::expected<int, WideError>> co_add(std::string a, std::string b) {
  VESKA_CO_TRY(check(a));
  VESKA_CO_ASSIGN_OR_RETURN(const int left, parse_digit(a));
  VESKA_CO_ASSIGN_OR_RETURN(const int right, parse_digit(b));
  co_return left + right;
}

TEST(TryMacros, PropagateThroughPlainFunctions) {
  g_steps = 0;
  EXPECT_THAT(check("7"), HasValue());
  EXPECT_EQ(g_steps, 2);
  g_steps = 0;
  EXPECT_THAT(check("x"), HasError(ParseError::NotANumber));
  EXPECT_EQ(g_steps, 1) << "code after a failed VESKA_TRY must not run";

  EXPECT_THAT(add("3", "4"), HasValue(7));
  EXPECT_THAT(add("", "4"), HasError(WideError(ParseError::Empty)));
  EXPECT_THAT(add("3", "44"), HasError(WideError(ParseError::NotANumber)));
  EXPECT_THAT(unbox(5), HasValue(5));
}

TEST(TryMacros, PropagateThroughCoroutines) {
  const struct {
    const char* a;
    const char* b;
    std::expected<int, WideError> want;
  } cases[] = {
      {"2", "5", 7},
      {"", "5", std::unexpected(WideError(ParseError::Empty))},
      {"2", "five", std::unexpected(WideError(ParseError::NotANumber))},
  };
  for (const auto& c : cases) {
    auto task = co_add(c.a, c.b);
    EXPECT_EQ(task.get(), c.want) << c.a << " + " << c.b;
  }
}

}  // namespace
