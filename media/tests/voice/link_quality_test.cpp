/*
 * Drives the link quality estimators and the Opus encoder adaptation with made-up times and
 * counts, so holds, thresholds and back-off are checked without a real clock. The published level
 * trails its input by a hold, which is why the tests repeat one input over several seconds before
 * they read the level. Time runs forward within one tracker or estimator. The encoder tests then
 * pass an estimator and a send state to adapt_voice_encoder and read the resulting settings back
 * from Opus itself.
 */
#include "veska/media/voice/link_quality.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;

const Instant k_link_start = Instant{} + 1000s;

// Feeds a constant candidate every 0.5 s and records when each level was first published.
std::vector<Duration> rise_times(LinkQualityTracker& tracker, std::uint8_t candidate, Duration limit, Instant start) {
  std::vector<Duration> times;
  // Starting from the tracker's current level lets the same helper time falls as well as rises: a
  // tracker already at 2 adds no entry until it moves.
  std::uint8_t last = tracker.level();
  // The limit itself is included, so a change due exactly then is still seen. Times are offsets
  // from start in 500 ms steps, which means an expected time has to be a multiple of 500 ms to
  // match.
  for (Duration t = 0s; t <= limit; t += 500ms) {
    const std::uint8_t level = tracker.update(candidate, start + t);
    if (level != last) times.push_back(t);
    last = level;
  }
  return times;
}

TEST(LinkQualityTracker, HoldTimesOfBothSets) {
  struct Case {
    const char* name;
    QualityTimings timings;
    std::uint8_t candidate;
    std::vector<Duration> published;
  };
  // The level moves one step at a time, and the wait depends on how far away the candidate is. For
  // set A and candidate 3, the distance is 3 and then 2, so levels 1 and 2 come after 1.5 s each
  // (1.5 s, 3 s); the last single step takes 3 s more and lands at 6 s. Candidate 1 is a single
  // step from the beginning and waits 2 s.
  const Case cases[] = {
      {"A, candidate 1", QualityTimings::set_a(), 1, {2s}},
      {"A, candidate 3", QualityTimings::set_a(), 3, {1500ms, 3s, 6s}},
      {"B, candidate 1", QualityTimings::set_b(), 1, {3s}},
      {"B, candidate 3", QualityTimings::set_b(), 3, {2s, 4s, 8s}},
  };
  for (const auto& c : cases) {
    LinkQualityTracker tracker(c.timings);
    EXPECT_EQ(rise_times(tracker, c.candidate, 10s, k_link_start), c.published) << c.name;
  }
}

TEST(LinkQualityTracker, RecoversOneStepPerBaseHold) {
  LinkQualityTracker tracker(QualityTimings::set_a());
  (void)rise_times(tracker, 2, 5s, k_link_start);
  ASSERT_EQ(tracker.level(), 2);
  // The last update with candidate 2 was at 5 s, so 6 s keeps time moving forward. The expected 8
  // s and 16 s count from the first update with candidate 0: one level per 8 s, although the
  // candidate is already two levels lower.
  const Instant start = k_link_start + 6s;
  EXPECT_EQ(rise_times(tracker, 0, 20s, start), (std::vector<Duration>{8s, 16s}));
}

