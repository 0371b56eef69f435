// The screen share inside a call: the control channel's messages, sharing
// on and off, and the adaptation that suspends screen media.

#include <gtest/gtest.h>

#include <vector>

#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using Access = VoiceSessionTestAccess;

// Creates an unconnected session with screen support. The function returns a value, so a failed
// creation can only be reported with EXPECT, not ASSERT.
VoiceSession sharing_session() {
  VoiceSessionOptions options;
  options.screen = ScreenSupport::On;
  auto session = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(options));
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// The bytes are copied into the payload, so one frame can be handed in several times.
rtc::MediaData screen_frame(const std::vector<std::uint8_t>& bytes) {
  rtc::MediaData data;
  data.codec = "H264";
  data.payload_type = 102;
  data.payload = bytes;
  data.arrival = std::chrono::steady_clock::now();
  return data;
}

// This session was never connected, so it has neither an open channel nor a negotiated level. The
// refusal must leave the sharing flag as it was.
TEST(VoiceSessionScreen, SharingNeedsTheOpenChannelAndAnH264Level) {
  auto session = sharing_session();
  auto refused = session.set_screen_sharing(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Собеседник не поддерживает демонстрацию H.264");
  EXPECT_FALSE(session.local_sharing());
  EXPECT_FALSE(session.negotiated_h264_level());
}

TEST(VoiceSessionScreen, ReadsControlMessagesOnlyAtTheirExactLengths) {
  // Each step holds the whole state expected after its message. One session takes all the steps in
  // turn, so values carry over and the order of the list matters.
  struct Step {
    std::vector<std::uint8_t> message;
    bool sharing;
    std::uint64_t generation;
    std::optional<std::uint8_t> audio_state;
    LinkLevels levels;
  };
  // The generation moves only when sharing really changes: to 1 at the first {1}, to 2 at {0}.
  // Out-of-range values are treated in two ways: an audio state above 3 is ignored, while a link
  // level above 3 is cut to 3, as 9 and 200 are.
  const std::vector<Step> steps = {
      {{1}, true, 1, {}, {}},
      {{1}, true, 1, {}, {}},  // already sharing: no new share
      {{2}, true, 1, {}, {}},
      {{7}, true, 1, {}, {}},
      {{0}, false, 2, {}, {}},
      {{5, 3}, false, 2, 3, {}},
      {{5, 4}, false, 2, 3, {}},  // above 3: ignored
      {{5, 1, 0}, false, 2, 3, {}},
      {{5}, false, 2, 3, {}},
      {{4, 9, 0, 2, 3}, false, 2, 3, {3, 0, 2, 3}},
      {{4, 200, 1, 1, 1}, false, 2, 3, {3, 1, 1, 1}},
      {{4, 0, 0, 0}, false, 2, 3, {3, 1, 1, 1}},  // one byte short
      {{4, 0, 0, 0, 0, 0}, false, 2, 3, {3, 1, 1, 1}},  // one byte long
      {{6, 0, 0, 0, 0}, false, 2, 3, {3, 1, 1, 1}},
  };
  auto session = sharing_session();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    Access::screen_message(session, step.message);
    EXPECT_EQ(session.remote_sharing(), step.sharing) << "step " << i;
    EXPECT_EQ(session.screen_generation(), step.generation) << "step " << i;
    EXPECT_EQ(session.peer_audio_state(), step.audio_state) << "step " << i;
    EXPECT_EQ(session.peer_levels(), step.levels) << "step " << i;
  }
}

