#pragma once

/// One peer of the local media self-test: a non-blocking UDP socket on
/// 127.0.0.1, a media stack with one audio track, an Opus encoder and
/// decoder (48 kHz mono) and the counters the self-test reports. Optionally
/// withholds every n-th outgoing RTP packet to simulate loss. Owns no thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/stack.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace veska::media::probe {

using net::UdpSocket;

/// A non-blocking UDP socket bound to 127.0.0.1 with a port the system chooses.
[[nodiscard]] std::expected<UdpSocket, std::string> bind_loopback_udp();

/// Frame `frame` of the test tone: sample n is
/// 0.1 × sin(2π × frequency × (960 × frame + n) / 48000), in 32-bit float.
void synthesize_tone(std::uint64_t frame, float frequency, std::span<float, 960> out);

/// What a peer decoded, and the rule of its counting.
struct DecodeCounters {
  std::uint64_t frames_decoded = 0;
  std::uint64_t samples_decoded = 0;
  double energy = 0;
  std::uint64_t rising_zero_crossings = 0;
  float last_sample = 0;

  /// Counts one decoded packet; a non-finite sample fails before anything changes.
  [[nodiscard]] std::expected<void, std::string> add(std::span<const float> samples);
};

class ProbePeer {
 public:
  [[nodiscard]] static std::expected<ProbePeer, std::string> create(UdpSocket socket, rtc::Address remote,
                                                                    bool loss_enabled, std::uint64_t loss_interval);
  ProbePeer(ProbePeer&&) noexcept;
  ProbePeer& operator=(ProbePeer&&) noexcept;
  ~ProbePeer();

  [[nodiscard]] std::expected<void, std::string> send_tone(const rtc::MediaId& track, std::uint64_t frame,
                                                           float frequency);
  [[nodiscard]] std::expected<void, std::string> poll_network();
  [[nodiscard]] std::expected<void, std::string> drive();

  /// ICE connected, DTLS established, audio track and Opus negotiated.
  [[nodiscard]] bool connected() const;
  [[nodiscard]] rtc::Stack& stack() { return m_stack; }
  [[nodiscard]] const std::optional<rtc::MediaId>& audio_track() const noexcept { return m_audio_track; }
  [[nodiscard]] const rtc::Address& local_address() const noexcept { return m_local; }

  DecodeCounters decoded;
  std::uint64_t bytes_sent = 0;
  std::uint64_t rtp_packets_counted = 0;
  std::uint64_t packets_dropped = 0;

 private:
  struct Codecs;
  ProbePeer(UdpSocket socket, rtc::Stack stack, rtc::Address local, rtc::Address remote, bool loss_enabled,
            std::uint64_t loss_interval, std::unique_ptr<Codecs> codecs);
  [[nodiscard]] std::expected<void, std::string> transmit(const rtc::Transmit& transmit);
  [[nodiscard]] std::expected<void, std::string> decode(const rtc::MediaData& data);

  UdpSocket m_socket;
  rtc::Stack m_stack;
  rtc::Address m_local;
  rtc::Address m_remote;
  bool m_loss_enabled = false;
  std::uint64_t m_loss_interval = 0;
  std::unique_ptr<Codecs> m_codecs;
  rtc::Instant m_next_timeout;
  std::optional<rtc::MediaId> m_audio_track;
};

}  // namespace veska::media::probe
