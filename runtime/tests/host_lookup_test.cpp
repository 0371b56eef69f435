/*
 * Checks the number and text forms of IpAddress, then resolves two names through a Runtime and the
 * system resolver.
 */
#include "veska/runtime/host_lookup.hpp"

#include <gtest/gtest.h>

#include "veska/runtime/runtime.hpp"

namespace veska::runtime {
namespace {

TEST(HostLookup, AddressesReadAsText) {
  EXPECT_EQ(IpAddress::v4(0x7F000001).to_string(), "127.0.0.1");
  EXPECT_EQ(IpAddress::v4(0x01020304).v4_number(), 0x01020304U);
  // The run of four zero groups shortens to "::", and 0x0a00 is written without its leading zero.
  const std::array<std::uint16_t, 8> groups{0x64, 0xff9b, 0, 0, 0, 0, 0x0a00, 1};
  EXPECT_EQ(IpAddress::v6(groups).to_string(), "64:ff9b::a00:1");
  EXPECT_EQ(IpAddress::v6(groups).v6_groups(), groups);
}

// The real resolver, once: the local machine's name answers loopback
// addresses, and a name under the reserved ".invalid" answers nothing.
TEST(HostLookup, TheSystemResolverAnswersOffTheWorkers) {
  Runtime rt(RuntimeOptions{.name = "lookup-test", .workers = 1, .blocking_threads = 2, .clock = {}});
  auto local = rt.block_on(resolve_host(rt, "localhost", 443));
  ASSERT_TRUE(local.has_value());
  ASSERT_TRUE(local->has_value());
  // Any 127.x.x.x address counts as loopback: 0x7F000001 >> 24 is 0x7F, or 127.
  for (const IpAddress& address : **local) {
    const bool loopback = address.family == IpAddress::Family::V4 ? (address.v4_number() >> 24) == 127
                                                                   : address.to_string() == "::1";
    EXPECT_TRUE(loopback) << address.to_string();
  }
  auto missing = rt.block_on(resolve_host(rt, "nothing-here.invalid", 80));
  // The outer layer says the task ran to its end; the inner one carries the lookup's own error.
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->has_value());
  EXPECT_NE(missing->error(), LookupError::TimedOut);
}

}  // namespace
}  // namespace veska::runtime
