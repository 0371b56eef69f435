/*
 * Runs discover_reflexive_address over real UDP sockets on loopback while the test plays the STUN
 * server. Most tests go through discover(), which runs the discovery on a second thread, drains
 * the server socket on the test thread, sends the scripted answers to the first request and
 * gathers the result, the offered candidates and the request count in a Run. The timing test
 * drives a test clock by hand instead, so it can check the send times and the end to the
 * millisecond. The last test asks a real coturn server, and is skipped where that is not
 * installed.
 */
#include "veska/media/relay/reflexive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "veska/media/rtc/stun.hpp"
#include "veska/runtime/test_clock.hpp"
#if !defined(_WIN32)
#include "veska/testing/coturn.hpp"
#endif

namespace veska::media::relay {
namespace {

using std::chrono::steady_clock;
namespace stun = rtc::stun;

struct Socket {
  Socket() : socket(net::UdpSocket::bind(*rtc::Address::parse("127.0.0.1", 0)).value()), address(*socket.local_address()) {}
  void send_to(const rtc::Address& to, const std::vector<std::uint8_t>& bytes) { (void)socket.send_to(to, bytes); }
  // Must stay declared before `address`: members are initialised in declaration order, and
  // `address` is read from the bound socket, since port 0 in the bind lets the system choose the
  // real port.
  net::UdpSocket socket;
  rtc::Address address;
};

// One datagram for the call's socket; `from_stranger` sends it from a third socket, so that its
// source address is not the server's.
struct Answer {
  bool from_stranger = false;
  std::vector<std::uint8_t> bytes;
};

// Builds a Binding success response for `id` with either, both or neither form of the mapped
// address.
std::vector<std::uint8_t> success(const stun::TransactionId& id, std::optional<rtc::Address> xor_mapped,
                                  std::optional<rtc::Address> plain_mapped = std::nullopt) {
  stun::Builder builder(stun::Class::Success, stun::method::k_binding, id);
  if (xor_mapped) builder.add_xor_address(stun::attr::k_xor_mapped_address, *xor_mapped);
  if (plain_mapped) {
    // The plain attribute is laid out by hand: a zero byte, family 1 for IPv4, the port high byte
    // first, then four address bytes. Port 7000 becomes 0x1B, 0x58. An IPv6 address does not fit
    // this layout.
    const std::vector<std::uint8_t> value = {0, 1, static_cast<std::uint8_t>(plain_mapped->port >> 8),
                                             static_cast<std::uint8_t>(plain_mapped->port), plain_mapped->ip[0],
                                             plain_mapped->ip[1], plain_mapped->ip[2], plain_mapped->ip[3]};
    builder.add(stun::attr::k_mapped_address, value);
  }
  return std::move(builder).take();
}

// Reads the requests waiting at `server`; each must be a bare Binding request.
std::vector<stun::TransactionId> take_requests(Socket& server) {
  std::vector<stun::TransactionId> ids;
  for (;;) {
    std::uint8_t buffer[2048];
    const auto got = server.socket.receive_from(buffer);
    // Drains the socket: the loop ends at the first receive that yields nothing, so one call may
    // return several transaction ids, or none.
    if (!got) return ids;
    if (got->size == 0) continue;
    const auto request = stun::parse(std::span<const std::uint8_t>(buffer, got->size));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void;
    // hence the second check before the request is dereferenced.
    EXPECT_TRUE(request);
    // 20 bytes is the STUN header alone, so a single attribute would already make the request
    // longer.
    EXPECT_EQ(got->size, 20u) << "a bare Binding request";
    if (request) ids.push_back(request->transaction);
  }
}

struct Run {
  std::optional<rtc::Address> result;
  // What the sink was offered, in order, including candidates it then refused.
  std::vector<rtc::Candidate> added;
  // Counts repeats too, although no more than the first request is answered.
  std::size_t requests = 0;
};

// Runs the discovery on `call` against `server`, answering its first request
// with `script(id, call address)`, and records what happened. A discovery
// still running after 30 s is stopped and fails the test.
template <typename Script>
Run discover(Socket& call, Socket& server, const rtc::Address& server_address, Script script,
             bool accept = true, bool stopped = false, std::shared_ptr<runtime::Clock> clock = nullptr) {
  Socket stranger;
  Run run;
  // These locals are declared before the future because the discovery's thread uses them by
  // reference, and the destructor of a future from std::async waits for that thread.
  std::atomic<bool> stop{stopped};
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  auto future = std::async(std::launch::async, [&] {
    // Runs on the discovery's thread. `added` needs no lock because the test reads it after
    // future.get(), which orders the two threads; `requests` is touched by the test thread alone.
    const CandidateSink sink = [&](const rtc::Candidate& candidate) {
      run.added.push_back(candidate);
      return accept;
    };
    return discover_reflexive_address(sink, call.socket, call.address, server_address, stop, clock);
  });
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // Measured in real time even when the discovery runs on a test clock. Testing `stop` first
    // records the failure once, after which the loop goes on until the discovery returns.
    if (!stop.load() && steady_clock::now() > limit) {
      ADD_FAILURE() << "the discovery still ran after 30 s";
      stop.store(true);
    }
    for (const auto& id : take_requests(server)) {
      if (++run.requests > 1) continue;
      for (const Answer& answer : script(id, call.address)) {
        (answer.from_stranger ? stranger : server).send_to(call.address, answer.bytes);
      }
    }
  }
  run.result = future.get();
  return run;
}

// On a test clock: after each request the discovery waits for the next one
// 250 ms later, after the third for its end at 650 ms, and it ends there.
TEST(ReflexiveDiscovery, SendsThreeTimesAndGivesUpAfter650Ms) {
  using std::chrono::milliseconds;
  Socket call;
  Socket server;
  const auto clock = runtime::TestClock::create();
  // The test clock moves when advance() is called, so the discovery's own start falls on this same
  // instant.
  const auto start = clock->now();
  std::atomic<bool> stop{false};
  // The future's destructor blocks until the discovery returns. The guard below is declared later
  // and so destroyed earlier, which sets `stop` before that wait begins.
  auto future = std::async(std::launch::async, [&] {
    return discover_reflexive_address([](const rtc::Candidate&) { return true; }, call.socket, call.address,
                                      server.address, stop, clock);
  });
  // A failed assertion stops the discovery, which the clock would not end.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stop_on_exit(
      &stop, [](std::atomic<bool>* flag) { flag->store(true); });
  std::size_t requests = 0;
  // A request is sent before the timer that follows it is armed; the wait
  // only covers a slow loopback.
  const auto expect_requests = [&](std::size_t count) {
    const auto limit = steady_clock::now() + std::chrono::seconds(10);
    while (requests < count && steady_clock::now() < limit) {
      requests += take_requests(server).size();
      if (requests < count) std::this_thread::sleep_for(milliseconds(1));
    }
    // One more drain after the expected count is reached, so that a surplus request breaks the
    // equality below.
    requests += take_requests(server).size();
    EXPECT_EQ(requests, count) << "requests by " << (clock->now() - start) / milliseconds(1) << " ms";
  };
  const std::chrono::seconds limit(20);
  struct Step {
    int waits_for_ms;
    std::size_t sent;
  };
  // The first request goes out at 0 ms with a timer at 250, the second at 250 with a timer at 500,
  // the third at 500 with the last timer at 650.
  for (const Step step : {Step{250, 1}, Step{500, 2}, Step{650, 3}}) {
    // Waiting for the timer to be armed keeps the clock from moving before the discovery has begun
    // its wait.
    const auto waiting = clock->wait_for_timer_at(start + milliseconds(step.waits_for_ms), limit);
    ASSERT_TRUE(waiting) << waiting.error();
    expect_requests(step.sent);
    EXPECT_NE(future.wait_for(milliseconds(0)), std::future_status::ready);
    // No advance after the third request: the clock stays at 500 ms, and the steps of 149 and 1 ms
    // below reach 649 and then 650.
    if (step.sent < 3) clock->advance(milliseconds(250));
  }
  // At 649 ms it still waits (some of its 4 ms turns pass meanwhile).
  clock->advance(milliseconds(149));
  EXPECT_NE(future.wait_for(milliseconds(50)), std::future_status::ready) << "gave up before 650 ms";
  clock->advance(milliseconds(1));
  ASSERT_EQ(future.wait_for(limit), std::future_status::ready) << "still running at 650 ms";
  EXPECT_FALSE(future.get());
  // The counter is cumulative and already at 3, so this is a single drain that would reveal a
  // fourth request.
  expect_requests(3);
}

