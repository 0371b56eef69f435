#include "veska/quirn/click_count.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

using std::chrono::milliseconds;

TEST(ClickCounter, CountsPressesCloseInTimePlaceAndButton) {
  struct Press {
    MouseButton button;
    Point position;
    int at_ms;
    int expected;
  };
  const Press presses[] = {
      {MouseButton::Left, {10, 10}, 0, 1},
      {MouseButton::Left, {13, 14}, 400, 2},    // within 4 px and 500 ms
      {MouseButton::Left, {13, 14}, 900, 3},    // 500 ms after the last press still counts
      {MouseButton::Left, {13, 14}, 1401, 1},   // too late: a new series
      {MouseButton::Left, {18, 14}, 1500, 1},   // 5 px away
      {MouseButton::Right, {18, 14}, 1600, 1},  // another button
      {MouseButton::Right, {18, 14}, 1700, 2},
  };
  ClickCounter counter;
  for (const Press& p : presses) {
    EXPECT_EQ(counter.press(p.button, p.position, Instant(milliseconds(p.at_ms))), p.expected) << p.at_ms;
  }
  counter.reset();
  EXPECT_EQ(counter.press(MouseButton::Right, {18, 14}, Instant(milliseconds(1800))), 1);
}

}  // namespace
}  // namespace veska::quirn
