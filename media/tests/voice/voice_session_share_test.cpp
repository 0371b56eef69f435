// A screen share between two real sessions on 127.0.0.1: encoded frames
// travel as H.264 and are decoded on the other side beside the screen's
// sound, the frame size bound, and the key frames the receiver asks for.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using Access = VoiceSessionTestAccess;

constexpr std::uint32_t k_width = 1280;
constexpr std::uint32_t k_height = 720;

// A gradient with a bright bar that moves 16 pixels a frame.
std::vector<std::uint8_t> moving_pattern(std::uint32_t frame) {
  std::vector<std::uint8_t> rgba(std::size_t{k_width} * k_height * 4);
  for (std::uint32_t y = 0; y < k_height; ++y) {
    for (std::uint32_t x = 0; x < k_width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * k_width + x) * 4];
      // Adding 1280 before subtracting keeps the unsigned value from going below zero, and the
      // modulo wraps the bar round the right edge. Frame 3 lights columns 48 to 143; frame 79
      // lights 1264 to 1279 and 0 to 79.
      const bool bar = (x + 1280 - (frame * 16) % 1280) % 1280 < 96;
      p[0] = bar ? 240 : static_cast<std::uint8_t>(x * 255 / k_width);
      p[1] = bar ? 240 : static_cast<std::uint8_t>(y * 255 / k_height);
      p[2] = bar ? 40 : 128;
      p[3] = 255;
    }
  }
  return rgba;
}

// Likeness of two RGBA pictures in decibels, higher being closer; a mean squared error of 1 gives
// about 48. Only the common length is compared, so callers check the dimensions first. Nothing to
// compare gives 0, and identical pictures give 99, which avoids dividing by zero.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double error = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Every fourth byte is alpha, which is constant here and would make the result look better
    // than it is.
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    error += d * d;
    ++count;
  }
  if (count == 0) return 0;
  const double mse = error / static_cast<double>(count);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One Annex B access unit of `size` bytes: a start code, a NAL header of
// `nal_type` and filler that holds no start code.
std::vector<std::uint8_t> access_unit(std::size_t size, std::uint8_t nal_type) {
  // The size must be at least 5, as the start code and the header are written over the filler.
  std::vector<std::uint8_t> unit(size, 0x11);
  unit[0] = 0;
  unit[1] = 0;
  unit[2] = 0;
  unit[3] = 1;
  // 0x60 sets the highest reference importance. Type 5 gives 0x65, a key frame slice, and type 1
  // gives 0x61, a slice of an ordinary frame.
  unit[4] = static_cast<std::uint8_t>(0x60 | nal_type);
  return unit;
}

// Gives nothing if connecting, starting the share or its arrival at the callee fails. The 7 s in
// the tests' messages are 5 s for connecting and 2 s for this wait.
std::optional<SessionPair> sharing_pair() {
  auto pair = connected_pair();
  if (!pair) return std::nullopt;
  if (!pair->caller.set_screen_sharing(true)) return std::nullopt;
  if (!poll_pair_until(pair->caller, pair->callee, [&] { return pair->callee.remote_sharing(); }, 2s)) {
    return std::nullopt;
  }
  return pair;
}

