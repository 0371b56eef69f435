#include <gtest/gtest.h>

#include "veska/media/rtc/stack.hpp"
#include "veska/media/testing/stack_pair.hpp"

namespace veska::media::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Action;
using testing::Rule;
using testing::Side;
using testing::StackPair;

constexpr std::size_t k_rtp = static_cast<std::size_t>(DatagramClass::Rtp);
constexpr std::size_t k_max_frame = 2097152;

Config video_config(std::size_t history) {
  Config config;
  config.stats_interval = 1000ms;
  config.video_send_history = history;
  config.nack_wait = 60ms;
  return config;
}

// An access unit as an encoder writes it: each NAL unit after a four-byte
// start code, bodies free of start code patterns.
std::vector<std::uint8_t> access_unit(const std::vector<std::pair<std::uint8_t, std::size_t>>& units,
                                      std::uint8_t seed = 1) {
  std::vector<std::uint8_t> out;
  for (const auto& [header, size] : units) {
    out.insert(out.end(), {0, 0, 0, 1, header});
    for (std::size_t i = 1; i < size; ++i) out.push_back(static_cast<std::uint8_t>((seed + i) % 251 + 1));
  }
  return out;
}

std::vector<std::uint8_t> keyframe(std::size_t slice, std::uint8_t seed = 1) {
  return access_unit({{0x67, 12}, {0x68, 4}, {0x65, slice}}, seed);
}
std::vector<std::uint8_t> delta(std::size_t slice, std::uint8_t seed = 1) { return access_unit({{0x41, slice}}, seed); }

struct VideoPair {
  StackPair pair;
  MediaId video;
};

VideoPair connect(std::size_t sender_history = 2048) {
  auto created = StackPair::create(runtime::TestClock::create(), video_config(sender_history), video_config(2048));
  EXPECT_TRUE(created) << created.error();
  VideoPair p{std::move(*created), {}};
  p.video = p.pair.stack(Side::A).add_media(MediaKind::Video, Direction::SendRecv);
  EXPECT_TRUE(p.pair.negotiate(Side::A));
  EXPECT_TRUE(p.pair.run_until([&] { return p.pair.both_connected(); }, 2s)) << "never connected";
  return p;
}

std::vector<testing::ReceivedMedia> video_frames(StackPair& pair, Side side, const MediaId& video) {
  std::vector<testing::ReceivedMedia> found;
  for (const auto& m : pair.record(side).media) {
    if (m.mid == video) found.push_back(m);
  }
  return found;
}

// Access units of every size go out as mode 1 packets and come back whole,
// the largest one included; one byte more is refused.
TEST(StackVideo, AccessUnitsArriveWhole) {
  auto [pair, video] = connect();
  const std::vector<std::vector<std::uint8_t>> units = {
      keyframe(300),                                        // aggregated with its parameter sets
      delta(30),                                            // a single packet
      access_unit({{0x41, 40}, {0x41, 50}, {0x41, 3000}}),  // aggregate, then fragments
      keyframe(150'000, 7),
      access_unit({{0x65, k_max_frame - 4}}),
  };
  for (std::size_t k = 0; k < units.size(); ++k) {
    ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{3000 * k, 90000}, units[k]));
    ASSERT_TRUE(pair.pump());
    pair.clock().advance(33ms);
  }
  const auto received = video_frames(pair, Side::B, video);
  ASSERT_EQ(received.size(), units.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(received[k].payload, units[k]);
    EXPECT_EQ(received[k].codec, "H264");
    EXPECT_EQ(received[k].timestamp - received[0].timestamp, 3000 * k);
    EXPECT_TRUE(received[k].contiguous);
    EXPECT_EQ(received[k].keyframe, k != 1 && k != 2);
  }
  auto too_large = pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{0, 90000},
                                                   access_unit({{0x65, k_max_frame - 3}}));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Video frame too large");
  EXPECT_FALSE(pair.stack(Side::A).write_video(video, 111, pair.clock().now(), MediaTime{0, 90000}, delta(10)))
      << "not an H.264 format";
}

struct Loss {
  const char* name;
  // Which of the frame's packets the link drops (1-based among A's RTP
  // datagrams, retransmissions counted after the frame's packets).
  std::vector<std::size_t> dropped;
};

// A lost packet is asked for after the NACK wait and comes again as a
// retransmission; the frame arrives whole, and nobody asks for a key frame.
TEST(StackVideo, LostPacketsAreRepairedByRetransmission) {
  const Loss cases[] = {
      {"one fragment", {5}},
      {"two fragments far apart", {2, 20}},
      {"a fragment and its first retransmission", {5, 30}},
  };
  for (const auto& loss : cases) {
    SCOPED_TRACE(loss.name);
    auto [pair, video] = connect();
    // The parameter sets in one packet, the slice in 28 fragments; packets
    // from the 30th on are retransmissions.
    const auto unit = keyframe(33'000);
    const std::size_t before = pair.record(Side::A).sent[k_rtp];
    std::vector<Rule> rules;
    for (const auto index : loss.dropped) rules.push_back(Rule{DatagramClass::Rtp, before + index, Action::Drop});
    pair.set_rules(Side::A, rules);
    const auto sent_at = pair.clock().now();
    ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, sent_at, MediaTime{0, 90000}, unit));
    ASSERT_TRUE(pair.pump());
    EXPECT_TRUE(video_frames(pair, Side::B, video).empty()) << "the frame waits for what it lacks";
    ASSERT_TRUE(pair.run_until([&] { return !video_frames(pair, Side::B, video).empty(); }, 1s))
        << "the frame was never repaired";
    EXPECT_GE(pair.clock().now() - sent_at, 60ms) << "asked for only after the NACK wait";
    const auto received = video_frames(pair, Side::B, video);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].payload, unit);
    EXPECT_TRUE(received[0].contiguous);
    EXPECT_EQ(pair.record(Side::A).dropped, loss.dropped.size());
    EXPECT_EQ(pair.record(Side::A).sent[k_rtp] - before, 29 + loss.dropped.size()) << "each lost packet resent once";
    (void)pair.run_until([] { return false; }, 500ms);
    EXPECT_TRUE(pair.record(Side::A).keyframes.empty());
    EXPECT_EQ(video_frames(pair, Side::B, video).size(), 1U);
  }
}

