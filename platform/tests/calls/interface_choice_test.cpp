#include "veska/platform/calls/interface_choice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "veska/runtime/test_clock.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::platform::calls {
namespace {

using media::rtc::Address;
using veska::testing::HasError;
using veska::testing::HasValue;

// Each test names its own servers: the cache lives for the whole program.
struct Probe {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::optional<std::vector<Address>> answer;
  std::optional<Address> local;
  int resolved = 0;
  // The lambdas capture `this` and read the fields when called, so the Probe must outlive what it
  // returns, and a changed field takes effect at the next lookup.
  InterfaceProbe probe() {
    InterfaceProbe p;
    p.clock = clock;
    p.resolve = [this](std::string_view) {
      ++resolved;
      return answer;
    };
    p.local_for = [this](const Address& remote) -> std::optional<Address> {
      if (remote.v6 && local && !local->v6) return std::nullopt;  // no IPv6 route
      return local;
    };
    return p;
  }
};

// The limit is exclusive: at 299 s the first answer still stands although the route has changed,
// and at exactly 300 s a second lookup finds 10.0.0.6.
TEST(CallInterface, KeepsAnAnswerFor300SecondsThenProbesAgain) {
  Probe probe;
  probe.answer = std::vector{*Address::parse("192.0.2.10", 443)};
  probe.local = *Address::parse("10.0.0.5", 40000);
  // The route reports port 40000, but the result carries port 0: only the address is kept.
  EXPECT_THAT(resolve_call_interface("cache.veska.test:443", probe.probe()), HasValue(*Address::parse("10.0.0.5", 0)));
  probe.local = *Address::parse("10.0.0.6", 40000);
  probe.clock->advance(std::chrono::seconds(299));
  EXPECT_THAT(resolve_call_interface("cache.veska.test:443", probe.probe()), HasValue(*Address::parse("10.0.0.5", 0)));
  EXPECT_EQ(probe.resolved, 1);
  probe.clock->advance(std::chrono::seconds(1));
  EXPECT_THAT(resolve_call_interface("cache.veska.test:443", probe.probe()), HasValue(*Address::parse("10.0.0.6", 0)));
  EXPECT_EQ(probe.resolved, 2);
  // The renewed entry counts its 300 s from the new probe.
  probe.clock->advance(std::chrono::seconds(299));
  EXPECT_THAT(resolve_call_interface("cache.veska.test:443", probe.probe()), HasValue());
  EXPECT_EQ(probe.resolved, 2);
}

TEST(CallInterface, ReportsResolverFailuresAndMissingRoutesWithoutCachingThem) {
  Probe probe;
  probe.local = *Address::parse("10.0.0.5", 40000);
  probe.answer = std::nullopt;
  EXPECT_THAT(resolve_call_interface("missing.veska.test:443", probe.probe()),
              HasError(std::string("Не найден адрес сервера звонка")));
  // `local` is still IPv4, so the probe finds no route to either IPv6 address. The resolver did
  // answer, which is why the error differs from the one above.
  probe.answer = std::vector{*Address::parse("2001:db8::1", 443), *Address::parse("2001:db8::2", 443)};
  EXPECT_THAT(resolve_call_interface("six.veska.test:443", probe.probe()),
              HasError(std::string("Недоступен сетевой интерфейс для звонка")));
  probe.answer = std::vector<Address>{};
  EXPECT_THAT(resolve_call_interface("empty.veska.test:443", probe.probe()),
              HasError(std::string("Недоступен сетевой интерфейс для звонка")));
  // Nothing of that was kept: a later answer is probed.
  probe.answer = std::vector{*Address::parse("192.0.2.10", 443)};
  // The same text failed above and the clock has not moved, so a kept failure would show here.
  EXPECT_THAT(resolve_call_interface("missing.veska.test:443", probe.probe()), HasValue());
  // An unspecified local address is no answer; the next resolved address decides.
  Probe mixed;
  mixed.answer = std::vector{*Address::parse("192.0.2.1", 443), *Address::parse("192.0.2.2", 443)};
  int calls = 0;
  auto p = mixed.probe();
  p.local_for = [&](const Address&) {
    return ++calls == 1 ? *Address::parse("0.0.0.0", 1) : *Address::parse("10.1.1.1", 1);
  };
  EXPECT_THAT(resolve_call_interface("mixed.veska.test:443", p), HasValue(*Address::parse("10.1.1.1", 0)));
}

TEST(CallInterface, TwoTextsOfOneServerAreSeparateEntries) {
  Probe probe;
  probe.answer = std::vector{*Address::parse("192.0.2.10", 443)};
  probe.local = *Address::parse("10.0.0.5", 40000);
  ASSERT_THAT(resolve_call_interface("pair.veska.test:443", probe.probe()), HasValue());
  ASSERT_THAT(resolve_call_interface("192.0.2.10:443", probe.probe()), HasValue());
  EXPECT_EQ(probe.resolved, 2);
}

TEST(CallInterface, FindsTheLoopbackRouteWithTheSystemsOwnResolverAndSockets) {
  EXPECT_THAT(resolve_call_interface("127.0.0.1:9"), HasValue(*Address::parse("127.0.0.1", 0)));
  EXPECT_THAT(resolve_call_interface("[::1]:9"), HasValue(*Address::parse("::1", 0)));
  // The .invalid domain is reserved and never resolves.
  EXPECT_THAT(resolve_call_interface("no-such-host.invalid:9"), HasError(std::string("Не найден адрес сервера звонка")));
  EXPECT_THAT(resolve_call_interface("127.0.0.1"), HasError(std::string("Не найден адрес сервера звонка")));
  // The port is a number of 16 bits, never a service name.
  for (const char* text : {"127.0.0.1:65536", "127.0.0.1:discard", "127.0.0.1:9x", "[::1]:"}) {
    // 65536 is one above the 16-bit range, "discard" is a service name, "9x" has a trailing letter
    // and the last text has an empty port.
    EXPECT_THAT(resolve_call_interface(text), HasError(std::string("Не найден адрес сервера звонка"))) << text;
  }
}

}  // namespace
}  // namespace veska::platform::calls