TEST(ReflexiveDiscovery, IgnoresEveryAnswerThatIsNotItsOwnSuccess) {
  Socket call;
  Socket server;
  const auto mapped = *rtc::Address::parse("203.0.113.5", 6000);
  const auto run = discover(call, server, server.address, [&](const stun::TransactionId& id, const rtc::Address&) {
    // Each wrong answer names another address: taking any of them shows.
    const auto wrong = *rtc::Address::parse("198.51.100.99", 7000);
    stun::TransactionId other = id;
    // One flipped bit is the smallest possible mismatch, so a comparison of part of the id could
    // miss it.
    other[0] ^= 1;
    stun::Builder error(stun::Class::Error, stun::method::k_binding, id);
    error.add_error_code(400, "Bad Request");
    // Without its last two bytes the message is shorter than the length its own header states.
    auto cut = success(id, wrong);
    cut.resize(cut.size() - 2);
    // All nine go out in this order for one request, the right one last, so the discovery has to
    // get past eight wrong answers and still be listening.
    return std::vector<Answer>{
        {true, success(id, wrong)},                                     // from a stranger
        {false, success(other, wrong)},                                 // another transaction
        {false, std::move(error).take()},                               // an error response
        {false, success(id, std::nullopt, wrong)},                      // MAPPED-ADDRESS only
        {false, success(id, *rtc::Address::parse("203.0.113.5", 0))},  // port 0
        {false, success(id, *rtc::Address::parse("0.0.0.0", 6000))},   // unusable address
        {false, cut},                                                   // cut short
        {false, {0x17, 0xFE, 0xFD}},                                    // not STUN
        {false, success(id, mapped)},
    };
  });
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, mapped);
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0].kind, rtc::CandidateKind::ServerReflexive);
  EXPECT_EQ(run.added[0].address, mapped);
  // The related address is the local one that the mapping belongs to.
  EXPECT_EQ(run.added[0].related, call.address);
}

