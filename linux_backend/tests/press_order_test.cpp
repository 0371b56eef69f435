#include "x11_press_order.hpp"

#include <gtest/gtest.h>

namespace veska::linux_backend {
namespace {

using namespace std::chrono_literals;

const quirn::Instant k_now{std::chrono::seconds(100)};

// Server times wrap after 49 days: a press just before the wrap and keys just
// after it keep their order.
TEST(PressOrder, KeysAfterAPressWaitForItAcrossTheClockWrap) {
  struct Case {
    std::uint32_t press;
    std::uint32_t key;
    bool waits;
  };
  const Case cases[] = {
      {1000, 999, false},              // typed before the press
      {1000, 1000, true},              // in the same millisecond, after it
      {1000, 1500, true},
      {0xFFFF'FFF0u, 0x0000'0010u, true},   // after the wrap
      {0x0000'0010u, 0xFFFF'FFF0u, false},  // before the wrap
  };
  for (const Case& c : cases) {
    PressOrder order;
    ASSERT_TRUE(order.pressed(c.press, k_now));
    EXPECT_EQ(order.holds(c.key), c.waits) << c.press << " " << c.key;
    order.given_press(c.press, false, k_now);
    EXPECT_FALSE(order.holds(c.key)) << "the press was given";
  }
}

TEST(PressOrder, ALatePressKeepsTheKeysForItsReleaseAndTheWaitEnds) {
  PressOrder order;
  ASSERT_TRUE(order.pressed(1000, k_now));
  // Given after keys typed later: they wait for the release too.
  EXPECT_TRUE(order.given_press(1000, true, k_now));
  EXPECT_TRUE(order.holds(1100));
  order.given_release(1050);
  EXPECT_FALSE(order.holds(1100));
  // A raw press that reaches us after the window was given it is not waited for.
  EXPECT_FALSE(order.pressed(1050, k_now));
  // A press no window is given is waited for only until the limit.
  ASSERT_TRUE(order.pressed(2000, k_now));
  EXPECT_FALSE(order.expire(k_now + PressOrder::k_hold_limit - 1ms));
  EXPECT_TRUE(order.holds(2001));
  EXPECT_TRUE(order.expire(k_now + PressOrder::k_hold_limit));
  EXPECT_FALSE(order.holds(2001));
}

}  // namespace
}  // namespace veska::linux_backend
