#include "rtc/sctp/association.hpp"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <array>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "rtc/sctp/dcep.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::media::rtc::sctp {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view k_label = "veska.screen.v1";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Two associations joined as DTLS would join them: the test moves each
// side's packets to the other, on a clock of its own.
struct Pair {
  std::unique_ptr<Association> a;
  std::unique_ptr<Association> b;
  Instant now;
  std::vector<std::vector<std::uint8_t>> sent_by_a;  // kept when `keep` is set
  bool keep = false;
  std::vector<ChannelMessage> received_a, received_b;
  std::vector<ChannelOpened> opened_a, opened_b;
  std::vector<ChannelClosed> closed_a, closed_b;
  bool down = false;  // either side reported the association lost

  static Pair make(Instant start) {
    Pair pair;
    pair.now = start;
    auto a = Association::create({true, std::string(k_label), {}}, start);
    auto b = Association::create({false, std::string(k_label), {}}, start);
    EXPECT_TRUE(a && b);
    pair.a = std::move(*a);
    pair.b = std::move(*b);
    EXPECT_TRUE(pair.a->start(start));
    EXPECT_TRUE(pair.b->start(start));
    return pair;
  }

  void collect(Association& side, std::vector<ChannelMessage>& messages, std::vector<ChannelOpened>& opened,
               std::vector<ChannelClosed>& closed) {
    while (auto event = side.pop_event()) {
      if (auto* message = std::get_if<ChannelMessage>(&*event)) messages.push_back(std::move(*message));
      if (auto* open = std::get_if<ChannelOpened>(&*event)) opened.push_back(std::move(*open));
      if (auto* close = std::get_if<ChannelClosed>(&*event)) closed.push_back(*close);
      if (std::holds_alternative<AssociationDown>(*event)) down = true;
    }
  }

  // Moves packets both ways until neither side has any; returns how many.
  std::size_t pump_once() {
    std::size_t moved = 0;
    while (auto packet = a->pop_outgoing()) {
      if (keep) sent_by_a.push_back(*packet);
      b->handle_packet(*packet, now);
      ++moved;
    }
    while (auto packet = b->pop_outgoing()) {
      a->handle_packet(*packet, now);
      ++moved;
    }
    collect(*a, received_a, opened_a, closed_a);
    collect(*b, received_b, opened_b, closed_b);
    return moved;
  }

  // Runs the clock in 10 ms steps until `done` or a simulated deadline.
  template <typename Done>
  bool run_until(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = now + limit;
    while (now < end) {
      while (pump_once() > 0) {
      }
      if (done()) return true;
      now += 10ms;
      a->handle_timeout(now);
      b->handle_timeout(now);
    }
    return done();
  }

  void connect_with_channel() {
    ASSERT_TRUE(run_until([&] { return a->is_up() && b->is_up(); })) << "the association did not come up";
    auto stream = a->open_channel(std::string(k_label), now);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(run_until([&] { return opened_a.size() == 1 && opened_b.size() == 1; })) << "no channel";
  }
};

TEST(SctpAssociation, MessagesTravelBothWaysInOrderAfterTheOpenHandshake) {
  auto pair = Pair::make(Instant{} + 1000s);
  pair.connect_with_channel();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::uint16_t stream = pair.opened_a[0].stream;
  EXPECT_EQ(stream % 2, 0) << "the DTLS client opens on even streams";
  EXPECT_EQ(pair.opened_b[0].stream, stream);
  EXPECT_TRUE(pair.opened_b[0].remote);
  EXPECT_EQ(pair.opened_b[0].label, k_label);
  // Binary, text, empty and the largest message, from both sides.
  const std::vector<std::uint8_t> largest(k_max_message, 0x5A);
  ASSERT_TRUE(pair.a->send(stream, true, std::vector<std::uint8_t>{1}, pair.now));
  ASSERT_TRUE(pair.a->send(stream, false, bytes_of("привет"), pair.now));
  ASSERT_TRUE(pair.a->send(stream, true, {}, pair.now));
  ASSERT_TRUE(pair.a->send(stream, true, largest, pair.now));
  ASSERT_TRUE(pair.b->send(stream, true, std::vector<std::uint8_t>{5, 2}, pair.now));
  ASSERT_TRUE(pair.b->send(stream, false, {}, pair.now));
  EXPECT_FALSE(pair.a->send(stream, true, std::vector<std::uint8_t>(k_max_message + 1), pair.now));
  EXPECT_FALSE(pair.a->send(stream + 2, true, std::vector<std::uint8_t>{1}, pair.now)) << "no such channel";
  ASSERT_TRUE(pair.run_until([&] { return pair.received_b.size() == 4 && pair.received_a.size() == 2; }));
  EXPECT_EQ(pair.received_b[0].data, std::vector<std::uint8_t>{1});
  EXPECT_FALSE(pair.received_b[1].binary);
  EXPECT_EQ(pair.received_b[1].data, bytes_of("привет"));
  EXPECT_TRUE(pair.received_b[2].binary);
  EXPECT_TRUE(pair.received_b[2].data.empty());
  EXPECT_EQ(pair.received_b[3].data, largest);
  EXPECT_EQ(pair.received_a[0].data, (std::vector<std::uint8_t>{5, 2}));
  EXPECT_FALSE(pair.received_a[1].binary);
  EXPECT_TRUE(pair.received_a[1].data.empty());
}

