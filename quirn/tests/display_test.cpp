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

}  // namespace
}  // namespace veska::quirn
