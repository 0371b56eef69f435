/*
 * Checks three placement rules with tables of rectangles in logical pixels: the size a window gets
 * by default on a display, whether a requested rectangle is kept there, and which display a
 * request means. They work on plain values, so no window or app is created. The last two share one
 * test, whether a rectangle's centre lies on a display; displays may overlap when their scales
 * differ.
 */
#include "veska/quirn/display.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

// The limit of 1536x1095 applies to width and height separately. On 2560x1440 both are cut,
// leaving (2560 - 1536) / 2 = 512 and (1440 - 1095) / 2 = 172.5 as margins. On 1920x1080 only the
// width is cut, so the window starts 192 in and keeps the full height.
TEST(DefaultWindowBounds, WholeSmallDisplaysAndACentredLimitOnLargeOnes) {
  struct Row {
    Bounds display;
    Bounds expected;
  };
  const Row rows[] = {
      {{{0, 0}, {1280, 720}}, {{0, 0}, {1280, 720}}},
      {{{0, 0}, {2560, 1440}}, {{512, 172.5f}, {1536, 1095}}},
      {{{2560, -200}, {1920, 1080}}, {{2560 + 192, -200}, {1536, 1080}}},
  };
  for (const Row& r : rows) {
    Bounds b = default_window_bounds(r.display);
    EXPECT_FLOAT_EQ(b.origin.x, r.expected.origin.x);
    EXPECT_FLOAT_EQ(b.origin.y, r.expected.origin.y);
    EXPECT_FLOAT_EQ(b.size.width, r.expected.size.width);
    EXPECT_FLOAT_EQ(b.size.height, r.expected.size.height);
  }
}

TEST(InitialWindowBounds, KeptOnTheTargetElseDefaultOrClampedToTheWorkArea) {
  // The second rectangle is the work area: here 40 less at the bottom, on the right display 32
  // less at the top.
  PlatformDisplay left{1, {1}, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, {}};
  PlatformDisplay right{2, {2}, {{1920, 0}, {2560, 1440}}, {{1920, 32}, {2560, 1408}}, 1, {}};
  // A 200 % monitor right of a 100 % one: in logical pixels it starts
  // half-way across it.
  PlatformDisplay dense{3, {3}, {{960, 0}, {1280, 720}}, {{960, 0}, {1280, 700}}, 2, {}};
  struct Row {
    const char* name;
    Bounds requested;
    const PlatformDisplay* target;
    PlacementFallback fallback;
    Bounds expected;
  };
  // The edge row has its centre at 1520 + 400 = 1920, exactly the left display's right edge, and
  // is kept. The default bounds use the whole display, the clamp the work area: the pop-up's width
  // goes from 3000 to 2560, its height stays 300, and it starts at the work area's corner.
  const Row rows[] = {
      {"centre on the target", {{100, 100}, {800, 600}}, &left, PlacementFallback::DefaultBounds, {{100, 100}, {800, 600}}},
      {"centre on the edge counts", {{1520, 500}, {800, 600}}, &left, PlacementFallback::DefaultBounds,
       {{1520, 500}, {800, 600}}},
      {"centre on another display", {{2000, 100}, {800, 600}}, &left, PlacementFallback::DefaultBounds,
       {{192, 0}, {1536, 1080}}},
      {"centre on no display", {{-5000, 100}, {800, 600}}, &right, PlacementFallback::DefaultBounds,
       {{1920 + 512, 172.5f}, {1536, 1095}}},
      {"a pop-up is clamped to the work area", {{-5000, 100}, {3000, 300}}, &right,
       PlacementFallback::ClampToWorkArea, {{1920, 32}, {2560, 300}}},
      {"centre on the target where it overlaps another", {{1000, 100}, {800, 600}}, &dense,
       PlacementFallback::DefaultBounds, {{1000, 100}, {800, 600}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(initial_window_bounds(r.requested, *r.target, r.fallback), r.expected);
  }
}

TEST(AskedDisplay, TheChosenOneWhileListedElseTheOneUnderTheCentre) {
  const PlatformDisplay primary{1, {1}, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, {}};
  const PlatformDisplay dense{2, {2}, {{960, 0}, {1280, 720}}, {{960, 0}, {1280, 700}}, 2, {}};
  // The expected pointers refer to this array's copies, because the result points into the list
  // that was passed.
  const PlatformDisplay displays[] = {primary, dense};
  // The centre is 1400,400, inside the primary and the dense display alike, so only the choice or
  // the list's order can decide.
  const Bounds in_both{{1000, 100}, {800, 600}};
  struct Row {
    const char* name;
    std::optional<std::uint64_t> chosen;
    std::optional<Bounds> requested;
    const PlatformDisplay* expected;
  };
  const Row rows[] = {
      {"chosen, where the centre lies on both", 2, in_both, &displays[1]},
      {"none chosen: the first under the centre", std::nullopt, in_both, &displays[0]},
      {"chosen but gone: the one under the centre", 9, Bounds{{2000, 100}, {100, 100}}, &displays[1]},
      {"chosen, with no rectangle", 2, std::nullopt, &displays[1]},
      {"nothing to go by", std::nullopt, std::nullopt, nullptr},
      {"centre on no display", std::nullopt, Bounds{{-5000, 0}, {100, 100}}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(asked_display(displays, r.chosen, r.requested), r.expected);
  }
}

}  // namespace
}  // namespace veska::quirn
