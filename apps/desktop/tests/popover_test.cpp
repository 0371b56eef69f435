/*
 * Checks the geometry behind popovers with tables of inputs and expected results, then lays a side
 * bubble out as an element in a test window. The placement tables share one scheme: a position is
 * worked out from the anchor, brought to a whole pixel and kept a margin inside the window, while
 * NaN and infinite sizes still give a defined place. The bubble's corner radius limits how far its
 * pointer can slide, so the radius, pointer and outline checks rest on the same numbers.
 */
#include "veska/desktop/chat_preview/popover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

TEST(EaseOutBezier, RisesFastSettlesSlowlyAndClampsOutside) {
  struct Case {
    float t;
    float eased;
    float tolerance;
  };
  // The ends, the values outside 0 to 1 and NaN must match exactly, hence their tolerance of 0.
  // NaN counts as the start of the curve.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},    {1.0f, 1.0f, 0.0f},     {-0.5f, 0.0f, 0.0f},    {1.5f, 1.0f, 0.0f},
      {k_nan, 0.0f, 0.0f},   {0.1f, 0.494f, 0.001f}, {0.25f, 0.826f, 0.001f}, {0.5f, 0.972f, 0.001f},
      {0.75f, 0.998f, 0.001f},
  };
  for (const Case& c : cases) EXPECT_NEAR(ease_out_bezier(c.t), c.eased, c.tolerance) << c.t;
  // Never decreasing, up to the last bit of a 32-bit float near the top of
  // the curve, where rounding alone wobbles by one unit.
  float previous = 0;
  for (int i = 0; i <= 1000; ++i) {
    const float eased = ease_out_bezier(static_cast<float>(i) / 1000);
    // One unit of a float just below 1 is about 6e-8, so a slack of 1e-7 covers it.
    EXPECT_GE(eased, previous - 1e-7f) << i;
    EXPECT_LE(eased, 1.0f) << i;
    previous = eased;
  }
}

TEST(SideBubble, PlacementRadiusAndPointer) {
  struct Case {
    const char* what;
    quirn::Size content;
    float anchor_centre_y;
    float window_height;
    quirn::Point origin;
  };
  // The top edge is the anchor's centre less half the height: 300.4 - 20 = 280.4, placed at 280.
  // For 795 that gives 775, but the lowest place allowed is 800 - 40 - 8 = 752. With content 900
  // high that limit is -108, above the window, and the top margin wins. A content height that is
  // NaN or infinite takes nothing off the centre, so the origin stays at 300.
  const Case cases[] = {
      {"centred on the anchor", {100, 40}, 300.4f, 800, {72, 280}},
      {"near the top: at the margin", {100, 40}, 10, 800, {72, 8}},
      {"near the bottom: a margin above it", {100, 40}, 795, 800, {72, 752}},
      {"taller than the window: top margin, bottom overlaps", {100, 900}, 400, 800, {72, 8}},
      {"NaN content height: at the margin", {100, k_nan}, 300, 800, {72, 300}},
      {"infinite content height", {100, k_inf}, 300, 800, {72, 300}},
      {"NaN window height: the margin", {100, 40}, 300, k_nan, {72, 8}},
      {"infinite window height: the margin", {100, 40}, 300, -k_inf, {72, 8}},
  };
  for (const Case& c : cases) {
    const quirn::Point origin = place_side_bubble(c.content, 8, c.anchor_centre_y, 72, c.window_height);
    EXPECT_EQ(origin.x, c.origin.x) << c.what;
    EXPECT_EQ(origin.y, c.origin.y) << c.what;
  }

  // A bubble 20 wide gets half its width, 10. One 20 high gets 3, which leaves 7 px on each side
  // of the pointer's tip (10 - 7). Large bubbles stop at 12.
  EXPECT_EQ(side_bubble_radius({20, 60}), 10);
  EXPECT_EQ(side_bubble_radius({40, 20}), 3);
  EXPECT_EQ(side_bubble_radius({200, 100}), 12);

  const quirn::Bounds bubble{{72, 8}, {100, 40}};  // r = 12: the tip stays within [27, 29]
  // The tip keeps clear of the corners and of its own half height of 7: 8 + 12 + 7 = 27 at the
  // top, 48 - 12 - 7 = 29 at the bottom.
  EXPECT_EQ(side_bubble_pointer_y(bubble, 10), 27);
  EXPECT_EQ(side_bubble_pointer_y(bubble, 28), 28);
  EXPECT_EQ(side_bubble_pointer_y(bubble, 400), 29);
}