TEST(ReflexiveDiscovery, AddsNoCandidateForItsOwnAddressOrARefusedOne) {
  struct Case {
    const char* name;
    bool mapped_is_own;
    const char* mapped;
    bool accepted;
    // The two outcomes are separate: an untranslated address is returned without being offered, a
    // refused one is offered once and then not returned, and a link-local one is neither.
    bool returned;
    std::size_t offered;
  };
  const Case cases[] = {
      {"no translation", true, nullptr, true, true, 0},
      {"link-local mapped address", false, "169.254.10.20", true, false, 0},
      {"the stack refuses", false, "203.0.113.5", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket call;
    Socket server;
    const auto run = discover(
        call, server, server.address,
        [&](const stun::TransactionId& id, const rtc::Address& own) {
          // The conditional evaluates one branch only, so the null `mapped` of the first case is
          // not parsed.
          return std::vector<Answer>{{false, success(id, c.mapped_is_own ? own : *rtc::Address::parse(c.mapped, 6000))}};
        },
        c.accepted);
    EXPECT_EQ(run.result.has_value(), c.returned);
    EXPECT_EQ(run.added.size(), c.offered);
  }
}

TEST(ReflexiveDiscovery, SendsNothingToAnUnusableServerOrWhenStopped) {
  Socket call;
  Socket server;
  // On a clock that never moves: returning at all shows it did not wait.
  const auto other_family = discover(call, server, *rtc::Address::parse("::1", server.address.port),
                                     [](auto, auto) { return std::vector<Answer>{}; }, true, false,
                                     runtime::TestClock::create());
  EXPECT_FALSE(other_family.result);
  EXPECT_EQ(other_family.requests, 0u);
  // Here `stop` is already set when the discovery's thread starts.
  const auto stopped =
      discover(call, server, server.address, [](auto, auto) { return std::vector<Answer>{}; }, true, true);
  EXPECT_FALSE(stopped.result);
  EXPECT_EQ(stopped.requests, 0u);
}

#if !defined(_WIN32)
TEST(ReflexiveDiscovery, LearnsItsOwnAddressFromCoturn) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto server = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(server) << server.error();
  Socket call;
  const std::atomic<bool> stop{false};
  // The sink below counts and accepts in one expression: `++offered > 0` is true from the first
  // call on.
  std::size_t offered = 0;
  const auto mapped = discover_reflexive_address(
      [&](const rtc::Candidate&) { return ++offered > 0; }, call.socket, call.address,
      *rtc::Address::parse("127.0.0.1", (*server)->port()), stop);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, call.address) << "no translation on loopback";
  EXPECT_EQ(offered, 0u);
}
#endif

}  // namespace
}  // namespace veska::media::relay
