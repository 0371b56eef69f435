/*
 * Decodes stereo Opus packets of screen sound into two playout buffers, one per channel, and
 * provides a peak limiter for blocks of samples. receive_packet lets the left buffer alone judge
 * each position, fills gaps through the decoder, then decodes the packet and splits the
 * interleaved result through push_interleaved. Decoder and buffers carry state from packet to
 * packet, so reset clears them together.
 */
#include "veska/media/voice/screen_audio.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

namespace veska::media::voice {
namespace {

constexpr int k_max_frames = 5760;

}  // namespace

void ScreenAudioReceiver::DecoderDeleter::operator()(OpusDecoder* decoder) const noexcept {
  opus_decoder_destroy(decoder);
}

ScreenAudioReceiver::ScreenAudioReceiver(OpusDecoder* decoder)
    : m_decoder(decoder), m_pcm(new float[2 * k_max_frames]), m_channel(new float[k_max_frames]) {}
ScreenAudioReceiver::ScreenAudioReceiver(ScreenAudioReceiver&&) noexcept = default;
ScreenAudioReceiver& ScreenAudioReceiver::operator=(ScreenAudioReceiver&&) noexcept = default;
ScreenAudioReceiver::~ScreenAudioReceiver() = default;

std::expected<ScreenAudioReceiver, MediaText> ScreenAudioReceiver::create() {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  if (decoder == nullptr || error != OPUS_OK) {
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    return std::unexpected(k_stereo_decoder_unavailable);
  }
  return ScreenAudioReceiver(decoder);
}

void ScreenAudioReceiver::push_interleaved(std::span<const float> samples, std::size_t frames) {
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t i = 0; i < frames; ++i) m_channel[i] = samples[2 * i + channel];
    (channel == 0 ? left : right).push({m_channel.get(), frames});
  }
}

std::optional<MediaText> ScreenAudioReceiver::receive_packet(std::span<const std::uint8_t> payload,
                                                             std::uint64_t position, Instant now) {
  using Kind = PacketVerdict::Kind;
  if (payload.size() > 1275) return k_invalid_screen_audio_packet;
  // The verdict serves both channels. A late packet must not reach the decoder, whose state has
  // already moved past it.
  const PacketVerdict verdict = left.classify_packet(position, now);
  if (verdict.kind == Kind::Late) return std::nullopt;
  const auto* data = payload.empty() ? nullptr : payload.data();
  const auto size = static_cast<opus_int32>(payload.size());
  if (verdict.kind == Kind::Restart) {
    opus_decoder_ctl(m_decoder.get(), OPUS_RESET_STATE);
    // classify_packet has already restarted the left buffer, so only the right one is left to do.
    right.restart();
  } else if (verdict.kind == Kind::Gap) {
    // Missing frames are decoded before the packet itself, oldest first. With 3 missing, two are
    // made up by the decoder from null data and the third comes from the error-correction copy in
    // this packet.
    for (std::uint8_t frame = 0; frame < verdict.frames; ++frame) {
      const bool last = frame + 1 == verdict.frames;
      const bool fec = last && !payload.empty();
      const int decoded =
          opus_decode_float(m_decoder.get(), fec ? data : nullptr, fec ? size : 0, m_pcm.get(), 960, fec ? 1 : 0);
      if (decoded > 0) push_interleaved({m_pcm.get(), 2 * static_cast<std::size_t>(decoded)}, static_cast<std::size_t>(decoded));
    }
  }
  const int decoded = opus_decode_float(m_decoder.get(), data, size, m_pcm.get(), k_max_frames, 0);
  if (decoded < 0) return k_invalid_screen_audio_packet;
  left.note_decoded(position, static_cast<std::uint64_t>(decoded));
  push_interleaved({m_pcm.get(), 2 * static_cast<std::size_t>(decoded)}, static_cast<std::size_t>(decoded));
  ++m_packets;
  m_last_packet_at = now;
  return std::nullopt;
}

void ScreenAudioReceiver::reset() {
  opus_decoder_ctl(m_decoder.get(), OPUS_RESET_STATE);
  left.restart();
  right.restart();
  m_last_packet_at.reset();
}

// The caller passes the returned gain into the next call. The gain drops at once but recovers
// slowly: a peak of 1.9 sets it to 0.5, and a quiet block of 960 samples then raises it to 0.5 +
// 0.5 * 0.1 = 0.55. Non-finite samples become 0 first, so they cannot spoil the peak.
float limit_peaks(float gain, std::span<float> block) {
  float peak = 0;
  for (float& s : block) {
    if (!std::isfinite(s)) s = 0;
    peak = std::max(peak, std::abs(s));
  }
  const float ceiling = peak > 0.95F ? 0.95F / peak : 1.0F;
  gain += (1 - gain) * std::min(static_cast<float>(block.size()) / 9600.0F, 1.0F);
  gain = std::min(gain, ceiling);
  if (!block.empty() && gain < 1) {
    for (float& s : block) s *= gain;
  }
  return gain;
}

}  // namespace veska::media::voice
