#include "veska/quirn/display.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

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
  PlatformDisplay left{1, {1}, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, {}};
  PlatformDisplay right{2, {2}, {{1920, 0}, {2560, 1440}}, {{1920, 32}, {2560, 1408}}, 1, {}};
  const PlatformDisplay displays[] = {left, right};
  struct Row {
    const char* name;
    Bounds requested;
    const PlatformDisplay* target;
    PlacementFallback fallback;
    Bounds expected;
  };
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
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(initial_window_bounds(r.requested, *r.target, displays, r.fallback), r.expected);
  }
}

}  // namespace
}  // namespace veska::quirn