TEST(VoiceSessionShare, AMovingPatternIsDecodedOnTheOtherSide) {
  auto pair = sharing_pair();
  ASSERT_TRUE(pair) << "no share between the sessions within 7 s";
  auto encoder = screen::ScreenEncoder::create({720, 30, 2'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  auto decoder = screen::new_h264_decoder();
  ASSERT_TRUE(decoder) << decoder.error();
  std::size_t decoded = 0;
  double last_psnr = 0;
  for (std::uint32_t frame = 0; frame < 20; ++frame) {
    const auto picture = moving_pattern(frame);
    // A pending request of the receiver goes straight to the encoder, and taking it clears it, so
    // it forces one key frame only.
    auto unit = encoder->encode_rgba(k_width, k_height, picture, pair->caller.take_keyframe_requested());
    ASSERT_TRUE(unit) << unit.error();
    if (unit->empty()) continue;
    // H.264 timestamps run at 90 kHz, so 3000 ticks are one frame at 30 frames a second.
    auto sent = pair->caller.send_screen_frame(std::move(*unit), std::uint64_t{frame} * 3000);
    ASSERT_TRUE(sent) << sent.error();
    std::vector<float> sound(1920, 0.1F * static_cast<float>(frame % 2));
    auto sounded = pair->caller.send_screen_audio(std::span<const float, 1920>(sound.data(), 1920));
    ASSERT_TRUE(sounded) << sounded.error();
    // Waiting for each frame before the next is sent keeps the receiver from falling behind, which
    // would discard frames and spoil the decoding.
    ASSERT_TRUE(poll_pair_until(pair->caller, pair->callee, [&] { return pair->callee.received_screen_frames() > 0; },
                                2s))
        << "frame " << frame << " did not arrive";
    const auto received = pair->callee.take_screen_frame();
    ASSERT_TRUE(received);
    auto shown = screen::decode_remote_screen_frame(*decoder, **received);
    ASSERT_TRUE(shown) << shown.error();
    // The decoder may take a frame and show nothing yet; that is no error, and the count below
    // allows for two such frames.
    if (!*shown) continue;
    ASSERT_EQ((*shown)->width, k_width);
    ASSERT_EQ((*shown)->height, k_height);
    last_psnr = psnr(picture, (*shown)->rgba);
    ++decoded;
  }
  EXPECT_GE(decoded, 18U);
  // 35 dB stands for a mean squared error of about 20 per colour value. It is checked on the last
  // picture shown.
  EXPECT_GE(last_psnr, 35.0);
  // A frame for which the encoder gave nothing skips its sound too, so 20 here also proves that
  // every picture was encoded.
  EXPECT_EQ(pair->caller.screen_audio_frames_sent(), 20U);
  EXPECT_TRUE(pair->callee.remote_screen_audio_live()) << "its screen sound arrived";
}

TEST(VoiceSessionShare, SendsFramesUpToTwoMebibytes) {
  auto pair = sharing_pair();
  ASSERT_TRUE(pair) << "no share between the sessions within 7 s";
  // One byte over the limit is refused by the sender itself, and the call leaves the share usable
  // for the frame that follows.
  auto refused = pair->caller.send_screen_frame(access_unit(k_max_screen_frame + 1, 5), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Слишком большой кадр демонстрации");
  ASSERT_TRUE(pair->caller.send_screen_frame(access_unit(k_max_screen_frame, 5), 3000));
  EXPECT_TRUE(poll_pair_until(pair->caller, pair->callee, [&] { return pair->callee.received_screen_frames() > 0; },
                              5s));
  const auto received = pair->callee.take_screen_frame();
  ASSERT_TRUE(received);
  // The frame is split for the network and joined again, so an equal size shows that no piece was
  // lost or added.
  EXPECT_EQ((*received)->size(), k_max_screen_frame);
}

TEST(VoiceSessionShare, AReceiverFallingBehindKeepsTheNewestFrameAndAsksOnceForAKeyFrame) {
  auto pair = sharing_pair();
  ASSERT_TRUE(pair) << "no share between the sessions within 7 s";
  VoiceSession& caller = pair->caller;
  VoiceSession& callee = pair->callee;
  (void)caller.take_keyframe_requested();
  for (std::uint64_t frame = 0; frame < 5; ++frame) {
    // The size doubles as a label: 3000 for frame 0 up to 3004 for frame 4, so the size taken
    // below tells which frame was kept.
    auto unit = access_unit(3000 + frame, frame == 0 ? 5 : 1);
    ASSERT_TRUE(caller.send_screen_frame(std::move(unit), frame * 3000));
    // Up to four frames may wait. The fifth empties the queue and stays alone in it, so the count
    // goes 1, 2, 3, 4, 1.
    const std::size_t expected = frame < 4 ? frame + 1 : 1;
    ASSERT_TRUE(poll_pair_until(caller, callee, [&] { return callee.received_screen_frames() == expected; }, 2s))
        << "frame " << frame;
    if (frame < 4) {
      EXPECT_FALSE(Access::last_keyframe_request(callee)) << "frame " << frame;
    }
  }
  // The discarded frames leave a gap that later ones depend on, which is why the key frame is
  // asked for at this point and not before.
  const auto first_request = Access::last_keyframe_request(callee);
  ASSERT_TRUE(first_request);
  EXPECT_EQ((*callee.take_screen_frame())->size(), 3004U) << "the newest frame is kept";
  EXPECT_TRUE(poll_pair_until(caller, callee, [&] { return caller.take_keyframe_requested(); }, 2s));

  // Asked again 100 ms later, the request joins the one before.
  std::this_thread::sleep_for(100ms);
  callee.request_keyframe();
  // The stored time of the last request is unchanged, so nothing was sent; the empty wait on the
  // caller's side confirms it.
  EXPECT_EQ(Access::last_keyframe_request(callee), first_request);
  EXPECT_FALSE(poll_pair_until(caller, callee, [&] { return caller.take_keyframe_requested(); }, 100ms));
  // With the 100 ms slept before and the 100 ms wait just above, at least 300 ms have passed,
  // which is beyond the 250 ms between requests.
  std::this_thread::sleep_for(100ms);
  callee.request_keyframe();
  EXPECT_NE(Access::last_keyframe_request(callee), first_request) << "250 ms on, it goes out";
  EXPECT_TRUE(poll_pair_until(caller, callee, [&] { return caller.take_keyframe_requested(); }, 2s));
}

// The share starts before any of its video has come, so the key frame the
// receiver asks for then cannot be sent; it goes with the first frame that
// comes and is not one (a peer that started with a key frame the receiver
// missed would otherwise never be asked again).
TEST(VoiceSessionShare, AKeyFrameAskedBeforeAnyVideoCameIsAskedWithTheFirstFrame) {
  auto pair = sharing_pair();
  ASSERT_TRUE(pair) << "no share between the sessions within 7 s";
  VoiceSession& caller = pair->caller;
  VoiceSession& callee = pair->callee;
  EXPECT_FALSE(Access::last_keyframe_request(callee)) << "no video had come: nothing could be asked";
  (void)caller.take_keyframe_requested();
  // Type 1 makes this an ordinary frame, which the receiver cannot start from.
  ASSERT_TRUE(caller.send_screen_frame(access_unit(3000, 1), 0));
  ASSERT_TRUE(poll_pair_until(caller, callee, [&] { return callee.received_screen_frames() == 1; }, 2s));
  EXPECT_TRUE(Access::last_keyframe_request(callee));
  EXPECT_TRUE(poll_pair_until(caller, callee, [&] { return caller.take_keyframe_requested(); }, 2s));

  // Once a key frame has come nothing more is owed.
  ASSERT_TRUE(caller.send_screen_frame(access_unit(3000, 5), 3000));
  ASSERT_TRUE(poll_pair_until(caller, callee, [&] { return callee.received_screen_frames() == 2; }, 2s));
  // Outlasts the 250 ms between requests, so that if no request follows, it is because none is
  // owed and not because it was held back.
  std::this_thread::sleep_for(300ms);
  const auto asked = Access::last_keyframe_request(callee);
  ASSERT_TRUE(caller.send_screen_frame(access_unit(3000, 1), 6000));
  ASSERT_TRUE(poll_pair_until(caller, callee, [&] { return callee.received_screen_frames() == 3; }, 2s));
  // An ordinary frame no longer triggers a request once a key frame has come. The three waiting
  // frames stay below the four allowed, so falling behind cannot cause one either.
  EXPECT_EQ(Access::last_keyframe_request(callee), asked);
}

}  // namespace
}  // namespace veska::media::voice
