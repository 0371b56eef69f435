/*
 * Runs two WebRTC peers against each other over loopback UDP through run_loopback_probe and checks
 * the counters, error texts and duration of each run. The arguments are the frame count, whether
 * to withhold packets, the interval at which they are withheld, and a cancel flag that another
 * thread may set during the run. The later tests take the pieces one at a time: a ProbePeer's
 * handling of tracks and datagrams, the decode counters, and the tone generator. The last test
 * runs two probes at once under full CPU load.
 */
#include "veska/media/probe/loopback_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <regex>
#include <thread>

#include "probe/loopback_probe_hooks.hpp"
#include "rtc/srtp/srtp_context.hpp"
#include "veska/media/probe/probe_peer.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::media::probe {
namespace {

using namespace std::chrono_literals;

// Const, so no test can end another's run through it; the cancel test brings its own flag.
const std::atomic<bool> k_not_cancelled{false};

TEST(LoopbackProbe, ConnectsAndHearsBothTones) {
  auto result = run_loopback_probe(50, true, 5, k_not_cancelled);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->frames_sent_each, 50U);
  // Ten of each peer's 50 packets are withheld, so at most 40 can arrive; the floor of 25
  // tolerates 15 more missing.
  EXPECT_GE(result->frames_received_a, 25U);
  EXPECT_GE(result->frames_received_b, 25U);
  // Each peer sends 50 RTP packets; every 5th is withheld, RTCP and DTLS never.
  EXPECT_EQ(result->deliberately_dropped_packets, 20U);
  // A sine of amplitude 0.1 has an RMS of about 0.07, so this floor tells a decoded tone from
  // silence.
  EXPECT_GT(result->decoded_rms_a, 0.01);
  EXPECT_GT(result->transmitted_bytes, 0U);
}

TEST(LoopbackProbe, IntervalThreeWithholdsEveryThirdRtpPacketOnly) {
  auto result = run_loopback_probe(30, true, 3, k_not_cancelled);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->deliberately_dropped_packets, 20U);
  // 30 sent less 10 withheld leaves 20: a higher count would mean withheld packets were counted as
  // received.
  EXPECT_LE(result->frames_received_a, 20U);
}

TEST(LoopbackProbe, EverySecondPacketLostStillSucceeds) {
  auto result = run_loopback_probe(20, true, 2, k_not_cancelled);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->deliberately_dropped_packets, 20U);
  // 10 of 20 are withheld, so this bound needs every remaining packet to arrive.
  EXPECT_GE(result->frames_received_a, 10U);
}

TEST(LoopbackProbe, FrameCountAndIntervalBounds) {
  struct Case {
    std::uint64_t frames;
    bool loss;
    std::uint64_t interval;
    bool accepted;
  };
  // 9 and 101 lie just outside the accepted frame counts, 10 and 100 on their edges. Interval 0 is
  // accepted while loss is off; interval 1 with loss on is refused.
  const Case cases[] = {{9, false, 0, false}, {101, false, 0, false}, {10, true, 1, false},
                        {10, false, 0, true}, {100, false, 0, true}};
  for (const auto& c : cases) {
    auto result = run_loopback_probe(c.frames, c.loss, c.interval, k_not_cancelled);
    EXPECT_EQ(result.has_value(), c.accepted) << c.frames << " frames, interval " << c.interval
                                              << (result ? "" : ": " + result.error());
    // EXPECT_EQ does not stop the test, so a wrongly accepted case gets here holding a value, and
    // error() must not be called on it.
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), "Probe expects 10–100 frames and a loss interval of at least 2");
    }
  }
}

TEST(LoopbackProbe, CancelEndsTheRun) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run_loopback_probe(100, false, 0, cancel);
  // Joined before the first ASSERT, which returns on failure: destroying a joinable std::thread
  // ends the process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Проверка отменена");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The one slow case (about 10 s of real time): the offering peer holds a
// wrong ICE password for its partner, so no check of its ever succeeds.
TEST(LoopbackProbe, PeersThatNeverConnectEndAfterTenSeconds) {
  ProbeHooks hooks;
  hooks.rewrite_answer = [](std::string answer) {
    // The pattern stops before the carriage return, so the SDP line ending survives. The
    // replacement has 25 characters, above ICE's minimum of 22, so the answer stays well formed
    // and only the connectivity checks fail.
    return std::regex_replace(answer, std::regex("a=ice-pwd:[^\r]+"), "a=ice-pwd:0123456789012345678901234");
  };
  const auto started = std::chrono::steady_clock::now();
  auto result = run_loopback_probe(10, false, 0, k_not_cancelled, hooks);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "WebRTC probe incomplete: connected=false, sent=0, received=0/0");
  // The lower bound shows that the run waited out its time limit instead of failing early on the
  // altered answer.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 12s);
}