// usrsctp checks a chunk's age on the real clock before resending it, so
// this test runs on the real clock (with short sleeps) rather than a stepped one.
TEST(SctpAssociation, LostPacketsAreResentOnTheFacilityTimers) {
  auto pair = Pair::make(std::chrono::steady_clock::now());
  pair.connect_with_channel();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::uint16_t stream = pair.opened_a[0].stream;
  pair.now = std::chrono::steady_clock::now();
  for (std::uint8_t k = 0; k < 5; ++k) ASSERT_TRUE(pair.a->send(stream, true, std::vector<std::uint8_t>{k}, pair.now));
  // Everything A sends now is lost; only a retransmission can deliver it.
  std::size_t lost = 0;
  while (pair.a->pop_outgoing()) ++lost;
  ASSERT_GT(lost, 0U);
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (pair.received_b.size() < 5 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
    pair.now = std::chrono::steady_clock::now();
    pair.a->handle_timeout(pair.now);
    pair.b->handle_timeout(pair.now);
    while (pair.pump_once() > 0) {
    }
  }
  ASSERT_EQ(pair.received_b.size(), 5U) << "nothing was resent within 8 s";
  for (std::uint8_t k = 0; k < 5; ++k) EXPECT_EQ(pair.received_b[k].data, std::vector<std::uint8_t>{k});
}

// DCEP messages as a peer could send them, fed to B on the stream A's
// channel would take.
struct HostileOpen {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool refused;  // answered by resetting the stream, not just ignored
};

std::vector<std::uint8_t> open_with(std::string_view label, std::uint8_t type = k_reliable_ordered) {
  OpenRequest request;
  request.label = std::string(label);
  request.channel_type = type;
  return build_open(request);
}

// After whatever B was fed, a real channel still opens and carries messages
// both ways.
void expect_still_working(Pair& pair) {
  const auto opened_before = pair.opened_a.size();
  auto stream = pair.a->open_channel(std::string(k_label), pair.now);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(pair.run_until([&] { return pair.opened_a.size() > opened_before; })) << "no channel afterwards";
  const auto a_before = pair.received_a.size();
  const auto b_before = pair.received_b.size();
  ASSERT_TRUE(pair.a->send(*stream, true, std::vector<std::uint8_t>{7}, pair.now));
  ASSERT_TRUE(pair.b->send(*stream, true, std::vector<std::uint8_t>{8}, pair.now));
  ASSERT_TRUE(pair.run_until([&] { return pair.received_a.size() > a_before && pair.received_b.size() > b_before; }))
      << "no messages afterwards";
  EXPECT_EQ(pair.received_b.back().data, std::vector<std::uint8_t>{7});
  EXPECT_EQ(pair.received_a.back().data, std::vector<std::uint8_t>{8});
}

TEST(SctpAssociation, HostileOpenRequestsOpenNothing) {
  auto label_past_end = open_with(k_label);
  label_past_end[9] = static_cast<std::uint8_t>(label_past_end[9] + 1);
  auto unknown = open_with(k_label);
  unknown[0] = 0x07;
  const HostileOpen cases[] = {
      {"label length past the end", label_past_end, false},
      {"unknown message type", unknown, false},
      {"label other than the session's", open_with("veska.other.v1"), true},
      {"unordered channel", open_with(k_label, 0x80), true},
      {"label over 1,024 bytes", open_with(std::string(1025, 'x')), false},
      {"stray acknowledgement", build_ack(), false},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    auto pair = Pair::make(Instant{} + 3000s);
    ASSERT_TRUE(pair.run_until([&] { return pair.a->is_up() && pair.b->is_up(); }));
    ASSERT_TRUE(pair.a->send_raw(0, ppid::k_dcep, hostile.bytes, pair.now));
    ASSERT_TRUE(pair.run_until([&] {
      const auto counters = pair.b->counters();
      return counters.refused_opens + counters.dropped_control == 1;
    })) << "the request was not turned away";
    EXPECT_EQ(pair.b->counters().refused_opens, hostile.refused ? 1U : 0U);
    EXPECT_TRUE(pair.opened_b.empty());
    EXPECT_FALSE(pair.b->is_channel_open(0));
    // A message on the stream is not delivered either.
    ASSERT_TRUE(pair.a->send_raw(0, ppid::k_binary, std::vector<std::uint8_t>{1}, pair.now));
    ASSERT_TRUE(pair.run_until([&] { return pair.b->counters().dropped_messages == 1; }));
    EXPECT_TRUE(pair.received_b.empty());
    expect_still_working(pair);
  }
}

