#include "veska/base/verify.hpp"

#include <gtest/gtest.h>

namespace {

TEST(VerifyDeathTest, StopsWithConditionAndMessage) {
  const int index = 3;
  EXPECT_DEATH(VESKA_VERIFY_MSG(index < 2, "index out of range"),
               "check failed: index < 2: index out of range");
  // Only the regular expressions both GoogleTest flavours know (POSIX here, its
  // own simple syntax on Windows), since this test also runs in the cross build.
  EXPECT_DEATH(VESKA_VERIFY(index == 0), "verify_test.cpp:.*: check failed: index == 0");
}

TEST(VerifyDeathTest, PassingCheckDoesNothing) {
  VESKA_VERIFY(1 + 1 == 2);
  SUCCEED();
}

}  // namespace
