// A call's voice send: one 20 ms frame through VoiceSession::send_voice (the
// link adaptation, Opus encoding, the RTP packet and SRTP, on a session
// connected to a peer on 127.0.0.1) against bare opus_encode_float of the
// same frames with the settings send_voice applies on a good link. The
// datagram itself is kept from the socket (the sessions' test seam), as the
// bare encoder sends nothing; "/veska_sent" also sends it.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "veska/media/voice/voice_session.hpp"

namespace veska::media::voice {

// The sessions' test seam, here only to keep the datagrams from the socket.
class VoiceSessionTestAccess {
 public:
  static void keep_home(VoiceSession& session) {
    session.m_withhold = [](const rtc::Transmit&) { return true; };
  }
};

}  // namespace veska::media::voice

namespace {

using veska::media::voice::VoiceSession;

constexpr std::size_t k_frames = 50;

/// One second of speech-like sound: two tones whose loudness swells and falls.
const std::vector<float>& voice_second() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(k_frames * 960);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i) / 48'000;
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      out[i] = static_cast<float>(envelope * (0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                              0.07 * std::sin(2 * std::numbers::pi * 1330 * t)));
    }
    return out;
  }();
  return samples;
}

std::span<const float, 960> frame(std::size_t index) {
  return std::span<const float, 960>(voice_second().data() + (index % k_frames) * 960, 960);
}

struct Call {
  VoiceSession caller;
  VoiceSession callee;
};

// Two sessions on 127.0.0.1, connected; nothing when they do not connect in 5 s.
std::optional<Call> connect_call() {
  const auto loopback = *veska::media::rtc::Address::parse("127.0.0.1", 0);
  auto caller = VoiceSession::create(loopback);
  auto callee = VoiceSession::create(loopback);
  if (!caller || !callee) return std::nullopt;
  auto offer = caller->create_offer();
  if (!offer) return std::nullopt;
  auto answer = callee->accept_offer(*offer);
  if (!answer || !caller->accept_answer(*answer)) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (!caller->poll_network() || !callee->poll_network()) return std::nullopt;
    if (caller->media_ready() && callee->media_ready()) return Call{std::move(*caller), std::move(*callee)};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

void send_voice(benchmark::State& state, bool to_socket) {
  auto call = connect_call();
  if (!call) {
    state.SkipWithError("the sessions did not connect");
    return;
  }
  if (!to_socket) veska::media::voice::VoiceSessionTestAccess::keep_home(call->caller);
  std::size_t index = 0;
  for (auto _ : state) {
    auto sent = call->caller.send_voice(frame(index++));
    if (!sent) {
      state.SkipWithError(sent.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["packets"] = static_cast<double>(call->caller.voice_packets_sent());
}

void BM_SendVoice_veska(benchmark::State& state) { send_voice(state, false); }
BENCHMARK(BM_SendVoice_veska)->Name("BM_SendVoice/veska")->Unit(benchmark::kMicrosecond);

void BM_SendVoice_veska_sent(benchmark::State& state) { send_voice(state, true); }
BENCHMARK(BM_SendVoice_veska_sent)->Name("BM_SendVoice/veska_sent")->Unit(benchmark::kMicrosecond);

void BM_SendVoice_libopus(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  // What send_voice runs on a good link with a peer that reports no trouble.
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(36000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(2));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
  std::uint8_t packet[1275];
  std::size_t index = 0;
  for (auto _ : state) {
    const int size = opus_encode_float(encoder, frame(index++).data(), 960, packet, sizeof packet);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_SendVoice_libopus)->Name("BM_SendVoice/libopus")->Unit(benchmark::kMicrosecond);

}  // namespace
