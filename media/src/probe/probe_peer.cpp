/*
 * Joins a WebRTC stack that does no I/O of its own to a UDP socket and an Opus encoder and
 * decoder, making one end of the loopback test. Input reaches the stack as datagrams, elapsed
 * timeouts or encoded tone frames, and each of these is followed by drive(), which empties the
 * stack's output. That output is sent to the one remote, decoded into the counters, or kept as the
 * time of the next timeout. Nothing runs in the background, so the owner must keep calling
 * poll_network() for the connection to advance.
 */
#include "veska/media/probe/probe_peer.hpp"

#include <opus/opus.h>

#include <cmath>
#include <numbers>

#include "veska/media/rtc/stun.hpp"

namespace veska::media::probe {
namespace {

constexpr std::size_t k_max_outputs = 10000;
// Bounds one poll_network() call, so a busy socket cannot keep the caller from its other peer;
// what is left waits in the socket for the next call.
constexpr std::size_t k_max_reads = 64;
constexpr std::size_t k_receive_buffer = 2048;

std::string opus_error(const char* call, int error) { return std::string(call) + ": " + opus_strerror(error); }

// The first-byte classes of a datagram from the peer (RFC 7983); what cannot
// be used is an error of the self-test.
std::expected<void, std::string> classify(std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return std::unexpected("Empty datagram");
  const std::uint8_t first = datagram[0];
  if (datagram.size() >= 20 && first <= 1) {
    if (auto parsed = rtc::stun::parse(datagram); !parsed) return std::unexpected(parsed.error());
    return {};
  }
  if (first >= 20 && first <= 63) return {};
  if (first >= 128 && first <= 191 && datagram.size() >= 3) return {};
  return std::unexpected("Unknown datagram");
}

}  // namespace

// Owns both Opus states. The null checks matter when creation stops halfway: if the decoder fails,
// the encoder made before it is still destroyed.
struct ProbePeer::Codecs {
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  int encoder_channels = 1;
  int decoder_channels = 1;
  ~Codecs() {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    if (decoder != nullptr) opus_decoder_destroy(decoder);
  }
};

std::expected<UdpSocket, std::string> bind_loopback_udp() {
  auto socket = UdpSocket::bind(rtc::Address::v4(127, 0, 0, 1, 0));
  if (!socket) return std::unexpected(socket.error().text);
  return std::move(*socket);
}

// The phase comes from the sample's index in the whole stream, so consecutive frames join without
// a jump: frame 1 starts at sample 960, t = 0.02 s, right after frame 0's last sample.
void synthesize_tone(std::uint64_t frame, float frequency, std::span<float, 960> out) {
  for (std::uint64_t n = 0; n < 960; ++n) {
    const float t = static_cast<float>(960 * frame + n) / 48000.0F;
    out[n] = 0.1F * std::sin(2.0F * std::numbers::pi_v<float> * frequency * t);
  }
}

// All samples are checked before any is added, so a rejected frame leaves the counters unchanged.
// last_sample carries over between calls, which lets a crossing on a frame boundary count once;
// -0.1, 0, 0.2 is one crossing, at 0.2.
std::expected<void, std::string> DecodeCounters::add(std::span<const float> samples) {
  for (const float s : samples) {
    if (!std::isfinite(s)) return std::unexpected("Decoder produced non-finite samples");
  }
  for (const float s : samples) {
    energy += static_cast<double>(s) * s;
    if (last_sample <= 0 && s > 0) ++rising_zero_crossings;
    last_sample = s;
  }
  ++frames_decoded;
  samples_decoded += samples.size();
  return {};
}

ProbePeer::ProbePeer(UdpSocket socket, rtc::Stack stack, rtc::Address local, rtc::Address remote, bool loss_enabled,
                     std::uint64_t loss_interval, std::unique_ptr<Codecs> codecs)
    : m_socket(std::move(socket)),
      m_stack(std::move(stack)),
      m_local(local),
      m_remote(remote),
      m_loss_enabled(loss_enabled),
      m_loss_interval(loss_interval),
      m_codecs(std::move(codecs)),
      m_next_timeout(std::chrono::steady_clock::now()) {}

// Defaulted here, where Codecs is a complete type, because unique_ptr needs that to delete it.
ProbePeer::ProbePeer(ProbePeer&&) noexcept = default;
ProbePeer& ProbePeer::operator=(ProbePeer&&) noexcept = default;
ProbePeer::~ProbePeer() = default;

std::expected<ProbePeer, std::string> ProbePeer::create(UdpSocket socket, rtc::Address remote, bool loss_enabled,
                                                        std::uint64_t loss_interval) {
  auto local = socket.local_address();
  if (!local) return std::unexpected("Unknown socket address");

  rtc::Config config;
  config.audio_reorder_depth = 3;
  // As long as three of the 20 ms frames that send_tone() makes.
  config.reorder_hold = std::chrono::milliseconds(60);
  auto stack = rtc::Stack::create(std::move(config), std::chrono::steady_clock::now());
  if (!stack) return std::unexpected(stack.error());
  auto candidate = rtc::Candidate::host(*local, "udp");
  if (!candidate) return std::unexpected(candidate.error());
  if (auto added = stack->add_local_candidate(*candidate); !added) return std::unexpected(added.error());

  auto codecs = std::make_unique<Codecs>();
  int error = OPUS_OK;
  codecs->encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (codecs->encoder == nullptr || error != OPUS_OK) return std::unexpected(opus_error("opus_encoder_create", error));
  codecs->decoder = opus_decoder_create(48000, 1, &error);
  if (codecs->decoder == nullptr || error != OPUS_OK) return std::unexpected(opus_error("opus_decoder_create", error));

  ProbePeer peer(std::move(socket), std::move(*stack), *local, remote, loss_enabled, loss_interval, std::move(codecs));
  // Runs once before the peer is handed out, so that m_next_timeout already holds the time the
  // stack asked for.
  if (auto driven = peer.drive(); !driven) return std::unexpected(driven.error());
  return peer;
}

// Being connected is not enough for sending: drive() must also have seen an audio track, and that
// track must list Opus, or send_tone() would fail.
bool ProbePeer::connected() const {
  if (!m_stack.is_connected() || !m_audio_track) return false;
  const auto media = m_stack.media(*m_audio_track);
  if (!media) return false;
  for (const auto& p : media->payloads) {
    if (p.codec == "opus") return true;
  }
  return false;
}

std::expected<void, std::string> ProbePeer::send_tone(const rtc::MediaId& track, std::uint64_t frame,
                                                      float frequency) {
  float pcm[960];
  synthesize_tone(frame, frequency, pcm);
  std::uint8_t packet[1275];
  const int size = opus_encode_float(m_codecs->encoder, pcm, 960 / m_codecs->encoder_channels, packet, sizeof packet);
  if (size < 0) return std::unexpected(opus_error("opus_encode_float", size));
  const auto media = m_stack.is_closed() ? std::nullopt : m_stack.media(track);
  if (!media) return std::unexpected("No negotiated audio track");
  std::optional<std::uint8_t> payload_type;
  // The payload type must belong to Opus in the stack's parameters and also be listed for this
  // track; the first that meets both is used.
  for (const auto& p : m_stack.payload_params()) {
    if (p.codec != "opus") continue;
    for (const auto& listed : media->payloads) {
      if (listed.payload_type == p.payload_type) payload_type = p.payload_type;
    }
    if (payload_type) break;
  }
  if (!payload_type) return std::unexpected("Opus was not negotiated");
  // The media time follows from the frame number, not from the clock: frame 3 is 60/1000 s, which
  // matches its first sample, 2880 at 48 kHz. Callers therefore have to number frames without
  // gaps.
  if (auto written = m_stack.write_media(track, *payload_type, std::chrono::steady_clock::now(),
                                         rtc::MediaTime{20 * frame, 1000},
                                         std::span<const std::uint8_t>(packet, static_cast<std::size_t>(size)));
      !written) {
    return std::unexpected(written.error());
  }
  return drive();
}

// Reads until the socket would block or the read limit is reached, then fires the stack's timeout
// if it is due. The stack is driven after each datagram, so its answers leave before the next one
// is handled.
std::expected<void, std::string> ProbePeer::poll_network() {
  std::uint8_t buffer[k_receive_buffer];
  for (std::size_t read = 0; read < k_max_reads; ++read) {
    const auto received = m_socket.receive_from(buffer);
    if (!received) {
      if (received.error().kind == net::SocketErrorKind::WouldBlock) break;
      return std::unexpected(received.error().text);
    }
    const auto& from = received->source;
    // Datagrams from elsewhere are skipped before classify(), so a stray one cannot fail the test,
    // while a malformed one from the remote does.
    if (!from || *from != m_remote) continue;
    const std::span<const std::uint8_t> datagram(buffer, received->size);
    if (auto classified = classify(datagram); !classified) {
      return std::unexpected("Invalid WebRTC packet: " + classified.error());
    }
    if (auto received = m_stack.handle_receive(*from, m_local, datagram, std::chrono::steady_clock::now());
        !received) {
      return std::unexpected(received.error());
    }
    if (auto driven = drive(); !driven) return driven;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < m_next_timeout) return {};
  if (auto fired = m_stack.handle_timeout(now); !fired) return std::unexpected(fired.error());
  return drive();
}

std::expected<void, std::string> ProbePeer::transmit(const rtc::Transmit& transmit) {
  if (transmit.destination != m_remote) return std::unexpected("Unexpected destination in local WebRTC probe");
  const auto& bytes = transmit.bytes;
  // First bytes 128 to 191 carry RTP version 2, shared by RTP and RTCP. The second byte tells them
  // apart: 200, an RTCP sender report, gives 200 >> 5 = 6 = 0b110, while payload type 111 gives 3,
  // or 7 with the marker bit.
  const bool rtp = bytes.size() > 2 && bytes[0] >= 128 && bytes[0] <= 191 && (bytes[1] >> 5) != 0b110;
  if (rtp) {
    ++rtp_packets_counted;
    // Only RTP is dropped, so connection setup and RTCP are unaffected. At interval 5 the 5th,
    // 10th and 15th RTP packets are lost; the call still succeeds, and bytes_sent does not grow.
    if (m_loss_enabled && m_loss_interval != 0 && rtp_packets_counted % m_loss_interval == 0) {
      ++packets_dropped;
      return {};
    }
  }
  const auto sent = m_socket.send_to(m_remote, bytes);
  if (!sent) return std::unexpected(sent.error().text);
  bytes_sent += *sent;
  return {};
}

std::expected<void, std::string> ProbePeer::decode(const rtc::MediaData& data) {
  if (data.codec != "opus") return std::unexpected("Unexpected media codec");
  // 5760 samples are 120 ms at 48 kHz, the longest audio one Opus packet can hold.
  float pcm[5760];
  const int samples = opus_decode_float(m_codecs->decoder, data.payload.data(),
                                        static_cast<opus_int32>(data.payload.size()), pcm,
                                        5760 / m_codecs->decoder_channels, 0);
  if (samples < 0) return std::unexpected(opus_error("opus_decode_float", samples));
  return decoded.add({pcm, static_cast<std::size_t>(samples)});
}

// Polls the stack until it returns a timeout, which means it has nothing more to give for now;
// that is the one successful way out. A stack that keeps producing output runs into k_max_outputs
// and gets an error instead of looping forever.
std::expected<void, std::string> ProbePeer::drive() {
  for (std::size_t outputs = 0; outputs < k_max_outputs; ++outputs) {
    auto output = m_stack.poll();
    if (!output) return std::unexpected(output.error());
    if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
      if (auto sent = this->transmit(*transmit); !sent) return sent;
    } else if (auto* timeout = std::get_if<rtc::Timeout>(&*output)) {
      m_next_timeout = timeout->at;
      return {};
    } else {
      auto& event = std::get<rtc::Event>(*output);
      if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
        if (!m_audio_track && added->kind == rtc::MediaKind::Audio) m_audio_track = added->mid;
      } else if (auto* data = std::get_if<rtc::MediaData>(&event)) {
        // Before a track is known all media is decoded; afterwards only that of the first audio
        // track.
        if (!m_audio_track || data->mid == m_audio_track->value) {
          if (auto decoded_ok = decode(*data); !decoded_ok) return decoded_ok;
        }
      }
    }
  }
  return std::unexpected("WebRTC output budget exceeded");
}

}  // namespace veska::media::probe
