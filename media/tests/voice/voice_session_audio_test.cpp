// A session's voice: what it sends and when, how received packets are
// decoded, rebuilt or ignored, and the output mix.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using Access = VoiceSessionTestAccess;

// Nothing is negotiated here: the tests using it push samples or packets straight into the
// session's inner steps.
VoiceSession unconnected_session() {
  auto session = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0));
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// The phase runs on from the frame number, so consecutive frames join without a click. At 300 Hz a
// cycle is 160 samples, and a frame of 960 holds exactly six.
void voice_tone(std::uint64_t frame, std::span<float, 960> out) {
  for (std::size_t n = 0; n < 960; ++n) {
    out[n] = 0.3F * std::sin(2 * std::numbers::pi_v<float> * 300 * static_cast<float>(960 * frame + n) / 48000);
  }
}

// Mono voice packets of a tone, as a peer's encoder makes them (in-band FEC on).
std::vector<std::vector<std::uint8_t>> voice_packets(int count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  // Opus adds FEC data only when it is told to expect loss. Without this setting packet 5 would
  // carry no copy of frame 4 for the gap test to restore.
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(20));
  std::vector<std::vector<std::uint8_t>> out;
  float pcm[960];
  for (int k = 0; k < count; ++k) {
    voice_tone(static_cast<std::uint64_t>(k), pcm);
    // 1275 bytes is the largest Opus frame. The buffer is then cut to the encoded length, and a
    // negative error code becomes an empty packet.
    std::vector<std::uint8_t> packet(1275);
    packet.resize(static_cast<std::size_t>(std::max(opus_encode_float(encoder, pcm, 960, packet.data(), 1275), 0)));
    out.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return out;
}

rtc::MediaData voice_data(const std::vector<std::uint8_t>& packet, std::uint64_t timestamp) {
  rtc::MediaData data;
  data.mid = "0";
  data.payload_type = 111;
  data.codec = "opus";
  // Counted in samples at 48 kHz, so consecutive 20 ms packets are 960 apart.
  data.timestamp = timestamp;
  data.arrival = std::chrono::steady_clock::now();
  data.payload = packet;
  return data;
}

TEST(VoiceSessionAudio, SendsNothingBeforeTheConnection) {
  auto session = unconnected_session();
  float block[960] = {};
  voice_tone(0, block);
  // The call succeeds even though the block goes nowhere.
  ASSERT_TRUE(session.send_voice(block));
  EXPECT_EQ(session.voice_packets_sent(), 0U);
  EXPECT_EQ(Access::sample_clock(session), 0U) << "the RTP clock waits for the connection";
}

TEST(VoiceSessionAudio, RebuildsGapsAndIgnoresDuplicates) {
  auto session = unconnected_session();
  const auto packets = voice_packets(6);
  struct Step {
    int packet;
    std::uint64_t timestamp;
    std::uint64_t decoded;
    std::uint64_t restored;
  };
  for (const Step& step : {Step{0, 0, 1, 0}, Step{1, 960, 2, 0},
                           // A duplicate of a decoded packet changes nothing.
                           Step{1, 960, 2, 0},
                           // Three frames after the expected one: two concealed and one FEC frame first.
                           Step{5, 4800, 3, 3}}) {
    ASSERT_TRUE(Access::receive_voice(session, voice_data(packets[static_cast<std::size_t>(step.packet)], step.timestamp)));
    EXPECT_EQ(session.voice_frames_decoded(), step.decoded) << step.timestamp;
    EXPECT_EQ(session.voice_frames_restored(), step.restored) << step.timestamp;
  }
  // The last packet began at 4800 and holds 960 samples. Before it, 1920 was expected, so the gap
  // was 2880 samples, the three restored frames.
  EXPECT_EQ(Access::playout(session).expected_position(), 5760U);
  // The low two bits of 0x03 announce a packet with a frame count in its next byte, and that count
  // is 0, which Opus forbids. The timestamp is the expected 5760, so the packet is not passed over
  // as a duplicate.
  const std::vector<std::uint8_t> broken = {0x03, 0x00};
  auto refused = Access::receive_voice(session, voice_data(broken, 5760));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Некорректный аудиопакет Opus");
}

TEST(VoiceSessionAudio, TakesOnlyWhatIsQueued) {
  auto session = unconnected_session();
  std::vector<float> queued(1000, 0.5F);
  Access::playout(session).push(queued);
  // 7.0 is no value the queue holds, so untouched samples can be told from written ones.
  std::vector<float> out(1500, 7.0F);
  session.take_received_audio(out);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 1000, 0.5F), 1000);
  EXPECT_EQ(std::count(out.begin() + 1000, out.end(), 7.0F), 500) << "the rest is left as the caller filled it";
  std::fill(out.begin(), out.end(), 7.0F);
  session.take_received_audio(out);
  EXPECT_EQ(std::count(out.begin(), out.end(), 7.0F), 1500);
}

