// A whole minute of a call between two real sessions on 127.0.0.1: voice
// both ways in real time, played out every 20 ms, while the caller shares a
// 1280 x 720 moving picture that the callee decodes. A minute is too long for
// the quick run of this program, so the test is disabled there and CTest runs
// it as its own entry (media/CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t k_width = 1280;
constexpr std::uint32_t k_height = 720;
constexpr auto k_call = 60s;
constexpr auto k_voice_frame = 20ms;
// Five pictures a second keep the encoder and decoder within a loaded
// two-core machine's means while the voice keeps its real-time pace.
constexpr auto k_picture_interval = 200ms;
constexpr std::uint64_t k_voice_frames = k_call / k_voice_frame;

// A gradient with a bright bar that moves 16 pixels a picture and a second,
// slower bar, so that no two pictures of the minute are alike.
std::vector<std::uint8_t> moving_pattern(std::uint32_t picture) {
  std::vector<std::uint8_t> rgba(std::size_t{k_width} * k_height * 4);
  const std::uint32_t fast = (picture * 16) % k_width;
  const std::uint32_t slow = (picture * 3) % k_height;
  for (std::uint32_t y = 0; y < k_height; ++y) {
    const bool slow_bar = (y + k_height - slow) % k_height < 48;
    for (std::uint32_t x = 0; x < k_width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * k_width + x) * 4];
      const bool bar = (x + k_width - fast) % k_width < 96;
      p[0] = bar ? 240 : static_cast<std::uint8_t>(x * 255 / k_width);
      p[1] = bar ? 240 : static_cast<std::uint8_t>(y * 255 / k_height);
      p[2] = slow_bar ? 220 : (bar ? 40 : 128);
      p[3] = 255;
    }
  }
  return rgba;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double error = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    error += d * d;
  }
  const double mse = error / static_cast<double>(a.size() / 4 * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void tone(std::uint64_t frame, float frequency, std::span<float, 960> out) {
  for (std::size_t n = 0; n < 960; ++n) {
    out[n] = 0.2F * std::sin(2 * std::numbers::pi_v<float> * frequency * static_cast<float>(960 * frame + n) / 48000);
  }
}

TEST(DISABLED_VoiceSessionLongCall, HoldsAMinuteOfVoiceBothWaysWhileSharingAMovingPicture) {
  auto pair = connected_pair();
  ASSERT_TRUE(pair) << "the sessions did not connect within 5 s";
  VoiceSession& caller = pair->caller;
  VoiceSession& callee = pair->callee;
  ASSERT_TRUE(caller.set_screen_sharing(true));
  ASSERT_TRUE(poll_pair_until(caller, callee, [&] { return callee.remote_sharing(); }, 2s))
      << "the callee never saw the share start";

  auto encoder = screen::ScreenEncoder::create({720, 15, 2'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  auto decoder = screen::new_h264_decoder();
  ASSERT_TRUE(decoder) << decoder.error();

  // Pictures sent and not yet matched to a decoded one, oldest first: the
  // receiver may drop pictures when it falls behind, never reorder them.
  std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> in_flight;
  std::uint32_t pictures_sent = 0;
  std::uint32_t pictures_decoded = 0;
  double worst_psnr = 99;
  std::uint32_t worst_picture = 0;
  std::uint64_t voice_sent = 0;
  std::uint64_t caller_heard = 0;
  std::uint64_t callee_heard = 0;
  bool ever_suspended = false;
  float block[960];
  float out[1920];

  const auto start = std::chrono::steady_clock::now();
  auto next_picture = start;
  std::string failure;
  while (voice_sent < k_voice_frames) {
    const auto now = std::chrono::steady_clock::now();
    // Each side's microphone and loudspeaker, catching up when a picture
    // took longer than a voice frame.
    while (voice_sent < k_voice_frames && now >= start + voice_sent * k_voice_frame) {
      tone(voice_sent, 440, block);
      ASSERT_TRUE(caller.send_voice(block)) << "voice frame " << voice_sent;
      tone(voice_sent, 660, block);
      ASSERT_TRUE(callee.send_voice(block)) << "voice frame " << voice_sent;
      caller_heard += caller.mix_output(out, 100, 100) ? 1 : 0;
      callee_heard += callee.mix_output(out, 100, 100) ? 1 : 0;
      ++voice_sent;
    }
    if (now >= next_picture) {
      next_picture += k_picture_interval;
      auto picture = moving_pattern(pictures_sent);
      auto unit = encoder->encode_rgba(k_width, k_height, picture, caller.take_keyframe_requested());
      ASSERT_TRUE(unit) << unit.error();
      if (!unit->empty()) {
        auto sent = caller.send_screen_frame(std::move(*unit), std::uint64_t{pictures_sent} * 18'000);
        ASSERT_TRUE(sent) << "picture " << pictures_sent << ": " << sent.error();
        in_flight.emplace_back(pictures_sent, std::move(picture));
      }
      ++pictures_sent;
    }
    for (VoiceSession* s : {&caller, &callee}) {
      auto polled = s->poll_network();
      ASSERT_TRUE(polled) << "after " << voice_sent << " voice frames: " << polled.error();
    }
    ever_suspended = ever_suspended || caller.suspended() || callee.suspended();
    while (auto received = callee.take_screen_frame()) {
      auto shown = screen::decode_remote_screen_frame(*decoder, **received);
      if (!shown) {
        callee.note_screen_decode_error();
        continue;
      }
      if (!*shown) continue;
      ASSERT_EQ((*shown)->width, k_width);
      ASSERT_EQ((*shown)->height, k_height);
      // The decoded picture is the oldest one in flight that it matches.
      double best = 0;
      while (!in_flight.empty()) {
        best = psnr(in_flight.front().second, (*shown)->rgba);
        if (best >= 35 || in_flight.size() == 1) break;
        in_flight.pop_front();
      }
      ASSERT_FALSE(in_flight.empty()) << "a picture was decoded that was never sent";
      if (best < worst_psnr) {
        worst_psnr = best;
        worst_picture = in_flight.front().first;
      }
      in_flight.pop_front();
      ++pictures_decoded;
    }
    std::this_thread::sleep_for(1ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // The last voice packets are still on their way. A link that the load
  // made look poor sends two blocks a packet, so what each side decodes is
  // measured against the packets the other sent.
  const auto heard_all = [](const VoiceSession& listener, const VoiceSession& speaker) {
    return listener.voice_frames_decoded() + listener.voice_frames_restored() + 2 >= speaker.voice_packets_sent();
  };
  const bool drained = poll_pair_until(
      caller, callee, [&] { return heard_all(caller, callee) && heard_all(callee, caller); }, 3s, &failure);
  EXPECT_TRUE(drained) << failure;
  EXPECT_LT(elapsed, k_call + 10s) << "the voice fell behind real time";
  for (const auto& [listener, speaker] : {std::pair{&caller, &callee}, std::pair{&callee, &caller}}) {
    // Every block went out, in packets of one block or of two.
    EXPECT_GE(speaker->voice_packets_sent(), k_voice_frames / 2);
    EXPECT_LE(speaker->voice_packets_sent(), k_voice_frames);
    EXPECT_GE(listener->voice_frames_decoded(), speaker->voice_packets_sent() * 99 / 100)
        << "loopback loses next to nothing";
    EXPECT_TRUE(heard_all(*listener, *speaker));
  }
  // What is heard depends on this thread being scheduled every 20 ms, which a
  // loaded two-core machine running the other tests does not always do: the
  // frames above are the exchange's measure, this one only that it is heard.
  EXPECT_GE(caller_heard, k_voice_frames * 80 / 100);
  EXPECT_GE(callee_heard, k_voice_frames * 80 / 100);
  EXPECT_FALSE(ever_suspended) << "a clean link never suspends the share";
  const std::uint32_t pictures_planned = k_call / k_picture_interval;
  // Encoding a 1280 x 720 picture takes a core a good part of the 200 ms
  // between two: on two cores shared with the other tests some pictures are
  // sent late, and the call ends before them.
  EXPECT_GE(pictures_sent, pictures_planned * 3 / 4);
  EXPECT_GE(pictures_decoded, pictures_sent * 9 / 10);
  EXPECT_GE(worst_psnr, 35.0) << "picture " << worst_picture;
  EXPECT_TRUE(callee.remote_sharing()) << "the share is still on";
}

}  // namespace
}  // namespace veska::media::voice
