// A call's voice send: one 20 ms frame through VoiceSession::send_voice (the
// link adaptation, Opus encoding, the RTP packet and SRTP, on a session
// connected to a peer on 127.0.0.1) against bare opus_encode_float of the
// same frames with the settings send_voice applies on a good link. The
// datagram itself is kept from the socket (the sessions' test seam), as the
// bare encoder sends nothing; "/veska_sent" also sends it.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <functional>
#include <string>
#include <vector>

#include "media_voice_call.hpp"
#include "veska/media/room/room_session.hpp"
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

// A voice room's playback of one 20 ms block: twelve participants' packets
// decoded into their playout buffers, pulled, mixed at their volumes and
// limited (RoomSession), against twelve bare opus_decode_float calls.
namespace {

std::vector<std::vector<std::uint8_t>> room_packets(std::size_t count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t i = 0; i < count; ++i) {
    const auto block = frame(i);
    std::vector<std::uint8_t> packet(1275);
    const int size = opus_encode_float(encoder, block.data(), 960, packet.data(), static_cast<opus_int32>(packet.size()));
    packet.resize(static_cast<std::size_t>(std::max(size, 0)));
    packets.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

void BM_RoomMixTwelve_veska(benchmark::State& state) {
  auto session = veska::media::room::RoomSession::create(veska::media::rtc::Address::v4(127, 0, 0, 1, 0), 13);
  if (!session) {
    state.SkipWithError("no room session");
    return;
  }
  const auto packets = room_packets(50);
  std::array<std::uint8_t, 256> volumes{};
  volumes.fill(100);
  std::array<float, 1920> out{};
  std::uint64_t index = 0;
  auto arrival = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto& packet = packets[index % packets.size()];
    arrival += std::chrono::milliseconds(20);
    for (std::size_t p = 1; p <= 12; ++p) session->receive_voice_packet(p, index * 960, packet, arrival);
    session->mix_output(volumes, 100, out);
    benchmark::DoNotOptimize(out.data());
    ++index;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RoomMixTwelve_veska)->Name("BM_RoomMixTwelve/veska")->Unit(benchmark::kMicrosecond);

void BM_RoomMixTwelve_bare(benchmark::State& state) {
  const auto packets = room_packets(50);
  std::vector<OpusDecoder*> decoders;
  for (int i = 0; i < 12; ++i) {
    int error = 0;
    decoders.push_back(opus_decoder_create(48000, 1, &error));
  }
  std::vector<float> pcm(5760);
  std::uint64_t index = 0;
  for (auto _ : state) {
    const auto& packet = packets[index % packets.size()];
    for (auto* decoder : decoders) {
      benchmark::DoNotOptimize(opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                                 pcm.data(), 5760, 0));
    }
    ++index;
  }
  for (auto* decoder : decoders) opus_decoder_destroy(decoder);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RoomMixTwelve_bare)->Name("BM_RoomMixTwelve/bare_decode_twelve")->Unit(benchmark::kMicrosecond);

}  // namespace

// One drive of a room's transport that takes 13 received audio frames and a
// status message from the stack, then its timeout (the stack's outputs
// scripted through the transport's test seam, so only the transport's own
// sorting is measured). Target: at most 50 us.
namespace veska::media::room {

class RoomTransportTestAccess {
 public:
  static void override_outputs(RoomTransport& t, std::function<std::expected<rtc::Output, std::string>()> source) {
    t.m_output_override = std::move(source);
  }
  static void event(RoomTransport& t, rtc::Event event) { t.handle_event(event); }
};

}  // namespace veska::media::room

namespace {

void BM_RoomTransportDrive(benchmark::State& state) {
  using veska::media::room::RoomTransport;
  using veska::media::room::RoomTransportConfig;
  using veska::media::room::RoomTransportTestAccess;
  namespace rtc = veska::media::rtc;
  auto config = RoomTransportConfig::create(rtc::Address::v4(127, 0, 0, 1, 0));
  auto transport = RoomTransport::create(*config);
  if (!transport) {
    state.SkipWithError("no room transport");
    return;
  }
  for (int i = 0; i < 13; ++i) transport->remote_audio_tracks.push_back(rtc::MediaId{std::to_string(i)});
  rtc::DataChannelEvent opened;
  opened.type = rtc::DataChannelEvent::Type::Opened;
  opened.stream = 1;
  opened.label = "veska.room.voice.v1";
  RoomTransportTestAccess::event(*transport, opened);
  const auto packets = room_packets(13);
  std::vector<std::string> mids;
  for (int i = 0; i < 13; ++i) mids.push_back(std::to_string(i == 0 ? 13 : i));  // 13: a track not in the room
  std::size_t step = 0;
  std::uint64_t timestamp = 0;
  RoomTransportTestAccess::override_outputs(*transport, [&]() -> std::expected<rtc::Output, std::string> {
    const std::size_t at = step++;
    if (at < 13) {
      rtc::MediaData data;
      data.mid = mids[at];
      data.codec = "opus";
      data.payload_type = 111;
      data.timestamp = timestamp;
      data.payload = packets[at];
      data.audio_level = rtc::AudioLevel{true, -30};
      return rtc::Output{rtc::Event{data}};
    }
    if (at == 13) {
      rtc::DataChannelEvent message;
      message.type = rtc::DataChannelEvent::Type::Message;
      message.stream = 1;
      message.data = {5, 7, 0, 1, 2, 3, 0};
      return rtc::Output{rtc::Event{std::move(message)}};
    }
    return rtc::Output{rtc::Timeout{std::chrono::steady_clock::now()}};
  });
  for (auto _ : state) {
    step = 0;
    timestamp += 960;
    if (!transport->drive()) {
      state.SkipWithError("the drive failed");
      return;
    }
    // The queues stay full at their bounds: each frame drops the oldest, as
    // in a room whose session is late.
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RoomTransportDrive)->Unit(benchmark::kMicrosecond);

}  // namespace
