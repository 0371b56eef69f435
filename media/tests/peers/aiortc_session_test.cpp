// A call session against an independent WebRTC implementation: aiortc,
// started by the test as tests/peers/aiortc_call.py on 127.0.0.1, in both
// offer directions. Opus both ways (we send 440 Hz, it sends 660 Hz) and the
// "veska.screen.v1" control channel with its 1-, 2- and 5-byte messages both
// ways (aiortc offers its channel in the form before RFC 8841, "DTLS/SCTP
// 5000" with "a=sctpmap", and is answered in that form); and, when we offer,
// a screen share both ways as H.264, each side's picture checked by PSNR on
// the other.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "peers/python_peer.hpp"
#include "veska/testing/tone_check.hpp"
#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using peers::json_number;
using SteadyClock = std::chrono::steady_clock;

void call_tone(std::uint64_t frame, std::span<float, 960> out) {
  for (std::size_t n = 0; n < 960; ++n) {
    out[n] = 0.1F * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(960 * frame + n) / 48000);
  }
}

struct CallCase {
  const char* name;
  bool we_offer;
};

class AiortcSession : public ::testing::TestWithParam<CallCase> {};

TEST_P(AiortcSession, VoiceAndControlMessagesBothWays) {
  if (!peers::aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  VoiceSessionOptions options;
  options.screen = ScreenSupport::On;
  auto created = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(options));
  ASSERT_TRUE(created) << created.error();
  VoiceSession& ours = *created;
  peers::PythonPeer theirs;
  ASSERT_TRUE(theirs.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_call.py"));
  if (GetParam().we_offer) {
    auto offer = ours.create_offer();
    ASSERT_TRUE(offer) << offer.error();
    const auto answer = peers::answer_from(theirs, *offer);
    ASSERT_TRUE(answer) << "no answer from aiortc";
    auto accepted = ours.accept_answer(*answer);
    ASSERT_TRUE(accepted) << accepted.error() << "\n" << *answer;
  } else {
    const auto offer = peers::offer_from(theirs);
    ASSERT_TRUE(offer) << "no offer from aiortc";
    auto answer = ours.accept_offer(*offer);
    ASSERT_TRUE(answer) << answer.error() << "\n" << *offer;
    peers::answer_to(theirs, *answer);
  }

  // Our microphone is muted, and our outgoing voice link poor (10 % loss:
  // level 2, short of the critical level that would turn DTX on).
  ours.set_own_audio_state(1);
  const auto start = SteadyClock::now() - 10s;
  for (const auto step : {0s, 2s, 5s}) {
    (void)VoiceSessionTestAccess::voice_send(ours).update(0.1, std::nullopt, std::nullopt, start + step);
  }
  ASSERT_EQ(ours.own_levels().voice_send, 2);

  const auto connect_by = SteadyClock::now() + 10s;
  while (!ours.media_ready() && SteadyClock::now() < connect_by) {
    ASSERT_TRUE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.media_ready()) << "no connection to aiortc within 10 s";

  constexpr std::uint64_t k_frames = 150;  // 3 s
  float block[960];
  // What we play of aiortc's voice, 20 ms at a time as the call would.
  float played[1920];
  std::vector<float> heard;
  auto next = SteadyClock::now();
  for (std::uint64_t k = 0; k < k_frames;) {
    auto polled = ours.poll_network();
    ASSERT_TRUE(polled) << polled.error();
    if (SteadyClock::now() >= next) {
      call_tone(k++, block);
      auto sent = ours.send_voice(block);
      ASSERT_TRUE(sent) << sent.error();
      (void)ours.mix_output(played, 100, 100);
      peers::keep_left(heard, played);
      next += 20ms;
    }
    std::this_thread::sleep_for(1ms);
  }
  for (const auto settle = SteadyClock::now() + 500ms; SteadyClock::now() < settle;) {
    ASSERT_TRUE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  theirs.send("{\"stop\": true}");
  const auto report = theirs.read_line(10s);
  ASSERT_TRUE(report) << "no report from aiortc";

  EXPECT_GE(json_number(*report, "frames").value_or(0), 75) << *report;
  EXPECT_GE(ours.voice_frames_decoded(), 75U);
  const auto ours_heard = veska::testing::check_tone(peers::middle_second(heard), 660);
  EXPECT_TRUE(ours_heard.passed) << "we did not hear aiortc's 660 Hz: " << ours_heard.describe();
  const auto theirs_heard = veska::testing::check_tone(peers::middle_second(peers::read_pcm(theirs)), 440);
  EXPECT_TRUE(theirs_heard.passed) << "aiortc did not hear 440 Hz: " << theirs_heard.describe();

  // What we sent on the channel: our sharing state, audio state and levels.
  EXPECT_NE(report->find("\"00\""), std::string::npos) << *report;
  EXPECT_NE(report->find("\"0501\""), std::string::npos) << *report;
  EXPECT_NE(report->find("\"0402"), std::string::npos) << *report;
  // What they sent.
  EXPECT_TRUE(ours.remote_sharing());
  EXPECT_EQ(ours.screen_generation(), 1U);
  EXPECT_EQ(ours.peer_audio_state(), 3);
  EXPECT_EQ(ours.peer_levels(), (LinkLevels{1, 2, 0, 3}));
}

// The picture both sides send (aiortc_call.py's test_picture), as RGBA.
std::vector<std::uint8_t> test_picture() {
  constexpr std::uint32_t width = 640;
  constexpr std::uint32_t height = 360;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = 128;
      p[3] = 255;
    }
  }
  return rgba;
}

