/*
 * Exercises the playout buffer from both ends: positions and arrival times go in through
 * classify_packet and note_decoded, samples go in through push and come out through pull_mix. The
 * expected position left by note_decoded decides the verdict on the next packet. The fill level
 * decides whether a push compresses or discards and whether a pull waits, plays or conceals. Sizes
 * are in samples at 48 kHz, so 960 is 20 ms, and the tests follow the fill by hand through each
 * call.
 */
#include "veska/media/voice/playout_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using Kind = PacketVerdict::Kind;

const Instant k_playout_start = Instant{} + 1000s;

std::vector<float> tone(std::size_t count, float hz = 200, float amplitude = 0.3F, std::size_t offset = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The offset shifts the phase, so a block made with the offset at which another ended
    // continues it without a jump. At 200 Hz one period is 48000 / 200 = 240 samples.
    samples[i] = amplitude * std::sin(2 * std::numbers::pi_v<float> * hz * static_cast<float>(i + offset) / 48000);
  }
  return samples;
}

// A buffer whose next expected position is `expected`, with the given frame size.
PlayoutBuffer expecting(std::uint64_t expected, std::uint64_t frame_size = 960, std::uint8_t level = 0) {
  PlayoutBuffer buffer;
  buffer.level = level;
  // Reports a decoded frame that ends exactly at the expected position. The subtraction is
  // unsigned, so expected must be at least frame_size: 9600 with frames of 1920 reports position
  // 7680.
  buffer.note_decoded(expected - frame_size, frame_size);
  return buffer;
}

TEST(PlayoutClassify, VerdictTable) {
  struct Case {
    const char* name;
    std::uint64_t expected;
    std::uint64_t frame_size;
    std::uint8_t level;
    std::uint64_t position;
    PacketVerdict verdict;
  };
  constexpr std::uint64_t e = 9600;
  // Going back, 240 ms is 11520 samples and still counts as late; one sample more restarts. Those
  // rows start from 20000 because 9600 - 11520 would wrap around. Position 0 restarts even though
  // it is just 200 ms behind. Going ahead, 3840 samples is four steps of 960 and gives a count of
  // 4 with frames of 1920, but 1 with frames of 960. An offset of 1000 is no multiple of 960 and
  // gives no gap, and 24960 is 520 ms.
  const Case cases[] = {
      {"in order", e, 960, 0, e, {Kind::InOrder, 0}},
      {"late", e, 960, 0, 8640, {Kind::Late, 0}},
      {"back to zero", e, 960, 0, 0, {Kind::Restart, 0}},
      {"240 ms back", 20000, 960, 0, 20000 - 11520, {Kind::Late, 0}},
      {"more than 240 ms back", 20000, 960, 0, 20000 - 11521, {Kind::Restart, 0}},
      {"two frames missing", e, 960, 0, e + 1920, {Kind::Gap, 2}},
      {"four frames, 20 ms packets", e, 960, 0, e + 3840, {Kind::Gap, 1}},
      {"four frames, 40 ms packets", e, 1920, 0, e + 3840, {Kind::Gap, 4}},
      {"five frames at level 2", e, 960, 2, e + 4800, {Kind::Gap, 1}},
      {"five frames at level 1", e, 960, 1, e + 4800, {Kind::Gap, 1}},
      {"six frames at level 1", e, 960, 1, e + 5760, {Kind::InOrder, 0}},
      {"unaligned", e, 960, 0, e + 1000, {Kind::InOrder, 0}},
      {"more than 500 ms ahead", e, 960, 0, e + 24960, {Kind::Restart, 0}},
  };
  for (const auto& c : cases) {
    // Each case needs its own buffer, because a restart clears the expected position and a late
    // packet raises a counter.
    auto buffer = expecting(c.expected, c.frame_size, c.level);
    EXPECT_EQ(buffer.classify_packet(c.position, k_playout_start), c.verdict) << c.name;
    if (c.verdict.kind == Kind::Late) {
      EXPECT_EQ(buffer.late_packets(), 1U) << c.name;
    }
    if (c.verdict.kind == Kind::Restart) {
      EXPECT_FALSE(buffer.expected_position()) << c.name;
    }
  }
  // With nothing decoded yet there is no expected position, so an arbitrary first position is
  // accepted as in order.
  PlayoutBuffer fresh;
  EXPECT_EQ(fresh.classify_packet(123456, k_playout_start), (PacketVerdict{Kind::InOrder, 0}));
}