TEST(LinkQualityTracker, FlappingDoublesTheRecoveryHoldUntilLevelZero) {
  LinkQualityTracker tracker(QualityTimings::set_a());
  Instant t = k_link_start;
  // Shares t with the test body, so consecutive calls form one continuous timeline. The end is
  // included, which leaves t 500 ms past it, and the next phase starts there. An 8 s hold
  // therefore makes 17 updates, and the fall to level 1 is due on the last of them.
  const auto hold = [&](std::uint8_t candidate, Duration length) {
    const Instant end = t + length;
    for (; t <= end; t += 500ms) (void)tracker.update(candidate, t);
  };
  hold(2, 5s);  // level 2
  ASSERT_EQ(tracker.level(), 2);
  hold(0, 8s);  // down to 1
  ASSERT_EQ(tracker.level(), 1);
  hold(2, 3s);  // worse within the flap window: back-off 1
  ASSERT_EQ(tracker.level(), 2);
  EXPECT_EQ(tracker.backoff(), 1U);
  // Recovery is measured from the first update with candidate 0, which is the first pass of the
  // loop below. With a back-off of 1 the base hold of 8 s doubles once, giving 16 s.
  const Instant recovery = t;
  std::optional<Duration> down;
  // The loop stops at the first update that publishes level 1. The 20 s bound ends the test if
  // that never happens, and the optional then stays empty and fails the assertion.
  for (; t <= recovery + 20s && !down; t += 500ms) {
    if (tracker.update(0, t) == 1) down = t - recovery;
  }
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, 16s);
}

TEST(VideoFeedbackEstimator, RetransmissionRequestShares) {
  struct Case {
    std::uint64_t nacks;
    std::uint8_t floor;
    std::uint8_t candidate;
  };
  // The first number is requests per second against 200 new packets: 60, 30 and 12 grade as 3, 2
  // and 1. The last row has no requests at all, so its level 2 comes from the floor alone.
  const Case cases[] = {{60, 0, 3}, {30, 0, 2}, {12, 0, 1}, {0, 0, 0}, {0, 2, 2}};
  for (const auto& c : cases) {
    // A jump of two or more is published after the jump hold; a step of one after its own.
    VideoFeedbackEstimator estimator(QualityTimings::set_a());
    estimator.floor_level = c.floor;
    (void)estimator.update(std::nullopt, std::nullopt, 1000, 100, 0, k_link_start);
    std::uint8_t level = 0;
    // Both counters are running totals, and the loop continues from the values given in the
    // priming call. Starting the loop from zero would make the totals run backwards.
    std::uint64_t packets = 1000;
    std::uint64_t nacks = 100;
    for (Duration t = 1s; t <= 20s; t += 1s) {
      packets += 200;
      nacks += c.nacks;
      level = estimator.update(std::nullopt, std::nullopt, packets, nacks, 0, k_link_start + t);
      // Level 0 is also where the estimator starts, so leaving on it would end the zero case after
      // one update. That case runs the full 20 s instead.
      if (level == c.candidate && c.candidate > 0) break;
    }
    // With a constant candidate the published level climbs to it and stays.
    EXPECT_EQ(level, c.candidate) << c.nacks << " NACKs, floor " << int(c.floor);
  }
}

TEST(LossFeedbackEstimator, ForgetsAPeerLevelAfterSixSeconds) {
  LossFeedbackEstimator estimator(QualityTimings::set_a());
  estimator.set_peer_level(3, k_link_start);
  (void)estimator.update(std::nullopt, 0, 0, k_link_start + 1s);
  // peer_level() takes no time argument, so the update before it has to carry the clock forward.
  // One second after the peer's report the level still stands; at 6.5 s it has lapsed.
  EXPECT_EQ(estimator.peer_level(), 3);
  (void)estimator.update(std::nullopt, 0, 0, k_link_start + 6500ms);
  EXPECT_EQ(estimator.peer_level(), 0);
}

TEST(JitterLossEstimator, FewerThanTenNewPacketsChangeNothing) {
  JitterLossEstimator estimator(QualityTimings::set_a());
  // The calls span 19 s, far beyond the 6 s that set A needs to climb to level 3. A level still at
  // 0 therefore means the loss was not graded, not that a hold was still running.
  for (int i = 0; i < 20; ++i) {
    // Heavy loss, but only five new packets each time after the first call.
    (void)estimator.update(0.5, 0.0, 0.0, 100 + 5 * static_cast<std::uint64_t>(i), k_link_start + i * 1s);
  }
  EXPECT_EQ(estimator.tracker().level(), 0);
}