double picture_psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double error = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    error += d * d;
    ++count;
  }
  const double mse = count == 0 ? 65025.0 : error / static_cast<double>(count);
  return mse == 0 ? 99 : 10 * std::log10(65025.0 / mse);
}

TEST(AiortcSessionShare, H264BothWaysWhenWeOffer) {
  if (!peers::aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  VoiceSessionOptions options;
  options.screen = ScreenSupport::On;
  auto created = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(options));
  ASSERT_TRUE(created) << created.error();
  VoiceSession& ours = *created;
  peers::PythonPeer theirs;
  ASSERT_TRUE(theirs.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_call.py"));
  auto offer = ours.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  theirs.send("{\"video\": true, \"sdp\": " + peers::json_string(*offer) + "}");
  const auto line = theirs.read_line(15s);
  ASSERT_TRUE(line) << "no answer from aiortc";
  const auto answer = peers::json_field(*line, "sdp");
  ASSERT_TRUE(answer) << *line;
  auto accepted = ours.accept_answer(*answer);
  ASSERT_TRUE(accepted) << accepted.error() << "\n" << *answer;

  const auto ready_by = SteadyClock::now() + 10s;
  while (!(ours.media_ready() && ours.negotiated_h264_level()) && SteadyClock::now() < ready_by) {
    ASSERT_TRUE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.negotiated_h264_level()) << "no H.264 level with aiortc within 10 s";
  ASSERT_TRUE(ours.set_screen_sharing(true));

  auto encoder = screen::ScreenEncoder::create({360, 15, 1'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  auto decoder = screen::new_h264_decoder();
  ASSERT_TRUE(decoder) << decoder.error();
  const auto picture = test_picture();
  std::size_t shown = 0;
  double last_psnr = 0;
  const auto take_pictures = [&] {
    while (auto received = ours.take_screen_frame()) {
      auto decoded = screen::decode_remote_screen_frame(*decoder, **received);
      if (!decoded) {
        // As the call's owner does: a frame lost before the decoder (a
        // loaded machine lets the queue of received frames overflow) breaks
        // the pictures after it until a key frame comes.
        ours.note_screen_decode_error();
        ours.request_keyframe();
      } else if (*decoded) {
        ++shown;
        last_psnr = picture_psnr(picture, (*decoded)->rgba);
      }
    }
  };
  auto next = SteadyClock::now();
  for (std::uint64_t frame = 0; frame < 60;) {
    auto polled = ours.poll_network();
    ASSERT_TRUE(polled) << polled.error();
    take_pictures();
    if (SteadyClock::now() >= next) {
      auto unit = encoder->encode_rgba(640, 360, picture, ours.take_keyframe_requested());
      ASSERT_TRUE(unit) << unit.error();
      if (!unit->empty()) {
        auto sent = ours.send_screen_frame(std::move(*unit), frame * 6000);
        ASSERT_TRUE(sent) << sent.error();
      }
      ++frame;
      next += 66ms;
    }
    std::this_thread::sleep_for(1ms);
  }
  // On a loaded machine the peer's own pictures can start seconds late: they
  // are counted until twenty have come or 10 s more have passed.
  const auto counted_by = SteadyClock::now() + 10s;
  while (shown < 20 && SteadyClock::now() < counted_by) {
    auto polled = ours.poll_network();
    ASSERT_TRUE(polled) << polled.error();
    take_pictures();
    std::this_thread::sleep_for(1ms);
  }
  theirs.send("{\"stop\": true}");
  const auto report = theirs.read_line(10s);
  ASSERT_TRUE(report) << "no report from aiortc";
  const auto at = report->find("\"psnr\": ");
  const double their_psnr = at == std::string::npos ? 0 : std::strtod(report->c_str() + at + 8, nullptr);
  EXPECT_GE(json_number(*report, "video_frames").value_or(0), 20) << *report;
  EXPECT_GE(their_psnr, 35.0) << *report;
  EXPECT_GE(shown, 20U) << "aiortc's picture decoded here";
  EXPECT_GE(last_psnr, 35.0);
}

INSTANTIATE_TEST_SUITE_P(BothOfferDirections, AiortcSession,
                         ::testing::Values(CallCase{"WeOffer", true}, CallCase{"TheyOffer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veska::media::voice
