// A relay-only call session against an independent WebRTC implementation:
// aiortc (tests/peers/aiortc_voice.py) on 127.0.0.1 gathering through the
// same coturn, our session offering only its relayed address. Voice both
// ways through the relay. Skipped without python3-aiortc or coturn.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "peers/python_peer.hpp"
#include "veska/testing/tone_check.hpp"
#include "veska/media/relay/relay_client.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/testing/coturn.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(AiortcRelay, VoiceBothWaysThroughCoturnWithOnlyOurRelayedCandidate) {
  if (!peers::aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto server = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(server) << server.error();
  session::RelayConfig relay;
  relay.username = Secret((*server)->username());
  relay.password = Secret((*server)->password());
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = (*server)->port();
  relay.relay_only = true;

  // Never raised here; the relay connection takes it as its stop flag.
  const std::atomic<bool> stop{false};
  const auto interface = *rtc::Address::parse("127.0.0.1", 0);
  VoiceSessionOptions options;
  // Captures the interface, relay settings and stop flag by reference, so they have to outlive the
  // session's use of this callback. An error returned from it carries the reason as text.
  options.candidates = [&](CandidateSetup& setup) -> std::expected<void, std::string> {
    // Despite the local variable called relay, relay:: names the namespace, because lookup before
    // :: skips variables.
    auto connected = relay::connect_turn_relay(interface, relay, stop);
    if (!connected) return std::unexpected(connected.error());
    // Built as a server reflexive candidate to pair the relayed address with its local base, then
    // turned into a relayed one. Kind and priority are changed together, since ICE derives the
    // priority from the type and the old value would rank it as reflexive.
    auto candidate = rtc::Candidate::server_reflexive(connected->relayed_address(), connected->local_address());
    if (!candidate) return std::unexpected(candidate.error());
    candidate->kind = rtc::CandidateKind::Relayed;
    candidate->priority = rtc::candidate_priority(rtc::CandidateKind::Relayed);
    if (!setup.add_candidate(*candidate)) return std::unexpected(std::string("refused"));
    // The connection is moved away here, so its addresses had to be read before.
    setup.relay = relay::make_relay_client(std::move(*connected));
    setup.relay_mode = RelayMode::RelayOnly;
    return {};
  };
  auto created = VoiceSession::create(interface, std::move(options));
  ASSERT_TRUE(created) << created.error();
  VoiceSession& ours = *created;
  auto offer = ours.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  // A host candidate would open a direct path on loopback, and the voice could then arrive without
  // passing through the relay.
  EXPECT_EQ(offer->find(" typ host"), std::string::npos) << *offer;

  peers::PythonPeer theirs;
  ASSERT_TRUE(theirs.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_voice.py"));
  // The peer gets the same server and credentials along with our offer. json_string keeps the line
  // breaks inside the SDP escaped, so the message remains a single line.
  theirs.send("{\"turn\": {\"url\": \"turn:127.0.0.1:" + std::to_string((*server)->port()) +
              "?transport=udp\", \"username\": " + peers::json_string((*server)->username()) +
              ", \"credential\": " + peers::json_string((*server)->password()) +
              "}, \"sdp\": " + peers::json_string(*offer) + "}");
  const auto answer = theirs.read_line(10s);
  ASSERT_TRUE(answer) << "no answer from aiortc";
  const auto sdp = peers::json_field(*answer, "sdp");
  ASSERT_TRUE(sdp) << *answer;
  auto accepted = ours.accept_answer(*sdp);
  ASSERT_TRUE(accepted) << accepted.error();

  const auto connect_by = SteadyClock::now() + 10s;
  // The session does its network work only when polled, so waiting without polling would never
  // connect.
  while (!ours.media_ready() && SteadyClock::now() < connect_by) {
    auto polled = ours.poll_network();
    ASSERT_TRUE(polled) << polled.error();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.media_ready()) << "no connection to aiortc through the relay within 10 s";

  float block[960];
  // What we play of aiortc's voice, 20 ms at a time as the call would.
  float played[1920];
  // Left channel of what is played: each round turns 1920 interleaved floats into 960 samples, so
  // 150 rounds give 3 s.
  std::vector<float> heard;
  auto next = SteadyClock::now();
  for (std::uint64_t k = 0; k < 150;) {
    auto polled = ours.poll_network();
    ASSERT_TRUE(polled) << polled.error();
    if (SteadyClock::now() >= next) {
      for (std::size_t n = 0; n < 960; ++n) {
        // The sample index runs on across blocks, with k = 1, n = 0 being sample 960, or 20 ms.
        // The sine therefore has no jump at block borders, which would blur the 440 Hz tone.
        block[n] = 0.1F * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(960 * k + n) / 48000);
      }
      // Raised only after the block is filled, because the formula above uses k.
      ++k;
      ASSERT_TRUE(ours.send_voice(block));
      (void)ours.mix_output(played, 100, 100);
      peers::keep_left(heard, played);
      // Added to the planned time, so a late pass is caught up and playing keeps step with
      // sending.
      next += 20ms;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Only polls and plays nothing more, so the recording keeps its 3 s and its middle second falls
  // within the call.
  for (const auto settle = SteadyClock::now() + 500ms; SteadyClock::now() < settle;) {
    ASSERT_TRUE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  theirs.send("{\"stop\": true}");
  const auto report = theirs.read_line(10s);
  ASSERT_TRUE(report) << "no report from aiortc";
  EXPECT_GE(peers::json_number(*report, "frames").value_or(0), 75) << *report;
  EXPECT_GE(ours.voice_frames_decoded(), 75U);
  // Both directions are checked for their own frequency, so hearing our own 440 Hz back would not
  // pass as the peer's 660 Hz.
  const auto ours_heard = veska::testing::check_tone(peers::middle_second(heard), 660);
  EXPECT_TRUE(ours_heard.passed) << "we did not hear aiortc's 660 Hz through the relay: " << ours_heard.describe();
  const auto theirs_heard = veska::testing::check_tone(peers::middle_second(peers::read_pcm(theirs)), 440);
  EXPECT_TRUE(theirs_heard.passed) << "aiortc did not hear 440 Hz: " << theirs_heard.describe();
}

}  // namespace
}  // namespace veska::media::voice
