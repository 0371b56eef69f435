// Touchpad scrolling and pinching as XInput2 reports them, without a
// server: scroll valuators in fractions of a notch become pixels, and the
// absolute pinch scale becomes relative steps.

#include "x11_pointer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

using Values = std::vector<std::pair<int, double>>;

constexpr int k_touchpad = 11;

SmoothScroll touchpad() {
  SmoothScroll scroll;
  // A touchpad's axes as libinput gives them: vertical on valuator 3,
  // horizontal on 2, 15 units per notch.
  scroll.set_axes(k_touchpad, {{3, false, 15.0}, {2, true, 15.0}});
  return scroll;
}

TEST(SmoothScroll, ValuatorStepsBecomePixelsAfterAStartingPoint) {
  SmoothScroll scroll = touchpad();
  // The first value is where the axis stands, not a movement.
  EXPECT_FALSE(scroll.motion(k_touchpad, Values{{3, 1000.0}}));
  // Fingers moving down the pad by a fifth of a notch scroll towards the end.
  auto down = scroll.motion(k_touchpad, Values{{3, 1003.0}});
  ASSERT_TRUE(down);
  EXPECT_FLOAT_EQ(down->y, -k_pixels_per_scroll_step / 5);
  EXPECT_FLOAT_EQ(down->x, 0);
  auto up = scroll.motion(k_touchpad, Values{{3, 973.0}});
  ASSERT_TRUE(up);
  EXPECT_FLOAT_EQ(up->y, 2 * k_pixels_per_scroll_step);
}

TEST(SmoothScroll, BothAxesInOneMotionAndOnlyScrollAxesCount) {
  SmoothScroll scroll = touchpad();
  ASSERT_FALSE(scroll.motion(k_touchpad, Values{{0, 10.0}, {1, 10.0}, {2, 0.0}, {3, 0.0}}));
  // Valuators 0 and 1 are the pointer's position: they move, nothing scrolls.
  EXPECT_FALSE(scroll.motion(k_touchpad, Values{{0, 50.0}, {1, 70.0}}));
  auto both = scroll.motion(k_touchpad, Values{{0, 60.0}, {2, 15.0}, {3, -30.0}});
  ASSERT_TRUE(both);
  EXPECT_FLOAT_EQ(both->x, -k_pixels_per_scroll_step);
  EXPECT_FLOAT_EQ(both->y, 2 * k_pixels_per_scroll_step);
}

TEST(SmoothScroll, ANegativeIncrementScrollsTheOtherWay) {
  SmoothScroll scroll;
  scroll.set_axes(4, {{2, false, -120.0}});
  scroll.motion(4, Values{{2, 0.0}});
  auto moved = scroll.motion(4, Values{{2, 120.0}});
  ASSERT_TRUE(moved);
  EXPECT_FLOAT_EQ(moved->y, k_pixels_per_scroll_step);
}

TEST(SmoothScroll, ForgottenPositionsAndUnknownDevicesDoNotScroll) {
  SmoothScroll scroll = touchpad();
  scroll.motion(k_touchpad, Values{{3, 0.0}});
  // The pointer left and came back: the axis jumped without scrolling.
  scroll.forget_positions();
  EXPECT_FALSE(scroll.motion(k_touchpad, Values{{3, 900.0}}));
  EXPECT_TRUE(scroll.motion(k_touchpad, Values{{3, 915.0}}));
  // A mouse without scroll axes scrolls by notches (core wheel buttons).
  EXPECT_FALSE(scroll.scrolls_smoothly(5));
  EXPECT_FALSE(scroll.motion(5, Values{{3, 1.0}}));
  // Axes read again replace the old ones and their positions.
  scroll.set_axes(k_touchpad, {});
  EXPECT_FALSE(scroll.scrolls_smoothly(k_touchpad));
}

TEST(PinchTracker, StartedThenRelativeStepsThenEnded) {
  PinchTracker pinch;
  const Point at{10, 20};
  EXPECT_FALSE(pinch.update(at, {}, 1.5)) << "no gesture under way";
  PinchEvent started = pinch.begin(at, {});
  EXPECT_EQ(started.phase, TouchPhase::Started);
  EXPECT_EQ(started.delta, 0.0f);
  auto grow = pinch.update(at, {}, 1.1);
  ASSERT_TRUE(grow);
  EXPECT_EQ(grow->phase, TouchPhase::Moved);
  EXPECT_NEAR(grow->delta, 0.1f, 1e-6);
  // The scale is the whole gesture's: 1.21 after 1.1 is another tenth.
  auto again = pinch.update(at, {}, 1.21);
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->delta, 0.1f, 1e-6);
  EXPECT_FALSE(pinch.update(at, {}, 1.21)) << "an unchanged scale is no step";
  EXPECT_FALSE(pinch.update(at, {}, 0.0)) << "a zero scale is ignored";
  auto ended = pinch.end(at, {});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phase, TouchPhase::Ended);
  EXPECT_EQ(ended->delta, 0.0f);
  EXPECT_FALSE(pinch.end(at, {}));
  // A new gesture starts from its own scale of 1.
  pinch.begin(at, {});
  auto shrink = pinch.update(at, {}, 0.5);
  ASSERT_TRUE(shrink);
  EXPECT_NEAR(shrink->delta, -0.5f, 1e-6);
}

}  // namespace
}  // namespace veska::linux_backend
