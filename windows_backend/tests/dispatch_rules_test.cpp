#include "veska/windows_backend/dispatch_rules.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;

TEST(DispatchRules, HresultFromWin32) {
  struct Case {
    std::uint32_t code;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},                              // success stays success
      {5, 0x80070005u},                    // ERROR_ACCESS_DENIED
      {1400, 0x80070578u},                 // ERROR_INVALID_WINDOW_HANDLE
      {0x12345u, 0x80072345u},             // only the low 16 bits are kept
      {0x80004005u, 0x80004005u},          // already an HRESULT: negative, unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hresult_from_win32(c.code), Hresult{c.expected}) << c.code;
  }
  EXPECT_EQ(to_string(Hresult{0x80070578u}), "0x80070578");
  EXPECT_EQ(to_string(Hresult{0}), "0x00000000");
}

TEST(DispatchRules, RelativeDueTimeIn100NanosecondUnits) {
  struct Case {
    std::chrono::nanoseconds delay;
    std::int64_t expected;
  };
  const Case cases[] = {
      {0ns, 0},
      {99ns, 0},  // below one unit: fires at once
      {100ns, -1},
      {199ns, -1},
      {1ms, -10'000},
      {-5ms, 0},
      // The longest delay there is (about 292 years) stays a valid relative time.
      {std::chrono::nanoseconds::max(), -(std::numeric_limits<std::int64_t>::max() / 100)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_due_time(c.delay), c.expected) << c.delay.count();
  }
  // Longer delays in coarser units: several hundred years are exact, and a
  // count of units beyond the largest signed 64-bit value saturates.
  constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(relative_due_time(std::chrono::hours(24 * 365 * 500)), -(std::int64_t{24 * 365 * 500} * 36'000'000'000));
  EXPECT_EQ(relative_due_time(std::chrono::hours(24 * 365 * 40'000)), -k_max);
  EXPECT_EQ(relative_due_time(std::chrono::hours::max()), -k_max);
  EXPECT_EQ(relative_due_time(std::chrono::hours::min()), 0);
}

TEST(DispatchRules, OnlyTheMessageWindowsOwnMessagesAreCustom) {
  for (std::uint32_t message = 1024; message <= 1036; ++message) {
    const std::uint32_t offset = message - 1026;
    const bool expected = message >= 1026 && (offset == 0 || offset == 1 || offset == 2 || offset == 4 ||
                                              offset == 5 || offset == 8);
    EXPECT_EQ(is_message_window_custom_message(message), expected) << message;
  }
  EXPECT_EQ(k_msg_main_thread_tasks, 1027u);
}

}  // namespace
}  // namespace veska::windows_backend
