// The system appearance under Wine, which has no interface settings to read:
// an error, which callers show as light; on Windows an answer.

#include <gtest/gtest.h>

#include "veska/windows_backend/system_appearance.hpp"

namespace veska::windows_backend {
namespace {

TEST(SystemAppearanceWindows, AnswersOrSaysWhyNot) {
  auto appearance = system_appearance();
  if (appearance) {
    EXPECT_TRUE(*appearance == quirn::WindowAppearance::Light || *appearance == quirn::WindowAppearance::Dark);
  } else {
    EXPECT_TRUE(appearance.error().message().starts_with("0x8")) << appearance.error().message();
  }
}

}  // namespace
}  // namespace veska::windows_backend
