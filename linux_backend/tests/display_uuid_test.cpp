/*
 * Pins dns_name_uuid to a known value and checks that different names give different ids.
 */
#include <gtest/gtest.h>

#include "veska/linux_backend/linux_platform.hpp"

namespace veska::linux_backend {
namespace {

TEST(DnsNameUuid, IsTheVersionFiveUuidOfTheName) {
  // The published example: uuid5(NAMESPACE_DNS, "python.org").
  const std::array<std::uint8_t, 16> expected{0x88, 0x63, 0x13, 0xe1, 0x3b, 0x8a, 0x53, 0x72,
                                              0x9b, 0x90, 0x0c, 0x9a, 0xee, 0x19, 0x9e, 0x5d};
  // In the expected bytes, 0x53 carries version 5 in its high half.
  EXPECT_EQ(dns_name_uuid("python.org"), expected);
  EXPECT_NE(dns_name_uuid("HDMI-1"), dns_name_uuid("HDMI-2"));
}

}  // namespace
}  // namespace veska::linux_backend