TEST(PlayoutClassify, JitterIgnoresStepsOfZeroAndAbove400Ms) {
  PlayoutBuffer buffer;
  (void)buffer.classify_packet(960, k_playout_start);
  (void)buffer.classify_packet(960, k_playout_start + 50ms);            // step 0
  (void)buffer.classify_packet(960 + 19201, k_playout_start + 60ms);    // step above 19,200
  EXPECT_EQ(buffer.jitter(), 0.0F);
  (void)buffer.classify_packet(960 + 19201 + 960, k_playout_start + 60ms);  // on time would be +20 ms
  // An ignored packet still becomes the reference for the next one: measured from the first
  // packet, this step would be 20161 and be ignored too. Here the position moves 960 while the
  // arrival time does not move, so the deviation is 960, and a sixteenth of it, 60, enters the
  // jitter.
  EXPECT_NEAR(buffer.jitter(), 960.0F / 16, 1e-3);
}

TEST(PlayoutPull, NewBufferWaitsTwoPullsThenPlaysThenConceals) {
  PlayoutBuffer buffer;
  std::vector<float> out(960, 0.0F);
  buffer.pull_mix(out, 960, 1.0F);
  EXPECT_EQ(out, std::vector<float>(960, 0.0F));
  // 960 samples are below the 1,920 that let playback start at once, so the buffer holds them for
  // two pulls and plays on the third. The earlier pull on the empty buffer does not shorten that
  // wait.
  const auto block = tone(960);
  buffer.push(block);
  for (int wait = 0; wait < 2; ++wait) {
    buffer.pull_mix(out, 960, 1.0F);
    EXPECT_EQ(buffer.fill(), 960U) << "wait " << wait;
  }
  buffer.pull_mix(out, 960, 1.0F);
  EXPECT_EQ(buffer.fill(), 0U);
  EXPECT_EQ(buffer.concealed_samples(), 0U);
  std::fill(out.begin(), out.end(), 0.0F);
  buffer.pull_mix(out, 960, 1.0F);
  EXPECT_EQ(buffer.concealed_samples(), 960U);
}

// White noise: no shift matches it well, so below the floor it is never compressed.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  std::vector<float> samples(count);
  for (auto& s : samples) {
    // Unsigned overflow wraps, so a seed gives the same noise on every platform. The upper 24 bits
    // divided by 2^24 fall in [0, 1), which the next line maps to -0.25 up to 0.25.
    seed = seed * 1664525U + 1013904223U;
    s = (static_cast<float>(seed >> 8) / 16777216.0F - 0.5F) * 0.5F;
  }
  return samples;
}

TEST(PlayoutPush, OverfullBufferCompressesOnceThenDiscardsToTheCap) {
  PlayoutBuffer buffer;
  buffer.push(noise(5760, 1));
  buffer.push(noise(5760, 2));
  // Brings the total to 13000, still under 13,440, so the unmatched noise stays uncompressed until
  // the fourth push.
  buffer.push(noise(1480, 3));
  ASSERT_EQ(buffer.fill(), 13000U);
  ASSERT_EQ(buffer.compressed_samples(), 0U);
  buffer.push(noise(5760, 4));
  const std::uint64_t d = buffer.compressed_samples();
  EXPECT_GE(d, 96U);
  EXPECT_LE(d, 384U);
  // The fourth push makes 18760. Compression takes d first, and the discard removes what is still
  // above the cap of 14400: with d = 192 that is 4168 samples.
  EXPECT_EQ(buffer.discarded_samples(), 18760 - d - 14400);
  EXPECT_EQ(buffer.fill(), 14400U);
}

