#include "veska/base/system_roots.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace veska::tls {
namespace {

TEST(SystemRoots, HandsOverEveryRootAsDerAndStopsWhenAsked) {
  std::size_t count = 0;
  ASSERT_TRUE(for_each_system_root([&](std::span<const std::uint8_t> der) {
    ++count;
    // A certificate is one DER SEQUENCE with a long-form length.
    EXPECT_GT(der.size(), 100u);
    EXPECT_EQ(der[0], 0x30);
    return true;
  }));
  ASSERT_GT(count, 1u) << "the prefix's store holds the host's roots";
  std::size_t taken = 0;
  ASSERT_TRUE(for_each_system_root([&](std::span<const std::uint8_t>) { return ++taken < 2; }));
  EXPECT_EQ(taken, 2u);
}

}  // namespace
}  // namespace veska::tls