// Hand-made SCTP packets with the association's own ports, verification tag
// and a correct checksum, so that usrsctp's chunk parsing is what they reach.
struct Forger {
  std::array<std::uint8_t, 8> header{};  // ports and verification tag

  static Forger from(const std::vector<std::uint8_t>& real) {
    Forger forger;
    std::memcpy(forger.header.data(), real.data(), 8);
    return forger;
  }

  [[nodiscard]] std::vector<std::uint8_t> packet(const std::vector<std::uint8_t>& chunks, bool zero_tag = false) const {
    std::vector<std::uint8_t> out(header.begin(), header.end());
    if (zero_tag) std::fill(out.begin() + 4, out.begin() + 8, 0);
    out.resize(12, 0);
    out.insert(out.end(), chunks.begin(), chunks.end());
    seal(out);
    return out;
  }

  static void seal(std::vector<std::uint8_t>& packet) {
    std::fill(packet.begin() + 8, packet.begin() + 12, 0);
    const std::uint32_t crc = usrsctp_crc32c(packet.data(), packet.size());
    std::memcpy(packet.data() + 8, &crc, 4);
  }
};

std::vector<std::uint8_t> chunk(std::uint8_t type, std::uint16_t length, std::size_t body) {
  std::vector<std::uint8_t> out{type, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.resize(4 + body, 0);
  return out;
}

// A malformed packet may make usrsctp abort the association, as the
// protocol allows (only the authenticated DTLS peer can send one); it must
// then say so. Otherwise the association keeps working.
TEST(SctpAssociation, HostilePacketsLeaveTheAssociationWorkingOrReportedDown) {
  std::vector<std::uint8_t> init = chunk(1, 20, 16);
  init[4] = 0x12, init[5] = 0x34, init[6] = 0x56, init[7] = 0x78;     // initiate tag
  init[8] = 0, init[9] = 1, init[10] = 0, init[11] = 0;               // a_rwnd
  init[12] = 0xFF, init[13] = 0xFF, init[14] = 0xFF, init[15] = 0xFF;  // 65,535 streams each way
  std::vector<std::uint8_t> many;
  for (int i = 0; i < 10000; ++i) {
    const auto one = chunk(0xBF, 4, 0);
    many.insert(many.end(), one.begin(), one.end());
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> chunks;
    bool zero_tag;
  };
  const Case cases[] = {
      {"DATA chunk length past the end", chunk(0, 200, 16), false},
      {"zero-length chunk", chunk(0, 0, 12), false},
      {"unknown chunk, stop and discard", chunk(0x3F, 8, 4), false},
      {"unknown chunk, stop and report", chunk(0x7F, 8, 4), false},
      {"unknown chunk, skip", chunk(0xBF, 8, 4), false},
      {"unknown chunk, skip and report", chunk(0xFF, 8, 4), false},
      {"INIT with 65,535 streams", init, true},
      {"10,000 chunks in one datagram", many, false},
      {"cut common header", {}, false},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    auto pair = Pair::make(Instant{} + 4000s);
    pair.keep = true;
    pair.connect_with_channel();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_FALSE(pair.sent_by_a.empty());
    const auto real = pair.sent_by_a.back();
    auto resealed = real;
    Forger::seal(resealed);
    ASSERT_EQ(resealed, real) << "the test's checksum differs from usrsctp's";
    const auto forger = Forger::from(real);
    const auto packet = hostile.chunks.empty() ? std::vector<std::uint8_t>(real.begin(), real.begin() + 11)
                                               : forger.packet(hostile.chunks, hostile.zero_tag);
    pair.b->handle_packet(packet, pair.now);
    (void)pair.run_until([&] { return pair.down; }, 200ms);
    if (pair.down) {
      EXPECT_FALSE(pair.b->is_up() && pair.a->is_up()) << "a lost association still claims to be up";
      std::cout << "[ INFO ] " << hostile.name << ": association aborted\n";
      continue;
    }
    expect_still_working(pair);
  }
}

// Four pairs on four threads share the process-wide facility (its mutex,
// timers and callbacks) while every core is kept busy. The first pair to
// go wrong stops them all and says what went wrong, so a fault shows in
// seconds rather than after the whole run.
TEST(SctpAssociation, FourPairsOnFourThreadsDeliverEveryMessageOnceInOrder) {
  veska::testing::BusyCores busy;
  constexpr int k_pairs = 4;
  const auto duration = 20s;
  std::atomic<bool> stop = false;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::atomic<std::uint64_t> delivered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_pairs; ++t) {
    threads.emplace_back([&, t] {
      const auto fail = [&](const std::string& why) {
        const std::lock_guard lock(failures_mutex);
        failures.push_back("pair " + std::to_string(t) + ": " + why);
        stop = true;
      };
      // Each pair on its own clock, the real one shifted: the facility must
      // keep one base for all of them.
      const auto shift = std::chrono::seconds(100 * t);
      auto now = [shift] { return std::chrono::steady_clock::now() + shift; };
      auto pair = Pair::make(now());
      const auto end = std::chrono::steady_clock::now() + duration;
      pair.now = now();
      if (!pair.run_until([&] { return pair.a->is_up() && pair.b->is_up(); }, 5000ms)) {
        return fail("the association did not come up");
      }
      auto stream = pair.a->open_channel(std::string(k_label), pair.now);
      if (!stream) return fail("no channel: " + stream.error());
      std::uint32_t next_a = 0, next_b = 0;
      std::size_t checked_a = 0, checked_b = 0;
      // Empty when every message so far is whole and in its place.
      auto check = [&](const std::vector<ChannelMessage>& got, std::size_t& checked, const char* side) {
        for (; checked < got.size(); ++checked) {
          std::uint32_t value = 0;
          if (got[checked].data.size() != 1024) {
            return std::string(side) + " got message " + std::to_string(checked) + " with " +
                   std::to_string(got[checked].data.size()) + " bytes";
          }
          std::memcpy(&value, got[checked].data.data(), 4);
          if (value != checked) {
            return std::string(side) + " got message " + std::to_string(value) + " in place " + std::to_string(checked);
          }
        }
        return std::string();
      };
      const auto step = [&] {
        pair.now = now();
        pair.pump_once();
        pair.a->handle_timeout(pair.now);
        pair.b->handle_timeout(pair.now);
        std::string wrong = check(pair.received_b, checked_b, "B");
        if (wrong.empty()) wrong = check(pair.received_a, checked_a, "A");
        if (!wrong.empty()) fail(wrong);
        return wrong.empty();
      };
      while (std::chrono::steady_clock::now() < end && !stop) {
        pair.now = now();
        if (pair.opened_a.size() == 1 && pair.opened_b.size() == 1) {
          std::vector<std::uint8_t> message(1024, static_cast<std::uint8_t>(t));
          for (int k = 0; k < 4; ++k) {
            std::memcpy(message.data(), &next_a, 4);
            if (pair.a->send(*stream, true, message, pair.now)) ++next_a;
            std::memcpy(message.data(), &next_b, 4);
            if (pair.b->send(*stream, true, message, pair.now)) ++next_b;
          }
        }
        if (!step()) return;
      }
      // Drain: everything sent arrives, once.
      const auto drain_end = std::chrono::steady_clock::now() + 10s;
      while ((pair.received_b.size() < next_a || pair.received_a.size() < next_b) && !stop &&
             std::chrono::steady_clock::now() < drain_end) {
        if (!step()) return;
      }
      // Another pair's fault ended this one early: nothing to judge here.
      if (stop) return;
      if (next_a == 0 || next_b == 0) return fail("the channel never opened both ways");
      if (pair.received_b.size() != next_a || pair.received_a.size() != next_b) {
        return fail("B got " + std::to_string(pair.received_b.size()) + " of " + std::to_string(next_a) + ", A got " +
                    std::to_string(pair.received_a.size()) + " of " + std::to_string(next_b) + " after 10 s of draining");
      }
      delivered += next_a + next_b;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) ADD_FAILURE() << failure;
  if (failures.empty()) {
    EXPECT_GT(delivered.load(), 0U);
  }
}

}  // namespace
}  // namespace veska::media::rtc::sctp
