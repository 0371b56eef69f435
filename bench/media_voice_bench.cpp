// A call's voice send: one 20 ms frame through VoiceSession::send_voice (the
// link adaptation, Opus encoding, the RTP packet and SRTP, on a session
// connected to a peer on 127.0.0.1) against bare opus_encode_float of the
// same frames with the settings send_voice applies on a good link. The
// datagram itself is kept from the socket (the sessions' test seam), as the
// bare encoder sends nothing; "/veska_sent" also sends it.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <vector>

#include "media_voice_call.hpp"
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
using veska::bench::connect_call;
using veska::bench::frame;
using veska::bench::send_frame;

void send_voice(benchmark::State& state, bool to_socket) {
  auto call = connect_call();
  if (!call) {
    state.SkipWithError("the sessions did not connect");
    return;
  }
  if (!to_socket) veska::media::voice::VoiceSessionTestAccess::keep_home(call->caller);
  std::size_t index = 0;
  for (auto _ : state) {
    if (!send_frame(state, call->caller, index++)) break;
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