TEST(LabelTip, StaysInsideTheWindowAboveItsPoint) {
  struct Case {
    const char* what;
    quirn::Size content;
    quirn::Point anchor;
    quirn::Point origin;
  };
  // The tip is centred on the anchor (300 - 30 = 270) and ends 8 px above it (200 - 24 - 8 = 168).
  // At the right edge x stops at 1000 - 60 - 8 = 932.
  const Case cases[] = {
      {"centred above the point", {60, 24}, {300, 200}, {270, 168}},
      {"anchor 10 px from the left edge", {60, 24}, {10, 200}, {8, 168}},
      {"near the right edge", {60, 24}, {995, 200}, {932, 168}},
      {"anchor 5 px below the top: covers it", {60, 24}, {300, 5}, {270, 8}},
      {"wider than the bound: the margin", {2000, 24}, {300, 200}, {8, 168}},
      {"NaN width counts as 0", {k_nan, 24}, {300.4f, 200}, {300, 168}},
      {"infinite height counts as 0", {60, k_inf}, {300, 200}, {270, 192}},
  };
  for (const Case& c : cases) {
    const quirn::Point origin = place_label_tip(c.content, c.anchor, 1000, 8);
    EXPECT_EQ(origin.x, c.origin.x) << c.what;
    EXPECT_EQ(origin.y, c.origin.y) << c.what;
  }
  const quirn::Point origin = place_label_tip({60, 24}, {300, 200}, k_nan, 8);
  EXPECT_EQ(origin.x, 8) << "a NaN bound width puts the tip at the margin";
}

TEST(SideBubble, OutlineAndElementPlacement) {
  // The pointer's tip stands 6 px left of the edge at the pointer's y; the
  // outline stays inside the bubble otherwise.
  struct Case {
    quirn::Bounds bubble;
    float pointer_y;
    float tip_y;
  };
  // The first bubble has a radius of 12, so a pointer asked for at 0 moves to 50 + 12 + 7 = 69.
  // The bubble 30 high has a radius of 8, which leaves the tip a single place: 10 + 8 + 7 = 25.
  for (const Case c : {Case{{{100, 50}, {40, 60}}, 80, 80}, Case{{{100, 50}, {40, 60}}, 0, 69},
                       Case{{{10, 10}, {200, 30}}, 200, 25}}) {
    const auto path = side_bubble_outline(c.bubble, c.pointer_y);
    ASSERT_EQ(path.contours().size(), 1U);
    const auto& points = path.contours()[0].points;
    const auto leftmost = std::ranges::min_element(points, {}, &quirn::Point::x);
    EXPECT_FLOAT_EQ(leftmost->x, c.bubble.left() - 6);
    EXPECT_NEAR(leftmost->y, c.tip_y, 0.01f) << c.pointer_y;
    // The left side is not checked here, since the tip must stand outside it.
    EXPECT_TRUE(std::ranges::all_of(points, [&](quirn::Point p) {
      return p.x <= c.bubble.right() && p.y >= c.bubble.top() && p.y <= c.bubble.bottom();
    }));
  }

  // The element lays its content out on its own and places it beside the
  // anchor, kept a margin inside the window.
  struct Placement {
    float anchor_centre_y;
    quirn::Point origin;
  };
  // In a window 300 high the 40 px content may start no lower than 300 - 40 - 8 = 252, although
  // centring on 295 asks for 275.
  for (const Placement c : {Placement{20, {64, 8}}, Placement{200, {64, 180}}, Placement{295, {64, 252}}}) {
    quirn::TestWindow w({400, 300}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      return quirn::div().size_full().child(
          side_bubble(quirn::AnyElement(quirn::div().id("tip").w(100).h(40)), 220, 8, c.anchor_centre_y, 64,
                      c.anchor_centre_y));
    });
    const std::string expected = "div#tip " + std::to_string(static_cast<int>(c.origin.x)) + "," +
                                 std::to_string(static_cast<int>(c.origin.y)) + " 100x40";
    EXPECT_NE(w.dump().find(expected), std::string::npos) << w.dump();
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
