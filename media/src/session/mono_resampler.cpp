/*
 * Converts a mono stream between sample rates one input sample at a time, smoothing with a
 * one-pole low-pass and interpolating over the last four smoothed samples. The alpha functions
 * give the smoothing factor for make, and step carries phase and history from call to call, so
 * each stream needs its own resampler.
 */
#include "veska/media/session/mono_resampler.hpp"

#include <algorithm>

namespace veska::media::session {
namespace {

constexpr float k_two_pi_corner = 2.6389377F;  // 2π × 0.42
constexpr std::uint32_t k_voice_rate = 48000;

float one_pole(float w) { return w / (1.0F + w); }



/// The Catmull-Rom value between p1 and p2 at t.
float catmull_rom(const std::array<float, 4>& p, float t) {
  const float a = 1.5F * (p[1] - p[2]) + 0.5F * (p[3] - p[0]);
  const float b = p[0] - 2.5F * p[1] + 2.0F * p[2] - 0.5F * p[3];
  const float c = 0.5F * (p[2] - p[0]);
  return ((a * t + b) * t + c) * t + p[1];
}

}  // namespace

float antialias_alpha(std::uint32_t device_rate) {
  // At 48 kHz or below nothing is smoothed; a 96 kHz device gives w = 1.32 and an alpha of 0.57.
  if (device_rate <= k_voice_rate) return 1.0F;
  const float w = (static_cast<float>(k_voice_rate) / static_cast<float>(device_rate)) * k_two_pi_corner;
  return one_pole(w);
}

float playback_alpha(std::uint32_t device_rate) {
  if (device_rate >= k_voice_rate) return 1.0F;
  const float w = (static_cast<float>(device_rate) / static_cast<float>(k_voice_rate)) * k_two_pi_corner;
  return one_pole(w);
}

MonoResampler MonoResampler::make(std::uint32_t rate_in, std::uint32_t rate_out, float alpha) {
  MonoResampler resampler;
  resampler.rate_in = rate_in;
  resampler.rate_out = rate_out;
  resampler.alpha = alpha;
  return resampler;
}

std::size_t MonoResampler::step(float x, float* out) {
  if (rate_in == rate_out) {
    out[0] = x;
    return 1;
  }
  if (!started) {
    started = true;
    smoothed = x;
    history.fill(x);
    phase = rate_in;
    out[0] = x;
    return 1;
  }
  smoothed = smoothed + alpha * (x - smoothed);
  history = {history[1], history[2], history[3], smoothed};
  std::size_t count = 0;
  // phase / rate_out is the position between history[1] and history[2]. From 24000 to 48000 phase
  // runs through 24000 and 48000, giving t = 0.5 and 1, and leaves the loop at 72000; the
  // subtraction below carries 24000 over.
  while (phase <= rate_out) {
    // The rate bounds of the streams keep this within eight; a resampler
    // made for wilder rates still never writes past its eight places.
    if (count < k_max_outputs) {
      const float t = detail::as_float(phase) / detail::as_float(rate_out);
      out[count++] = std::clamp(catmull_rom(history, t), -1.0F, 1.0F);
    }
    phase += rate_in;
  }
  phase -= rate_out;
  return count;
}

}  // namespace veska::media::session
