// A placed window's logical bounds become the screen's pixels by the
// platform's own rounding: half away from zero on either side of the
// origin, sizes within X's limits.

#include <gtest/gtest.h>

#include "x11_geometry.hpp"

namespace veska::linux_backend {
namespace {

TEST(DeviceRect, LogicalBoundsRoundHalfAwayFromZeroAtTheScreensScale) {
  struct Case {
    const char* what;
    quirn::Bounds bounds;
    double scale;
    DeviceRect expected;
  };
  const Case cases[] = {
      {"the overlay at 1.5: 151.5, 76.5 and 124.5 go up", {{101, 51}, {240, 83}}, 1.5, {152, 77, 360, 125}},
      {"left of and above the primary display they go down", {{-101, -51}, {240, 83}}, 1.5, {-152, -77, 360, 125}},
      {"just under a half stays", {{100.3F, -100.3F}, {10, 10}}, 1.5, {150, -150, 15, 15}},
      {"at 1 nothing moves", {{101, 51}, {240, 157}}, 1.0, {101, 51, 240, 157}},
      {"1.25: 12.5 goes up", {{10, 10}, {10, 10}}, 1.25, {13, 13, 13, 13}},
      {"an empty size is one pixel", {{0, 0}, {0, 0.2F}}, 1.5, {0, 0, 1, 1}},
      {"a huge size stops at X's limit", {{0, 0}, {1e9F, 30000}}, 1.5, {0, 0, 32767, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceRect got = device_rect(c.bounds, c.scale);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

}  // namespace
}  // namespace veska::linux_backend