// A sender that keeps nothing for retransmission cannot repair: after its
// NACKs the receiver gives the frame up, asks once for a key frame, and the
// next frame says something was lost before it.
TEST(StackVideo, LossBeyondRepairEndsInOneKeyframeRequest) {
  auto [pair, video] = connect(/*sender_history=*/0);
  const std::size_t before = pair.record(Side::A).sent[k_rtp];
  pair.set_rules(Side::A, {Rule{DatagramClass::Rtp, before + 3, Action::Drop}});
  ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{0, 90000}, keyframe(10'000)));
  ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{3000, 90000}, delta(500)));
  ASSERT_TRUE(pair.run_until([&] { return !pair.record(Side::A).keyframes.empty(); }, 1s)) << "no key frame request";
  (void)pair.run_until([] { return false; }, 1s);
  EXPECT_EQ(pair.record(Side::A).keyframes.size(), 1U) << "one loss, one request";
  EXPECT_EQ(pair.record(Side::A).keyframes[0].mid, video);
  // Both ends count the requests: the sender's estimator reads them.
  const auto video_stats = [&](Side side) -> std::optional<StreamStats> {
    pair.record(side).statistics.clear();
    if (!pair.run_until([&] { return !pair.record(side).statistics.empty(); }, 2s)) return std::nullopt;
    for (const auto& stream : pair.record(side).statistics.back().streams) {
      if (stream.mid == video) return stream;
    }
    return std::nullopt;
  };
  const auto sent = video_stats(Side::A);
  ASSERT_TRUE(sent) << "no statistics of the sender's video";
  EXPECT_GE(sent->nacks_received, 1U) << "the receiver asked before it gave the frame up";
  EXPECT_EQ(sent->picture_losses_received, 1U);
  const auto received = video_stats(Side::B);
  ASSERT_TRUE(received) << "no statistics of the receiver's video";
  EXPECT_EQ(received->picture_losses_sent, 1U);
  EXPECT_EQ(received->nacks_received, 0U);
  const auto frames = video_frames(pair, Side::B, video);
  ASSERT_EQ(frames.size(), 1U) << "the broken frame is not handed out";
  EXPECT_FALSE(frames[0].contiguous);
  EXPECT_FALSE(frames[0].keyframe);
  // The key frame the sender makes on the request mends the stream.
  ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{6000, 90000}, keyframe(2000)));
  ASSERT_TRUE(pair.pump());
  ASSERT_EQ(video_frames(pair, Side::B, video).size(), 2U);
  EXPECT_TRUE(video_frames(pair, Side::B, video)[1].keyframe);
}

// What a peer may put in H.264 and retransmission packets: none of it is
// handed out as a frame, and a sound key frame after it comes through whole.
TEST(StackVideo, HostilePacketsNeverBecomeFrames) {
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"FU-A without a start", {0x7C, 0x45, 1, 2, 3}},
      {"STAP-A lengths past the end", {0x78, 0, 40, 0x67, 1, 2}},
      {"NAL type 0", {0x00, 1, 2, 3}},
      {"NAL type 31", {0x1F, 1, 2, 3}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    auto [pair, video] = connect();
    auto& a = pair.stack(Side::A);
    // One packet each way a peer can send it: as H.264 and as a
    // retransmission whose original sequence number runs ahead.
    ASSERT_TRUE(a.write_media(video, 102, pair.clock().now(), MediaTime{0, 90000}, payload));
    std::vector<std::uint8_t> rtx = {0xFF, 0xF0};
    rtx.insert(rtx.end(), payload.begin(), payload.end());
    ASSERT_TRUE(a.write_media(video, 103, pair.clock().now(), MediaTime{0, 90000}, rtx));
    ASSERT_TRUE(a.write_media(video, 103, pair.clock().now(), MediaTime{0, 90000}, std::vector<std::uint8_t>{0xBE}));
    ASSERT_TRUE(pair.pump());
    const auto unit = keyframe(4000);
    ASSERT_TRUE(a.write_video(video, 102, pair.clock().now(), MediaTime{3000, 90000}, unit));
    ASSERT_TRUE(pair.run_until([&] { return !video_frames(pair, Side::B, video).empty(); }, 1s));
    const auto received = video_frames(pair, Side::B, video);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].payload, unit);
  }
}

// The offer names the retransmission stream beside the video it repairs.
TEST(StackVideo, OfferGroupsTheRetransmissionStream) {
  auto stack = Stack::create(video_config(2048), std::chrono::steady_clock::now());
  ASSERT_TRUE(stack);
  (void)stack->add_media(MediaKind::Audio, Direction::SendRecv);
  (void)stack->add_media(MediaKind::Video, Direction::SendRecv);
  auto offer = stack->create_offer();
  ASSERT_TRUE(offer);
  const auto group = offer->find("a=ssrc-group:FID ");
  ASSERT_NE(group, std::string::npos);
  EXPECT_EQ(offer->find("a=ssrc-group:", group + 1), std::string::npos) << "audio has none";
  EXPECT_LT(offer->find("m=video"), group);
}

}  // namespace
}  // namespace veska::media::rtc
