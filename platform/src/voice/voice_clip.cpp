// The file forms of a voice clip: the WAV writer, the waveform levels and
// the reader of received voice files.

#include "veska/platform/voice/voice_note.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "veska/media/voice_note.hpp"

namespace veska::platform::voice {
namespace {

// Low byte first, as WAV stores numbers, whatever the host's byte order. The caller provides the
// two bytes of room; nothing is checked here.
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Each byte is widened to 32 bits before its shift: as a plain int, a top byte of 0x80 or more
// shifted by 24 would run into the sign bit.
std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

/// The largest magnitude among every 4th sample of [begin, end).
std::uint32_t sampled_peak(std::span<const std::int16_t> samples, std::size_t begin, std::size_t end) {
  // An empty range gives 0. Samples are widened to 32 bits before negation, so -32768 yields
  // 32768, which 16 bits could not hold.
  std::uint32_t peak = 0;
  for (std::size_t i = begin; i < end; i += 4) {
    const std::int32_t value = samples[i];
    peak = std::max(peak, static_cast<std::uint32_t>(value < 0 ? -value : value));
  }
  return peak;
}

constexpr std::size_t k_wav_header = 44;
// Counted in bytes, so the limit is 4,320,000 samples.
constexpr std::size_t k_wav_max_data = 8'640'000;

}  // namespace

// Three samples at 24000 Hz give 50 bytes: RIFF size 42, byte rate 48000, data size 6.
std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(k_wav_header + data_size);
  std::uint8_t* h = out.data();
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
  // data.
  put_u32(h + 4, data_size + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 1);
  put_u32(h + 24, rate);
  put_u32(h + 28, rate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_size);
  std::uint8_t* at = h + k_wav_header;
  for (const std::int16_t sample : samples) {
    put_u16(at, static_cast<std::uint16_t>(sample));
    at += 2;
  }
  return out;
}

// Multiplying before dividing spreads the remainder over the windows: 10 samples in 4 levels are
// cut at 0, 2, 5, 7 and 10.
std::vector<float> voice_waveform_levels(std::span<const std::int16_t> samples, std::size_t count) {
  std::vector<float> levels(count, 0.0F);
  const std::uint64_t length = samples.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = length * i / count;
    // With fewer samples than levels a window still gets one sample, so neighbours repeat it. With
    // no samples the end falls back to 0 and the level stays 0.
    const std::uint64_t end = std::min(std::max(length * (i + 1) / count, start + 1), length);
    if (start >= end) continue;
    const std::uint32_t peak = sampled_peak(samples, static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    // The square root lifts quiet parts: a peak of 8192 is 0.25 of full scale and becomes 0.5.
    levels[i] = std::sqrt(static_cast<float>(peak) / 32768.0F);
  }
  return levels;
}

std::optional<VoiceNoteClip> decode_voice_note_for_playback(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  if (std::memcmp(bytes.data(), "OggS", 4) == 0) {
    std::optional<std::vector<std::int16_t>> samples = media::decode_voice_note(bytes);
    if (!samples) return std::nullopt;
    return VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(std::move(*samples)), k_voice_clip_rate};
  }
  if (bytes.size() < k_wav_header) return std::nullopt;
  const std::uint8_t* h = bytes.data();
  // The chunks must sit exactly where encode_wav_mono16 puts them; a WAV with an extra chunk
  // before its data is refused.
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || std::memcmp(h + 36, "data", 4) != 0) {
    return std::nullopt;
  }
  if (get_u32(h + 16) != 16 || get_u16(h + 20) != 1 || get_u16(h + 22) != 1 || get_u32(h + 24) != k_voice_clip_rate ||
      get_u16(h + 32) != 2 || get_u16(h + 34) != 16) {
    return std::nullopt;
  }
  const std::uint32_t data_size = get_u32(h + 40);
  // The size was checked to be at least the header's, so the subtraction cannot wrap. The stated
  // length must match exactly: neither a cut file nor trailing bytes pass.
  if (data_size != bytes.size() - k_wav_header || data_size % 2 != 0 || data_size < 2 || data_size > k_wav_max_data) {
    return std::nullopt;
  }
  std::vector<std::int16_t> samples(data_size / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(get_u16(h + k_wav_header + 2 * i));
  }
  return VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), k_voice_clip_rate};
}

}  // namespace veska::platform::voice