// One report, then reports with nothing in them every 0.5 s for 30 s (the
// estimator keeps what it had): the published level settles on the
// report's own candidate, read at the thresholds.
TEST(RttJitterLossEstimator, GradesAtItsThresholds) {
  struct Case {
    const char* name;
    std::optional<double> loss;
    std::optional<Duration> rtt;
    std::optional<double> jitter;  // units of 1/48 ms
    std::uint8_t level;
  };
  // The thresholds belong to the worse grade: 100 ms of jitter is 100 x 48 = 4800 and gives 3,
  // while 4799 gives 2. In the mixed row, 3 % loss grades 1, 400 ms grades 2 and a jitter of 1000
  // (about 21 ms) grades 0, so the result is 2.
  const Case cases[] = {
      {"jitter of 100 ms", std::nullopt, std::nullopt, 4800.0, 3},
      {"jitter just under 100 ms", std::nullopt, std::nullopt, 4799.0, 2},
      {"jitter of 60 ms", std::nullopt, std::nullopt, 2880.0, 2},
      {"jitter just under 60 ms", std::nullopt, std::nullopt, 2879.0, 1},
      {"jitter of 35 ms", std::nullopt, std::nullopt, 1680.0, 1},
      {"jitter just under 35 ms", std::nullopt, std::nullopt, 1679.0, 0},
      {"a round trip of 550 ms", std::nullopt, 550ms, std::nullopt, 3},
      {"a round trip of 549 ms", std::nullopt, 549ms, std::nullopt, 2},
      {"a round trip of 350 ms", std::nullopt, 350ms, std::nullopt, 2},
      {"a round trip of 220 ms", std::nullopt, 220ms, std::nullopt, 1},
      {"a round trip of 219 ms", std::nullopt, 219ms, std::nullopt, 0},
      {"16 % loss", 0.16, std::nullopt, std::nullopt, 3},
      {"15.9 % loss", 0.159, std::nullopt, std::nullopt, 2},
      {"7 % loss", 0.07, std::nullopt, std::nullopt, 2},
      {"3 % loss", 0.03, std::nullopt, std::nullopt, 1},
      {"2.9 % loss", 0.029, std::nullopt, std::nullopt, 0},
      {"the worst of the three decides", 0.03, 400ms, 1000.0, 2},
      {"a clean link", 0.0, 20ms, 48.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RttJitterLossEstimator estimator(QualityTimings::set_a());
    (void)estimator.update(c.loss, c.rtt, c.jitter, k_link_start);
    for (Duration t = 500ms; t <= 30s; t += 500ms) {
      (void)estimator.update(std::nullopt, std::nullopt, std::nullopt, k_link_start + t);
    }
    EXPECT_EQ(estimator.level(), c.level);
  }
}

TEST(RttJitterLossEstimator, NothingReportedBeforeTheFirstReportChangesNothing) {
  RttJitterLossEstimator estimator(QualityTimings::set_a());
  // Checks the returned level at each step, so a level that rose briefly and fell again would also
  // fail.
  for (Duration t = 0s; t <= 30s; t += 500ms) {
    EXPECT_EQ(estimator.update(std::nullopt, std::nullopt, std::nullopt, k_link_start + t), 0);
  }
  // A report that is not a number is no report either.
  for (Duration t = 0s; t <= 30s; t += 500ms) {
    (void)estimator.update(std::numeric_limits<double>::quiet_NaN(), std::nullopt,
                           std::numeric_limits<double>::infinity(), k_link_start + 31s + t);
  }
  EXPECT_EQ(estimator.level(), 0);
  // Primed by a bad round trip, later empty reports keep it.
  (void)estimator.update(std::nullopt, 700ms, std::nullopt, k_link_start + 62s);
  for (Duration t = 500ms; t <= 30s; t += 500ms) {
    (void)estimator.update(std::nullopt, std::nullopt, std::nullopt, k_link_start + 62s + t);
  }
  // 700 ms is above the 550 ms threshold, so a single report is enough to reach level 3 while the
  // empty ones only move time on.
  EXPECT_EQ(estimator.level(), 3);
}

// Memory from opus_encoder_create has to go back through opus_encoder_destroy, not through delete,
// which unique_ptr would use by default.
struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

std::unique_ptr<OpusEncoder, EncoderDeleter> voice_encoder() {
  int error = 0;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
  EXPECT_EQ(error, OPUS_OK);
  // The starting bit rate of 32000 and loss of 10 % differ from the values the tests below expect,
  // so a match shows that the adaptation wrote them.
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(10));
  return encoder;
}