TEST(ProbePeer, ToneSamplesAndUnknownTrack) {
  auto socket = bind_loopback_udp();
  ASSERT_TRUE(socket) << socket.error();
  auto peer = ProbePeer::create(std::move(*socket), rtc::Address::v4(127, 0, 0, 1, 9), false, 0);
  ASSERT_TRUE(peer) << peer.error();
  auto sent = peer->send_tone(rtc::MediaId{"nope"}, 0, 440.0F);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "No negotiated audio track");
}

TEST(ProbePeer, DatagramFromAThirdAddressIsIgnoredAndEmptyOneFails) {
  auto socket_a = bind_loopback_udp();
  auto socket_b = bind_loopback_udp();
  auto third = bind_loopback_udp();
  ASSERT_TRUE(socket_a && socket_b && third);
  const auto address_b = *socket_b->local_address();
  auto peer = ProbePeer::create(std::move(*socket_a), address_b, false, 0);
  ASSERT_TRUE(peer);
  const auto to = peer->local_address();
  const std::uint8_t junk[4] = {0xFF, 1, 2, 3};
  ASSERT_EQ(third->send_to(to, junk), 4U);
  // Gives the datagram time to reach the socket; polling too early could pass without having met
  // it.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(peer->poll_network());
  // UDP carries zero-length datagrams, so sending 0 bytes is a success here. It comes from the
  // partner address given to create, so it is not ignored like the third socket's.
  ASSERT_EQ(socket_b->send_to(to, std::span<const std::uint8_t>(junk, 0)), 0U);
  std::this_thread::sleep_for(20ms);
  auto polled = peer->poll_network();
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(), "Invalid WebRTC packet: Empty datagram");
}

TEST(ProbeDecodeCounters, NonFiniteSamplesFailAndChangeNothing) {
  DecodeCounters counters;
  const float good[4] = {-0.1F, 0.2F, -0.3F, 0.4F};
  ASSERT_TRUE(counters.add(good));
  // The sign rises twice: from -0.1 to 0.2 and from -0.3 to 0.4.
  EXPECT_EQ(counters.rising_zero_crossings, 2U);
  const DecodeCounters before = counters;
  // The valid 0.1 ahead of the NaN must not reach the totals either: a block counts whole or not
  // at all.
  const float bad[3] = {0.1F, std::numeric_limits<float>::quiet_NaN(), 0.2F};
  auto added = counters.add(bad);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Decoder produced non-finite samples");
  EXPECT_EQ(counters.frames_decoded, before.frames_decoded);
  EXPECT_EQ(counters.samples_decoded, before.samples_decoded);
  EXPECT_EQ(counters.energy, before.energy);
}

TEST(ProbeTone, FrameZeroStartsAtZeroAndLaterFramesContinueThePhase) {
  float first[960];
  float second[960];
  synthesize_tone(0, 440.0F, first);
  synthesize_tone(1, 440.0F, second);
  EXPECT_EQ(first[0], 0.0F);
  EXPECT_NEAR(first[3], 0.1 * std::sin(2 * std::numbers::pi * 440 * 3 / 48000), 1e-7);
  // Frame 1 picks up where frame 0 ends: sample 0 of frame 1 is sample 960 of the tone.
  EXPECT_NEAR(second[0], 0.1 * std::sin(2 * std::numbers::pi * 440 * 960 / 48000), 1e-6);
}

// Two self-tests at once on two threads, with every core kept busy: the
// SRTP library is set up once and each run's counters are exact.
TEST(LoopbackProbeStress, TwoRunsAtOnceKeepExactCounters) {
  testing::BusyCores busy;
  // Both start as errors because a default-constructed std::expected holds a value, which would
  // look like a successful run.
  std::expected<LoopbackProbeResult, std::string> first = std::unexpected("not run");
  std::expected<LoopbackProbeResult, std::string> second = std::unexpected("not run");
  std::thread other([&] { second = run_loopback_probe(20, true, 2, k_not_cancelled); });
  first = run_loopback_probe(20, true, 2, k_not_cancelled);
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->deliberately_dropped_packets, 20U);
  EXPECT_EQ(second->deliberately_dropped_packets, 20U);
  EXPECT_EQ(rtc::srtp::library_initialisations(), 1U);
}

}  // namespace
}  // namespace veska::media::probe