TEST(VoiceSessionAudio, MixesAtTheVolumesAndLimitsPeaks) {
  struct Case {
    float sample;
    std::uint8_t volume;
    float left;
    bool speaking;
  };
  // Volumes are percentages capped at 200, so 255 gives the same 0.6 as 200. Speaking is judged on
  // the voice before its volume: at volume 0 the output is silent and the result still true.
  for (const Case& c : {Case{0.3F, 100, 0.3F, true}, Case{0.3F, 0, 0.0F, true}, Case{0.3F, 200, 0.6F, true},
                        Case{0.3F, 255, 0.6F, true}, Case{0.0F, 100, 0.0F, false},
                        // A block that would peak at 1.9 is scaled at once to 0.95.
                        Case{0.95F, 255, 0.95F, true}}) {
    auto session = unconnected_session();
    std::vector<float> voice(5760, c.sample);
    Access::playout(session).push(voice);
    float out[1920];
    EXPECT_EQ(session.mix_output(out, c.volume, 100), c.speaking) << c.sample;
    // The output interleaves left and right, so frame 480, the middle of the block, sits at 960
    // and 961.
    EXPECT_NEAR(out[2 * 480], c.left, 1e-5) << c.sample << " at " << int{c.volume};
    EXPECT_NEAR(out[2 * 480 + 1], c.left, 1e-5);
  }
}

TEST(VoiceSessionAudio, LimiterGainRecoversAFifthOfItsDistancePerBlock) {
  auto session = unconnected_session();
  // A call to mix_output takes 960 mono samples, so the loud part lasts exactly two calls and the
  // third is the first quiet one. At volume 200 the loud samples reach 1.9, which sets the gain to
  // 0.5.
  std::vector<float> loud(1920, 0.95F);
  std::vector<float> quiet(3840, 0.3F);
  Access::playout(session).push(loud);
  Access::playout(session).push(quiet);
  float out[1920];
  (void)session.mix_output(out, 200, 100);
  EXPECT_NEAR(out[960], 0.95F, 1e-5);
  (void)session.mix_output(out, 200, 100);
  EXPECT_NEAR(out[960], 0.95F, 1e-5) << "still limited to 0.5";
  (void)session.mix_output(out, 100, 100);
  EXPECT_NEAR(out[960], 0.3F * 0.6F, 1e-5) << "0.5 + (1 - 0.5) × 0.2";
}

TEST(VoiceSessionAudio, ANonFiniteScreenSampleBecomesSilence) {
  auto session = unconnected_session();
  std::vector<float> voice(5760, 0.3F);
  std::vector<float> broken(5760, std::numeric_limits<float>::quiet_NaN());
  std::vector<float> clean(5760, 0.2F);
  Access::playout(session).push(voice);
  Access::screen_receiver(session).left.push(broken);
  Access::screen_receiver(session).right.push(clean);
  float out[1920];
  (void)session.mix_output(out, 100, 100);
  // The voice's 0.3 is lost with the NaN, because the mixed sample as a whole becomes zero. The
  // right channel still gets 0.3 + 0.2.
  EXPECT_EQ(out[960], 0.0F);
  EXPECT_NEAR(out[961], 0.5F, 1e-5) << "the NaN does not count toward the peak";
}

TEST(VoiceSessionAudio, DtxSendsFortyMillisecondPacketsAndSkipsSilencePackets) {
  auto pair = connected_pair();
  ASSERT_TRUE(pair) << "the sessions did not connect within 5 s";
  VoiceSession& caller = pair->caller;
  VoiceSession& callee = pair->callee;
  // A critical outgoing link turns DTX on.
  const auto start = std::chrono::steady_clock::now() - 20s;
  // The estimator is given full loss at four moments, the last of them 12 s in the past, so its
  // level climbs to 3 without the test having to wait.
  for (const auto step : {0s, 2s, 4s, 8s}) {
    (void)Access::voice_send(caller).update(1.0, std::nullopt, std::nullopt, start + step);
  }
  ASSERT_EQ(caller.own_levels().voice_send, 3);

  // The receiver counts positions from 2^32 above the sender's clock.
  const auto arrived_at = [&](std::uint64_t position) {
    return poll_pair_until(
        caller, callee,
        [&] { return Access::playout(callee).expected_position() == position + (std::uint64_t{1} << 32); }, 2s);
  };
  float block[960];
  // Read after connecting; the positions below are offsets from it.
  const std::uint64_t first = Access::sample_clock(caller);
  voice_tone(0, block);
  ASSERT_TRUE(caller.send_voice(block));
  // The first block is held back until a second one completes the 40 ms packet.
  EXPECT_EQ(caller.voice_packets_sent(), 0U);
  voice_tone(1, block);
  ASSERT_TRUE(caller.send_voice(block));
  EXPECT_EQ(caller.voice_packets_sent(), 1U);
  EXPECT_TRUE(arrived_at(first + 1920)) << "one 40 ms packet at the first block's time";

  const float silence[960] = {};
  // Sixty blocks would make 30 packets. The number is even, so no silent block is left waiting to
  // be paired with the tone that follows.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(caller.send_voice(silence));
  // Less the one packet of tone sent before the silence.
  const std::uint64_t sent_in_silence = caller.voice_packets_sent() - 1;
  EXPECT_LE(sent_in_silence, 15U) << "silence packets of one or two bytes stay home";

  voice_tone(2, block);
  ASSERT_TRUE(caller.send_voice(block));
  voice_tone(3, block);
  ASSERT_TRUE(caller.send_voice(block));
  // Two blocks of tone, 60 of silence and two more of tone. Had the clock stood still for unsent
  // packets, the receiver would place the last tone too early.
  EXPECT_EQ(Access::sample_clock(caller), first + 64 * 960);
  EXPECT_TRUE(arrived_at(first + 64 * 960)) << "the RTP clock counted the skipped samples";
}

}  // namespace
}  // namespace veska::media::voice
