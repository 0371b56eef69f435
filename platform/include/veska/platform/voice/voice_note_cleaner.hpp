#pragma once

/// The cleaning of a voice message on its `veska-voice-note` thread: each
/// 20 ms block of the 48 kHz recording runs through the capture chain (no far
/// end, never muted), the chain's delay is taken off the front so the clip
/// lines up with the recording, and the rest is converted to 24 kHz 16-bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veska/media/session/mono_resampler.hpp"
#include "veska/platform/audio/capture_processing.hpp"
#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform::voice {

/// The capture chain's delay in samples: as many run after the recording's
/// end, and as many are dropped from the front of the processed stream.
inline constexpr std::size_t k_voice_chain_delay = NoiseSuppressor::kDelay;
/// The 48 → 24 kHz low-pass: w / (1 + w), w = 2π × 0.21.
inline constexpr float k_voice_note_alpha = 0.5688668F;

class VoiceNoteCleaner {
 public:
  /// With the process's suppressor (its tiers, the user's mode).
  VoiceNoteCleaner();
  explicit VoiceNoteCleaner(NoiseSuppressor processor);

  /// The next block's 960 samples (value / 32768), zero-padded by the caller.
  [[nodiscard]] std::span<float, audio::k_capture_frame> block() { return m_block; }
  /// Processes the block that starts at recording position `at` in place,
  /// `backlog` the 10 ms frames already waiting behind it, and converts its
  /// first `keep` values (those past the chain's delay): non-finite as 0,
  /// clamped, 48 → 24 kHz, rounded to 16 bits.
  void process(std::size_t at, std::size_t keep, std::uint32_t backlog);
  /// The 24 kHz samples so far.
  [[nodiscard]] std::vector<std::int16_t> take();

 private:
  NoiseSuppressor m_processor;
  media::session::MonoResampler m_resampler;
  std::array<float, audio::k_capture_frame> m_block{};
  std::vector<std::int16_t> m_output;
};

}  // namespace veska::platform::voice
