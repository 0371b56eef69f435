#include "veska/windows_backend/system_appearance.hpp"

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

// Light text means a dark theme; the weights split the greys at the middle.
TEST(SystemAppearance, ALightForegroundMeansDark) {
  using A = quirn::WindowAppearance;
  struct Case {
    std::uint8_t r, g, b;
    A expected;
  };
  for (const Case& c : {Case{255, 255, 255, A::Dark}, Case{0, 0, 0, A::Light}, Case{128, 128, 128, A::Light},
                        Case{129, 129, 129, A::Dark}, Case{0, 204, 4, A::Light}, Case{0, 205, 0, A::Dark},
                        Case{255, 103, 0, A::Dark}}) {
    EXPECT_EQ(appearance_of_foreground(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

}  // namespace
}  // namespace veska::windows_backend
