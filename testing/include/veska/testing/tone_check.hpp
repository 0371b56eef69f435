#pragma once

/// Test support: whether a recording carries one tone, by its spectrum. The
/// call tests hear the far side's microphone through a sink and ask three
/// things of the last second: that its strongest frequency is the expected
/// one within a few hertz, that most of its energy lies near that tone (not
/// noise or another tone beside it), and that it is loud enough to be more
/// than a leak. Silence is the other question: a root mean square below a
/// floor.
///
///   const auto heard = veska::testing::check_tone(last_second, 440);
///   EXPECT_TRUE(heard.passed) << heard.describe();

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace veska::testing {

inline constexpr double k_tone_rate = 48000.0;

/// What was found, and whether it passes.
struct ToneCheck {
  double frequency = 0;  ///< the strongest frequency above 20 Hz
  double share = 0;      ///< the part of the energy within `near_hz` of the expected tone
  double rms = 0;
  bool passed = false;
  [[nodiscard]] std::string describe() const {
    char text[128];
    std::snprintf(text, sizeof text, "strongest %.1f Hz, %.0f %% of the energy near the tone, rms %.4f", frequency,
                  share * 100, rms);
    return text;
  }
};

struct ToneLimits {
  double tolerance_hz = 5;   ///< the strongest frequency within this of the expected one
  double near_hz = 15;       ///< the band around the expected tone whose energy counts as the tone's
  double min_share = 0.8;    ///< at least this part of the energy in that band
  double min_rms = 0.01;     ///< and at least this loud
};

/// The root mean square of `samples` (0 for none).
[[nodiscard]] inline double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

namespace detail {

// An iterative radix-2 FFT in place; `data.size()` is a power of two.
inline void fft(std::vector<std::complex<double>>& data) {
  const std::size_t n = data.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> w(1);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const auto even = data[start + k];
        const auto odd = data[start + k + length / 2] * w;
        data[start + k] = even + odd;
        data[start + k + length / 2] = even - odd;
        w *= step;
      }
    }
  }
}

}  // namespace detail

/// The spectrum of `samples` (48 kHz, Hann window, zero-padded to a power of
/// two, at most 2^17 samples read) against `expected` Hz.
[[nodiscard]] inline ToneCheck check_tone(std::span<const float> samples, double expected, ToneLimits limits = {}) {
  ToneCheck check;
  check.rms = rms(samples);
  samples = samples.last(std::min<std::size_t>(samples.size(), std::size_t{1} << 17));
  if (samples.size() < 480) return check;
  std::size_t n = 1;
  while (n < samples.size()) n <<= 1;
  std::vector<std::complex<double>> data(n);
  const double last = static_cast<double>(samples.size() - 1);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / last);
    data[i] = samples[i] * window;
  }
  detail::fft(data);
  const double bin_hz = k_tone_rate / static_cast<double>(n);
  double total = 0;
  double in_band = 0;
  double best = 0;
  std::size_t best_bin = 0;
  for (std::size_t k = 1; k < n / 2; ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f < 20) continue;  // what a DC offset's window leaks
    const double energy = std::norm(data[k]);
    total += energy;
    if (std::abs(f - expected) <= limits.near_hz) in_band += energy;
    if (energy > best) {
      best = energy;
      best_bin = k;
    }
  }
  if (total <= 0 || best_bin == 0) return check;
  // The peak between bins, from the parabola through the log magnitudes.
  double offset = 0;
  if (best_bin + 1 < n / 2) {
    const double a = std::log(std::norm(data[best_bin - 1]) + 1e-300);
    const double b = std::log(best + 1e-300);
    const double c = std::log(std::norm(data[best_bin + 1]) + 1e-300);
    const double denominator = a - 2 * b + c;
    if (denominator < 0) offset = std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
  }
  check.frequency = (static_cast<double>(best_bin) + offset) * bin_hz;
  check.share = in_band / total;
  check.passed = std::abs(check.frequency - expected) <= limits.tolerance_hz && check.share >= limits.min_share &&
                 check.rms >= limits.min_rms;
  return check;
}

/// Silence: a root mean square below `floor` over what was given.
[[nodiscard]] inline bool is_silent(std::span<const float> samples, double floor = 0.001) {
  return !samples.empty() && rms(samples) < floor;
}

}  // namespace veska::testing
