/*
 * Feeds real Opus packets to the screen audio receiver and checks how many samples reach its left
 * and right buffers, then tests the peak limiter on plain blocks. A packet's position decides
 * whether it is decoded, dropped as late or preceded by filled frames, and both channels must stay
 * equally long throughout. receive_packet returns an empty result on success and an error
 * otherwise, hence the ASSERT_FALSE around the good calls.
 */
#include "veska/media/voice/screen_audio.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;

const Instant k_screen_start = Instant{} + 1000s;

// Stereo Opus packets of a tone, 20 ms each.
std::vector<std::vector<std::uint8_t>> packets(int count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(5));
  std::vector<std::vector<std::uint8_t>> out;
  // Opus takes interleaved stereo, so 960 samples per channel need 1920 floats, while the encode
  // call below is given the count per channel.
  std::vector<float> pcm(1920);
  for (int k = 0; k < count; ++k) {
    for (int n = 0; n < 960; ++n) {
      // The phase runs on across packets through 960 * k + n, so there is no click at the packet
      // borders.
      const float s = 0.2F * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(960 * k + n) / 48000);
      pcm[2 * n] = s;
      pcm[2 * n + 1] = -s;
    }
    std::vector<std::uint8_t> packet(1275);
    const int size = opus_encode_float(encoder, pcm.data(), 960, packet.data(), 1275);
    // A negative size is an Opus error code. Clamping it to 0 avoids a huge unsigned length and
    // yields an empty packet.
    packet.resize(static_cast<std::size_t>(std::max(size, 0)));
    out.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return out;
}

TEST(ScreenAudioReceiver, LatePacketLeavesBothBuffersAlone) {
  auto receiver = ScreenAudioReceiver::create();
  ASSERT_TRUE(receiver);
  const auto p = packets(3);
  for (std::size_t k = 0; k < 3; ++k) ASSERT_FALSE(receiver->receive_packet(p[k], 960 * k, k_screen_start + k * 20ms));
  const auto left = receiver->left.fill();
  const auto right = receiver->right.fill();
  // 1920 samples behind is within the 240 ms allowed for late packets, and the position is not 0,
  // so this is no restart. Being late is not an error either.
  EXPECT_FALSE(receiver->receive_packet(p[1], 960, k_screen_start + 60ms));  // behind E = 2,880
  EXPECT_EQ(receiver->left.late_packets(), 1U);
  EXPECT_EQ(receiver->left.fill(), left);
  EXPECT_EQ(receiver->right.fill(), right);
}

TEST(ScreenAudioReceiver, GapOfTwoFramesIsFilledBeforeThePacket) {
  auto receiver = ScreenAudioReceiver::create();
  ASSERT_TRUE(receiver);
  const auto p = packets(4);
  ASSERT_FALSE(receiver->receive_packet(p[0], 0, k_screen_start));
  ASSERT_EQ(receiver->left.fill(), 960U);
  // Packets 1 and 2 are encoded but held back. The position is 2880 where 960 was expected, so
  // 1920 samples are filled in first; packets() counts the two received ones and not the filled
  // frames.
  ASSERT_FALSE(receiver->receive_packet(p[3], 3 * 960, k_screen_start + 60ms));
  EXPECT_EQ(receiver->left.fill(), 960U + 2 * 960U + 960U);
  EXPECT_EQ(receiver->right.fill(), receiver->left.fill());
  EXPECT_EQ(receiver->packets(), 2U);
}

TEST(ScreenAudioReceiver, EmptyPayloadInOrderAdvancesLikeALostFrame) {
  auto receiver = ScreenAudioReceiver::create();
  ASSERT_TRUE(receiver);
  const auto p = packets(1);
  ASSERT_FALSE(receiver->receive_packet(p[0], 0, k_screen_start));
  ASSERT_FALSE(receiver->receive_packet({}, 960, k_screen_start + 20ms));
  // libopus conceals the whole room given (5,760 samples) for a lost packet.
  EXPECT_EQ(receiver->left.expected_position(), 960U + 5760U);
  EXPECT_EQ(receiver->packets(), 2U);
}

TEST(ScreenAudioReceiver, UndecodablePacketIsRefused) {
  auto receiver = ScreenAudioReceiver::create();
  ASSERT_TRUE(receiver);
  const std::vector<std::uint8_t> junk = {0xFF, 0xFF, 0xFF};  // code 3 with a bad frame count
  // The error is a returned value, and its text is compared in full, so a change of wording has to
  // be made here too.
  const auto result = receiver->receive_packet(junk, 0, k_screen_start);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text(), "Некорректный аудиопакет демонстрации");
}

TEST(LimitPeaks, HalvesAPeakOf1Point9AndRecoversATenthPerBlock) {
  std::vector<float> block(960, 0.5F);
  block[10] = 1.9F;
  float gain = limit_peaks(1.0F, block);
  // The peak is brought down to 0.95, so the gain is 0.95 / 1.9 = 0.5, and it applies to the whole
  // block, not just to the peak.
  EXPECT_FLOAT_EQ(gain, 0.5F);
  EXPECT_FLOAT_EQ(block[10], 0.95F);
  EXPECT_FLOAT_EQ(block[0], 0.25F);
  std::vector<float> quiet(960, 0.1F);
  // The caller carries the gain from block to block. A quiet block raises it from 0.5 to 0.55 and
  // not straight back to 1, which would be heard as a jump in volume.
  gain = limit_peaks(gain, quiet);
  EXPECT_FLOAT_EQ(gain, 0.55F);
}

TEST(LimitPeaks, NonFiniteSamplesBecomeZeroBeforeThePeak) {
  std::vector<float> block = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.5F};
  // An infinite peak would pull the gain to 0 and mute the block. With those samples zeroed first,
  // the peak is 0.5 and the gain stays 1.
  EXPECT_FLOAT_EQ(limit_peaks(1.0F, block), 1.0F);
  EXPECT_EQ(block, (std::vector<float>{0, 0, 0, 0.5F}));
}

}  // namespace
}  // namespace veska::media::voice
