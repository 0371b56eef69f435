#pragma once

/// The rate converter of one mono signal at the device edge: a one-pole
/// low-pass (its corner at 0.42 of the lower rate) and Catmull-Rom
/// interpolation between the two middle of the last four samples. Capture
/// streams run it from the device rate to 48 kHz, speaker links from 48 kHz
/// to the device rate.

#include <array>
#include <cstddef>
#include <cstdint>

namespace veska::media::session {

/// The capture low-pass coefficient for a device rate: 1 up to 48 kHz, above
/// it a corner at 0.42 × 48 kHz (2π × 0.42 = 2.6389377).
[[nodiscard]] float antialias_alpha(std::uint32_t device_rate);
/// The playback coefficient: 1 from 48 kHz up, below it a corner at 0.42 of
/// the device rate.
[[nodiscard]] float playback_alpha(std::uint32_t device_rate);

struct MonoResampler {
  /// At most this many outputs per input (the 384 kHz limit over 48 kHz).
  static constexpr std::size_t k_max_outputs = 8;

  std::uint64_t rate_in = 48000;
  std::uint64_t rate_out = 48000;
  /// Position of the next output between the two middle history samples,
  /// in units where `rate_out` is one input step.
  std::uint64_t phase = 0;
  /// The last four smoothed inputs, oldest first.
  std::array<float, 4> history{};
  float smoothed = 0.0F;
  float alpha = 1.0F;
  bool started = false;

  /// A fresh resampler between two rates with the given coefficient.
  [[nodiscard]] static MonoResampler make(std::uint32_t rate_in, std::uint32_t rate_out, float alpha);

  /// One input sample (already clamped and finite); writes the outputs to
  /// `out` and returns their count (0 to 8).
  std::size_t step(float x, float* out);
};

}  // namespace veska::media::session