TEST(PlayoutPush, SilenceIsCompressedByExactly192) {
  PlayoutBuffer buffer;
  buffer.push(std::vector<float>(5760, 0.0F));  // 5,760 > 1,920 + 2,880: compresses
  EXPECT_EQ(buffer.compressed_samples(), 192U);
  EXPECT_EQ(buffer.fill(), 5760U - 192U);
}

// Silence loses exactly 192 samples per compression, so the total shows how often it ran. The fill
// goes 5568, then 6528 with no compression while the cooldown runs, then 7488, where the second
// one brings the total to 384.
TEST(PlayoutPush, CooldownHoldsCompressionBelowTheFloor) {
  PlayoutBuffer buffer;
  buffer.push(std::vector<float>(5760, 0.0F));  // compresses, cooldown 2
  buffer.push(std::vector<float>(960, 0.0F));   // above the threshold, under 13,440, cooldown 1
  EXPECT_EQ(buffer.compressed_samples(), 192U);
  buffer.push(std::vector<float>(960, 0.0F));   // cooldown over
  EXPECT_EQ(buffer.compressed_samples(), 384U);
}

TEST(PlayoutPull, ThreePullsShortGiveTwoSynthesesThenSilence) {
  PlayoutBuffer buffer;
  buffer.push(tone(2000));
  std::vector<float> out(960, 0.0F);
  buffer.pull_mix(out, 960, 1.0F);  // plays (2,000 ≥ 1,920)
  buffer.pull_mix(out, 960, 1.0F);
  ASSERT_EQ(buffer.fill(), 80U);
  // 80 left: plays 80, synthesises 880 starting at the last output.
  std::vector<float> first(960, 0.0F);
  buffer.pull_mix(first, 960, 1.0F);
  EXPECT_EQ(buffer.concealed_samples(), 880U);
  EXPECT_FALSE(buffer.buffering());
  float peak_first = 0;
  // Skips the 80 real samples, so the peak is that of the synthesised part.
  for (std::size_t i = 80; i < 960; ++i) peak_first = std::max(peak_first, std::abs(first[i]));
  EXPECT_GT(peak_first, 0.1F);
  std::vector<float> second(960, 0.0F);
  buffer.pull_mix(second, 960, 1.0F);
  EXPECT_EQ(buffer.concealed_samples(), 880U + 960U);
  EXPECT_TRUE(buffer.buffering());
  float peak_second = 0;
  for (float s : second) peak_second = std::max(peak_second, std::abs(s));
  // The expected ratio is 0.35 / 0.85, about 0.41; the bound of 0.6 leaves room for differences in
  // the synthesised waveform.
  EXPECT_LT(peak_second, peak_first * 0.6F);  // gain 0.35 against 0.85
  std::vector<float> third(960, 0.0F);
  buffer.pull_mix(third, 960, 1.0F);
  EXPECT_EQ(third, std::vector<float>(960, 0.0F));
  EXPECT_EQ(buffer.concealed_samples(), 880U + 960U);
}

TEST(PlayoutDecoded, LargerFramesReenterBuffering) {
  PlayoutBuffer buffer;
  buffer.push(tone(2000));
  std::vector<float> out(960, 0.0F);
  buffer.pull_mix(out, 960, 1.0F);
  ASSERT_FALSE(buffer.buffering());
  buffer.note_decoded(0, 480);
  EXPECT_FALSE(buffer.buffering());
  buffer.note_decoded(960, 960);
  buffer.note_decoded(1920, 1920);
  EXPECT_TRUE(buffer.buffering());
  EXPECT_EQ(buffer.frame_size(), 1920U);
  // The expected position is the last reported position plus its size, 1920 + 1920, whatever gaps
  // lay between the earlier reports.
  EXPECT_EQ(buffer.expected_position(), 3840U);
}

}  // namespace
}  // namespace veska::media::voice
