// One 20 ms turn of a call's voice, both halves in one iteration: the
// processed microphone frame through VoiceSession::send_voice (link
// adaptation, Opus, RTP, SRTP, the datagram sent on 127.0.0.1), then the
// peer's session reading it (unprotect, decode into the playout buffer) and
// mixing its output block; against the bare codec loop of the same frame:
// opus_encode_float, srtp_protect, srtp_unprotect, opus_decode_float with the
// settings and the SRTP profile the sessions use on a good link.

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>

#include <array>

#include "media_srtp_peer.hpp"
#include "media_voice_call.hpp"

namespace {

using veska::bench::connect_call;
using veska::bench::build_header;
using veska::bench::frame;
using veska::bench::make_srtp;
using veska::bench::send_frame;

void BM_CallMediaTurn(benchmark::State& state) {
  auto call = connect_call();
  if (!call) {
    state.SkipWithError("the sessions did not connect");
    return;
  }
  std::array<float, 1920> out{};
  std::size_t index = 0;
  for (auto _ : state) {
    if (!send_frame(state, call->caller, index++)) break;
    // Loopback hands the datagram over within sendto; a few polls cover a
    // scheduler hiccup, and a turn whose frame never arrives is an error.
    const auto decoded = call->callee.voice_frames_decoded();
    for (int poll = 0; poll < 1000 && call->callee.voice_frames_decoded() == decoded; ++poll) {
      if (auto polled = call->callee.poll_network(); !polled) {
        state.SkipWithError(polled.error().c_str());
        return;
      }
    }
    if (call->callee.voice_frames_decoded() == decoded) {
      state.SkipWithError("the peer decoded nothing");
      break;
    }
    benchmark::DoNotOptimize(call->callee.mix_output(out, 100, 100));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CallMediaTurn)->Unit(benchmark::kMicrosecond);

void BM_CallMediaTurn_bare_codec_loop(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(36000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(2));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
  srtp_t sender = make_srtp(ssrc_any_outbound);
  srtp_t receiver = make_srtp(ssrc_any_inbound);
  std::uint8_t packet[12 + 1275 + SRTP_MAX_TRAILER_LEN];
  float pcm[960];
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    const int size = opus_encode_float(encoder, frame(index++).data(), 960, packet + 12, 1275);
    if (size <= 0) {
      state.SkipWithError("opus_encode_float failed");
      break;
    }
    build_header(packet, ++sequence, timestamp += 960);
    int length = 12 + size;
    if (srtp_protect(sender, packet, &length) != srtp_err_status_ok ||
        srtp_unprotect(receiver, packet, &length) != srtp_err_status_ok) {
      state.SkipWithError("SRTP failed");
      break;
    }
    const int decoded = opus_decode_float(decoder, packet + 12, length - 12, pcm, 960, 0);
    if (decoded != 960) {
      state.SkipWithError("opus_decode_float failed");
      break;
    }
    benchmark::DoNotOptimize(pcm);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  srtp_dealloc(sender);
  srtp_dealloc(receiver);
  opus_decoder_destroy(decoder);
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_CallMediaTurn_bare_codec_loop)->Name("BM_CallMediaTurn/bare_codec_loop")->Unit(benchmark::kMicrosecond);

}  // namespace