std::int32_t read(OpusEncoder* encoder, int request) {
  // opus_encoder_ctl is variadic and converts nothing, so the target must be exactly an
  // opus_int32. If Opus rejects the request, the result stays 0.
  opus_int32 value = 0;
  opus_encoder_ctl(encoder, request, &value);
  return value;
}

TEST(AdaptVoiceEncoder, CriticalLevelTurnsOnDtxAtTenKilobitsNarrowband) {
  auto encoder = voice_encoder();
  RttJitterLossEstimator estimator(QualityTimings::set_a());
  for (Duration t = 0s; t <= 10s; t += 500ms) (void)estimator.update(0.5, std::nullopt, std::nullopt, k_link_start + t);
  ASSERT_EQ(estimator.level(), 3);
  VoiceSendAdaptation state;
  const std::vector<float> loud(960, 0.1F);
  adapt_voice_encoder(state, estimator, encoder.get(), loud);
  EXPECT_TRUE(state.dtx);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_DTX_REQUEST), 1);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_BITRATE_REQUEST), 10000);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_MAX_BANDWIDTH_REQUEST), OPUS_BANDWIDTH_NARROWBAND);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_PACKET_LOSS_PERC_REQUEST), 40);
}

TEST(AdaptVoiceEncoder, LongSilenceCapsTheBitRateUntilTheFirstLouderFrame) {
  auto encoder = voice_encoder();
  RttJitterLossEstimator estimator(QualityTimings::set_a());
  VoiceSendAdaptation state;
  const std::vector<float> quiet(960, 0.0F);
  const std::vector<float> loud(960, 0.1F);
  // The cap starts with the 75th quiet frame, 75 x 20 ms = 1.5 s. After 74 frames the rate is
  // still the 36000 of level 0, the next frame lowers it to 24000, and one loud frame lifts the
  // cap at once.
  for (int i = 0; i < 74; ++i) adapt_voice_encoder(state, estimator, encoder.get(), quiet);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_BITRATE_REQUEST), 36000);
  adapt_voice_encoder(state, estimator, encoder.get(), quiet);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_BITRATE_REQUEST), 24000);
  adapt_voice_encoder(state, estimator, encoder.get(), loud);
  EXPECT_EQ(read(encoder.get(), OPUS_GET_BITRATE_REQUEST), 36000);
}

TEST(AdaptVoiceEncoder, ReceiveLossRaisesTheLevelUsed) {
  auto encoder = voice_encoder();
  RttJitterLossEstimator estimator(QualityTimings::set_a());
  VoiceSendAdaptation state;
  // The estimator has had no reports and stands at 0, so the lower bit rate must come from these
  // counters: 5 of 50 packets is 10 %, between the 7 % and 16 % thresholds.
  state.received_ok = 45;
  state.received_lost = 5;  // 10 %: level 2
  adapt_voice_encoder(state, estimator, encoder.get(), std::vector<float>(960, 0.1F));
  EXPECT_EQ(read(encoder.get(), OPUS_GET_BITRATE_REQUEST), 22000);
  // Both counters are halved with integer division after use, 45 to 22 and 5 to 2. Older loss
  // fades out while the ratio stays roughly the same.
  EXPECT_EQ(state.received_ok, 22U);
  EXPECT_EQ(state.received_lost, 2U);
}

}  // namespace
}  // namespace veska::media::voice
