#pragma once

/// The rate converter of one mono signal at the device edge: a one-pole
/// low-pass (its corner at 0.42 of the lower rate) and Catmull-Rom
/// interpolation between the two middle of the last four samples. Capture
/// streams run it from the device rate to 48 kHz, speaker links from 48 kHz
/// to the device rate.

#include <algorithm>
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

namespace detail {
/// Phases and rates stay far below 2^63, where the signed conversion gives
/// the same float as the unsigned one without its slow path.
inline float as_float(std::uint64_t v) { return static_cast<float>(static_cast<std::int64_t>(v)); }
}  // namespace detail

/// Steps two resamplers that run in lockstep (the left and right channel of
/// one speaker: same rates, same phase) with one input each, computing each
/// output position once; the outputs are those of `step` on each. Falls back
/// to two `step`s when they are not in lockstep. Returns the smaller count.
/// Inline: the speaker path runs it for every sample.
inline std::size_t step_pair(MonoResampler& left, MonoResampler& right, float x_left, float x_right, float* out_left,
                      float* out_right) {
  const bool lockstep = left.rate_in == right.rate_in && left.rate_out == right.rate_out && left.phase == right.phase &&
                        left.started == right.started && left.started && left.rate_in != left.rate_out;
  if (!lockstep) return std::min(left.step(x_left, out_left), right.step(x_right, out_right));
  // Both channels in the lanes of one vector: each lane does exactly the
  // scalar step's operations, so the outputs are the same to the bit.
  using Lanes = float __attribute__((vector_size(16)));
  const Lanes alpha = {left.alpha, right.alpha, 0.0F, 0.0F};
  Lanes smoothed = {left.smoothed, right.smoothed, 0.0F, 0.0F};
  const Lanes x = {x_left, x_right, 0.0F, 0.0F};
  smoothed = smoothed + alpha * (x - smoothed);
  const Lanes p0 = {left.history[1], right.history[1], 0.0F, 0.0F};
  const Lanes p1 = {left.history[2], right.history[2], 0.0F, 0.0F};
  const Lanes p2 = {left.history[3], right.history[3], 0.0F, 0.0F};
  const Lanes p3 = smoothed;
  left.smoothed = smoothed[0];
  right.smoothed = smoothed[1];
  left.history = {p0[0], p1[0], p2[0], p3[0]};
  right.history = {p0[1], p1[1], p2[1], p3[1]};
  const Lanes a = 1.5F * (p1 - p2) + 0.5F * (p3 - p0);
  const Lanes b = p0 - 2.5F * p1 + 2.0F * p2 - 0.5F * p3;
  const Lanes c = 0.5F * (p2 - p0);
  std::size_t count = 0;
  std::uint64_t phase = left.phase;
  const std::uint64_t rate_in = left.rate_in;
  const std::uint64_t rate_out = left.rate_out;
  while (phase <= rate_out) {
    if (count < MonoResampler::k_max_outputs) {
      const float t = detail::as_float(phase) / detail::as_float(rate_out);
      const Lanes y = ((a * t + b) * t + c) * t + p1;
      out_left[count] = std::clamp(y[0], -1.0F, 1.0F);
      out_right[count] = std::clamp(y[1], -1.0F, 1.0F);
      ++count;
    }
    phase += rate_in;
  }
  phase -= rate_out;
  left.phase = phase;
  right.phase = phase;
  return count;
}

/// `step_pair` over `count` interleaved input pairs (left, right, left, …),
/// to the same bits, handing each output pair to `emit(left, right)`. Once
/// the two run in lockstep their state stays in registers for the rest of
/// the run instead of going through memory for every sample (the outputs
/// could alias it).
template <typename Emit>
inline void step_pairs(MonoResampler& left, MonoResampler& right, const float* pairs, std::size_t count, Emit&& emit) {
  if (left.rate_in == left.rate_out && right.rate_in == right.rate_out) {
    // A speaker at the voice rate: `step` hands every input on as it is.
    for (std::size_t k = 0; k < count; ++k) emit(pairs[2 * k], pairs[2 * k + 1]);
    return;
  }
  std::size_t i = 0;
  auto in_lockstep = [&] {
    return left.rate_in == right.rate_in && left.rate_out == right.rate_out && left.phase == right.phase &&
           left.started == right.started && left.started && left.rate_in != left.rate_out;
  };
  for (; i < count && !in_lockstep(); ++i) {
    float out_left[MonoResampler::k_max_outputs];
    float out_right[MonoResampler::k_max_outputs];
    const std::size_t n = step_pair(left, right, pairs[2 * i], pairs[2 * i + 1], out_left, out_right);
    for (std::size_t k = 0; k < n; ++k) emit(out_left[k], out_right[k]);
  }
  if (i == count) return;
  using Lanes = float __attribute__((vector_size(16)));
  const Lanes alpha = {left.alpha, right.alpha, 0.0F, 0.0F};
  Lanes smoothed = {left.smoothed, right.smoothed, 0.0F, 0.0F};
  Lanes h0 = {left.history[0], right.history[0], 0.0F, 0.0F};
  Lanes h1 = {left.history[1], right.history[1], 0.0F, 0.0F};
  Lanes h2 = {left.history[2], right.history[2], 0.0F, 0.0F};
  Lanes h3 = {left.history[3], right.history[3], 0.0F, 0.0F};
  std::uint64_t phase = left.phase;
  const std::uint64_t rate_in = left.rate_in;
  const std::uint64_t rate_out = left.rate_out;
  const float rate_out_f = detail::as_float(rate_out);
  for (; i < count; ++i) {
    const Lanes x = {pairs[2 * i], pairs[2 * i + 1], 0.0F, 0.0F};
    smoothed = smoothed + alpha * (x - smoothed);
    h0 = h1;
    h1 = h2;
    h2 = h3;
    h3 = smoothed;
    const Lanes a = 1.5F * (h1 - h2) + 0.5F * (h3 - h0);
    const Lanes b = h0 - 2.5F * h1 + 2.0F * h2 - 0.5F * h3;
    const Lanes c = 0.5F * (h2 - h0);
    std::size_t n = 0;
    while (phase <= rate_out) {
      if (n < MonoResampler::k_max_outputs) {
        const float t = detail::as_float(phase) / rate_out_f;
        const Lanes y = ((a * t + b) * t + c) * t + h1;
        emit(std::clamp(y[0], -1.0F, 1.0F), std::clamp(y[1], -1.0F, 1.0F));
        ++n;
      }
      phase += rate_in;
    }
    phase -= rate_out;
  }
  left.smoothed = smoothed[0];
  right.smoothed = smoothed[1];
  left.history = {h0[0], h1[0], h2[0], h3[0]};
  right.history = {h0[1], h1[1], h2[1], h3[1]};
  left.phase = phase;
  right.phase = phase;
}


}  // namespace veska::media::session