TEST(VoiceSessionScreen, ACriticalVoiceLinkSuspendsScreenMediaUntilItRecovers) {
  auto session = sharing_session();
  Access::set_remote_sharing(session);
  const std::uint64_t shared = session.screen_generation();
  // Reports are dated from 20 to 12 seconds ago, so a loss held for 8 seconds is simulated without
  // waiting.
  const auto start = std::chrono::steady_clock::now() - 20s;
  std::uint64_t packets = 0;
  for (const auto step : {0s, 2s, 4s, 8s}) {
    // The packet count is a running total: 20, 40, 60, 80.
    packets += 20;
    (void)Access::voice_receive(session).update(1.0, 0.0, 0.0, packets, start + step);
  }
  ASSERT_EQ(session.own_levels().voice_receive, 3);
  // The level alone changes nothing; polling the network is what compares it and suspends the
  // screen.
  ASSERT_TRUE(session.poll_network());
  EXPECT_TRUE(session.suspended());
  // Suspending raises the generation, and so does resuming below, which is why the count ends at
  // two above the shared one.
  EXPECT_EQ(session.screen_generation(), shared + 1);
  const std::vector<std::uint8_t> frame(100, 0x11);
  Access::receive_screen_frame(session, screen_frame(frame));
  EXPECT_EQ(session.received_screen_frames(), 0U) << "received screen media is discarded while suspended";
  EXPECT_TRUE(session.send_screen_frame(frame, 0)) << "frames from the owner are dropped without an error";

  // Clears the level directly instead of feeding good reports until it recovers.
  Access::voice_receive(session).tracker().reset();
  ASSERT_TRUE(session.poll_network());
  EXPECT_FALSE(session.suspended());
  EXPECT_EQ(session.screen_generation(), shared + 2);
  EXPECT_TRUE(session.take_keyframe_requested()) << "the owner is told to send a key frame";
  // Taking the request clears it, so one resumption leads to one key frame.
  EXPECT_FALSE(session.take_keyframe_requested());
  Access::receive_screen_frame(session, screen_frame(frame));
  EXPECT_EQ(session.received_screen_frames(), 1U);

  // The peer's critical voice link suspends as well.
  Access::set_peer_levels(session, {0, 3, 0, 0});
  ASSERT_TRUE(session.poll_network());
  EXPECT_TRUE(session.suspended());
  // The frame accepted a moment ago was still waiting; suspending discards it, so the count falls
  // from 1 to 0.
  EXPECT_EQ(session.received_screen_frames(), 0U);
}

TEST(VoiceSessionScreen, ScreenSoundFollowsTheLinkLevels) {
  auto session = sharing_session();
  struct Case {
    LinkLevels peer;
    std::int32_t bitrate;
    std::int32_t loss;
  };
  // The bitrate stays the same and only the expected loss follows the levels: a 3 gives 22 %, a 2
  // gives 15 %. The case with all zeros comes last to show that the figure falls back to 5 %.
  for (const Case& c : {Case{{0, 0, 0, 3}, 128000, 22}, Case{{0, 2, 0, 0}, 128000, 15}, Case{{0, 0, 0, 0}, 128000, 5}}) {
    Access::set_peer_levels(session, c.peer);
    session.adapt_to_network(std::chrono::steady_clock::now());
    EXPECT_EQ(session.screen_audio_encoder().bitrate(), c.bitrate);
    EXPECT_EQ(session.screen_audio_encoder().loss_percent(), c.loss);
  }
}

TEST(VoiceSessionScreen, ChannelCarriesSharingAndResendsItAfterReopening) {
  auto pair = connected_pair();
  ASSERT_TRUE(pair) << "the sessions did not connect within 5 s";
  VoiceSession& caller = pair->caller;
  VoiceSession& callee = pair->callee;
  // 0x2a is 42, which is how H.264 writes level 4.2.
  EXPECT_EQ(caller.negotiated_h264_level(), 0x2a);
  ASSERT_TRUE(caller.set_screen_sharing(true));
  EXPECT_TRUE(poll_pair_until(caller, callee, [&] { return callee.remote_sharing(); }, 2s));
  EXPECT_EQ(callee.screen_generation(), 1U);
  EXPECT_EQ(Access::acknowledged_sharing(caller), true);

  // The channel closes and opens again: the flag goes out again, unchanged.
  const std::uint16_t stream = Access::screen_channel(caller);
  rtc::DataChannelEvent closed;
  closed.type = rtc::DataChannelEvent::Type::Closed;
  closed.stream = stream;
  Access::channel_event(caller, closed);
  rtc::DataChannelEvent opened;
  opened.type = rtc::DataChannelEvent::Type::Opened;
  opened.stream = stream;
  opened.label = "veska.screen.v1";
  Access::channel_event(caller, opened);
  // Reopening only forgets what was acknowledged; the flag itself is sent by the next drive().
  EXPECT_EQ(Access::acknowledged_sharing(caller), std::nullopt);
  ASSERT_TRUE(caller.drive());
  EXPECT_EQ(Access::acknowledged_sharing(caller), true);

  ASSERT_TRUE(caller.set_screen_sharing(false));
  EXPECT_TRUE(poll_pair_until(caller, callee, [&] { return !callee.remote_sharing(); }, 2s));
  // 1 for the start and 2 for the stop: the repeated flag in between did not count as a new share.
  EXPECT_EQ(callee.screen_generation(), 2U);
}

}  // namespace
}  // namespace veska::media::voice
