#pragma once

/// Reception of a shared screen's sound (a stereo Opus stream) into one
/// playout buffer per channel, and the peak limiter of mixed output.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "veska/media/voice/playout_buffer.hpp"
#include "veska/media/voice/screening.hpp"

struct OpusDecoder;

namespace veska::media::voice {

inline constexpr MediaText k_stereo_decoder_unavailable = "Недоступен стереодекодер Opus для звука экрана";
inline constexpr MediaText k_invalid_screen_audio_packet = "Некорректный аудиопакет демонстрации";

class ScreenAudioReceiver {
 public:
  [[nodiscard]] static std::expected<ScreenAudioReceiver, MediaText> create();
  ScreenAudioReceiver(ScreenAudioReceiver&&) noexcept;
  ScreenAudioReceiver& operator=(ScreenAudioReceiver&&) noexcept;
  ~ScreenAudioReceiver();

  /// One packet (possibly empty) at its 48 kHz media position, arriving now.
  /// Nothing on success or a late drop, else the error text.
  [[nodiscard]] std::optional<MediaText> receive_packet(std::span<const std::uint8_t> payload,
                                                        std::uint64_t position, Instant now);

  /// Starts afresh: decoder state, both buffers and the last arrival.
  void reset();

  PlayoutBuffer left;
  PlayoutBuffer right;
  [[nodiscard]] std::optional<Instant> last_packet_at() const noexcept { return m_last_packet_at; }
  [[nodiscard]] std::uint64_t packets() const noexcept { return m_packets; }

 private:
  struct DecoderDeleter {
    void operator()(OpusDecoder* decoder) const noexcept;
  };
  explicit ScreenAudioReceiver(OpusDecoder* decoder);
  void push_interleaved(std::span<const float> samples, std::size_t frames);

  std::optional<Instant> m_last_packet_at;
  std::unique_ptr<OpusDecoder, DecoderDeleter> m_decoder;
  std::uint64_t m_packets = 0;
  std::unique_ptr<float[]> m_pcm;
  std::unique_ptr<float[]> m_channel;
};

/// Cleans (non-finite samples become 0) and limits a block to 0.95 with a
/// smoothed gain that recovers toward 1; returns the new gain.
float limit_peaks(float gain, std::span<float> block);

}  // namespace veska::media::voice
