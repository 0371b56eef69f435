// The voice half of the session: microphone blocks out, Opus packets in, and
// the output block the owner plays.

#include <algorithm>
#include <cmath>

#include "veska/base/log.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::voice {
namespace {

constexpr std::size_t k_audio_frame = 960;
constexpr std::size_t k_max_decoded = 5760;
constexpr std::size_t k_max_chunk = 2880;
// A mean square of 4e-6 over one block.
constexpr double k_speaking_energy = 0.00384;

}  // namespace

std::expected<void, std::string> VoiceSession::send_voice(std::span<const float, 960> block) {
  if (!media_ready()) return {};
  adapt_voice_encoder(m_adaptation, m_voice_send, m_owned->encoder, block);
  if (m_fill == 0) m_target = m_adaptation.dtx ? 2 * k_audio_frame : k_audio_frame;
  // A packet of one block is encoded from the block itself; only longer
  // packets gather their blocks first.
  const float* samples = block.data();
  if (m_target != k_audio_frame || m_fill != 0) {
    std::copy(block.begin(), block.end(), m_accumulator.begin() + static_cast<std::ptrdiff_t>(m_fill));
    samples = m_accumulator.data();
  }
  m_fill += k_audio_frame;
  const std::uint64_t first_sample = m_sample_clock + k_audio_frame - m_fill;
  m_sample_clock += k_audio_frame;
  if (m_fill < m_target) return {};
  m_fill = 0;
  std::uint8_t packet[1275];
  const int size = opus_encode_float(m_owned->encoder, samples, static_cast<int>(m_target), packet, sizeof packet);
  if (size < 0) return std::unexpected("Не удалось закодировать голос");
  // A DTX silence packet carries nothing the peer needs; the RTP clock
  // still counts its samples.
  if (m_adaptation.dtx && size < 3) return {};
  if (!m_voice_negotiated) return std::unexpected("Нет аудиодорожки");
  // The stack keeps a negotiated description until it closes, with the
  // payloads it was negotiated with: the voice payload is looked up once.
  if (m_stack.is_closed()) return std::unexpected("Аудиодорожка закрыта");
  if (!m_voice_payload) m_voice_payload = opus_payload_of(m_voice_mid);
  if (!m_voice_payload) return std::unexpected("Не согласован Opus");
  if (auto written = m_stack.write_media(m_voice_mid, *m_voice_payload, now(), rtc::MediaTime{first_sample, 48000},
                                         {packet, static_cast<std::size_t>(size)});
      !written) {
    k_log.warn("voice write: ", written.error());
    return std::unexpected("Не удалось отправить голос");
  }
  ++m_voice_packets_sent;
  return drive();
}

std::expected<void, std::string> VoiceSession::receive_voice(const rtc::MediaData& data) {
  using Kind = PacketVerdict::Kind;
  OpusDecoder* decoder = m_owned->decoder;
  const PacketVerdict verdict = m_playout.classify_packet(data.timestamp, data.arrival);
  if (verdict.kind == Kind::Late) return {};
  const auto* bytes = data.payload.empty() ? nullptr : data.payload.data();
  const auto length = static_cast<opus_int32>(data.payload.size());
  float pcm[k_max_decoded];
  if (verdict.kind == Kind::Restart) {
    opus_decoder_ctl(decoder, OPUS_RESET_STATE);
  } else if (verdict.kind == Kind::Gap) {
    // The missing audio, oldest first: concealment for all but the last
    // chunk, which the arriving packet's in-band FEC rebuilds.
    std::size_t remaining = static_cast<std::size_t>(verdict.frames) * k_audio_frame;
    const std::size_t chunk_size =
        std::min<std::size_t>(std::max<std::size_t>(m_playout.frame_size(), k_audio_frame), k_max_chunk);
    while (remaining > 0) {
      const std::size_t chunk = std::min(chunk_size, remaining);
      remaining -= chunk;
      const bool last = remaining == 0;
      const int decoded = opus_decode_float(decoder, last ? bytes : nullptr, last ? length : 0, pcm,
                                            static_cast<int>(chunk), last ? 1 : 0);
      if (decoded <= 0) continue;
      m_playout.push({pcm, std::min<std::size_t>(static_cast<std::size_t>(decoded), k_max_chunk)});
      m_voice_frames_restored += static_cast<std::uint64_t>(decoded) / k_audio_frame;
    }
    m_adaptation.count_lost(verdict.frames);
  }
  m_adaptation.count_received();
  const int decoded = opus_decode_float(decoder, bytes, length, pcm, static_cast<int>(k_max_decoded), 0);
  if (decoded < 0) return std::unexpected("Некорректный аудиопакет Opus");
  m_playout.note_decoded(data.timestamp, static_cast<std::uint64_t>(decoded));
  m_playout.push({pcm, static_cast<std::size_t>(decoded)});
  ++m_voice_frames_decoded;
  return {};
}

bool VoiceSession::mix_output(std::span<float, 1920> out, std::uint8_t voice_volume, std::uint8_t screen_volume) {
  float voice[k_audio_frame] = {};
  m_playout.pull_mix(voice, k_audio_frame, 1.0F);
  double energy = 0;
  for (const float s : voice) energy += static_cast<double>(s) * s;
  const bool speaking = energy > k_speaking_energy;

  const float voice_gain = static_cast<float>(std::min<int>(voice_volume, 200)) / 100.0F;
  for (std::size_t i = 0; i < k_audio_frame; ++i) {
    out[2 * i] = voice[i] * voice_gain;
    out[2 * i + 1] = voice[i] * voice_gain;
  }
  const float screen_gain = static_cast<float>(std::min<int>(screen_volume, 200)) / 100.0F;
  float left[k_audio_frame] = {};
  float right[k_audio_frame] = {};
  m_screen_receiver.left.pull_mix(left, k_audio_frame, screen_gain);
  m_screen_receiver.right.pull_mix(right, k_audio_frame, screen_gain);
  for (std::size_t i = 0; i < k_audio_frame; ++i) {
    out[2 * i] += left[i];
    out[2 * i + 1] += right[i];
  }
  m_limiter_gain = limit_peaks(m_limiter_gain, out);
  return speaking;
}

void VoiceSession::take_received_audio(std::span<float> out) {
  const std::size_t taken = m_playout.take(out);
  if (taken > 0) m_last_taken = out[taken - 1];
}

}  // namespace veska::media::voice
