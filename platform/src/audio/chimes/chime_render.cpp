// The chimes' synthesis: a few plucked, bell-like notes (a gliding
// fundamental with a slow and a fast decay, its second harmonic and one
// extra partial), four damped comb filters for a small stereo reverb, a
// release fade, and a normalisation to the kind's peak. Everything runs in
// doubles; each sample becomes a float once, before the normalisation.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "veska/platform/audio/chimes.hpp"

namespace veska::platform::audio {
namespace {

struct Note {
  double frequency;
  std::uint32_t onset_ms;
  double weight;
};

struct Timbre {
  double reverb_time;
  double wet;
  double stereo_width;
  double release;
  double attack;
  double decay_fast;
  double decay_slow;
  double slow_share;
  double second_harmonic;
  double partial_ratio;
  double partial_level;
  double glide_hz;
};

constexpr Timbre k_bell{1.16, 0.3, 0.075, 0.18, 0.005, 0.055, 0.42, 0.71, 0.1, 1.48, 0.13, -4.0};
constexpr Timbre k_voice{1.22, 0.54, 0.78, 0.05, 0.007, 0.068, 0.156, 0.23, 0.68, 3.0, 0.11, 13.0};
constexpr Timbre k_screen{0.94, 0.27, 0.37, 0.08, 0.011, 0.055, 0.14, 0.25, 0.37, 2.52, 0.12, -11.0};
constexpr Timbre k_microphone{0.58, 0.42, 0.78, 0.05, 0.006, 0.046, 0.09, 0.21, 0.51, 1.51, 0.18, -8.0};
constexpr Timbre k_sound{0.8, 0.42, 0.78, 0.07, 0.006, 0.046, 0.11, 0.26, 0.51, 1.51, 0.18, -8.0};
constexpr Timbre k_ring{1.16, 0.3, 0.075, 0.18, 0.009, 0.075, 0.19, 0.54, 0.08, 1.49, 0.17, -5.0};

struct Spec {
  std::uint16_t duration_ms;
  float peak_level;
  const Timbre* timbre;
  std::array<Note, 7> notes;
  std::size_t note_count;
};

constexpr std::array<Spec, k_chime_kinds> k_specs{{
    {1310, 0.235F, &k_bell, {{{369.99, 0, 0.84}, {466.16, 88, 0.32}}}, 2},
    {1360, 0.265F, &k_bell, {{{415.3, 0, 0.73}, {554.37, 105, 0.4}}}, 2},
    {650, 0.247F, &k_voice, {{{233.08, 0, 0.9}, {293.66, 96, 0.76}}}, 2},
    {560, 0.24F, &k_voice, {{{311.13, 0, 0.86}, {246.94, 104, 0.68}}}, 2},
    {755, 0.268F, &k_screen,
     {{{196.0, 0, 0.64}, {233.08, 72, 0.83}, {277.18, 150, 0.69}, {349.23, 228, 0.65}, {415.3, 319, 0.51}}}, 5},
    {610, 0.246F, &k_screen,
     {{{392.0, 38, 0.025}, {311.13, 141, 0.4}, {261.63, 207, 0.61}, {207.65, 290, 0.68}, {155.56, 373, 0.77}}}, 5},
    {375, 0.228F, &k_microphone, {{{369.99, 0, 0.55}, {277.18, 102, 0.85}}}, 2},
    {395, 0.234F, &k_microphone, {{{293.66, 0, 0.55}, {440.0, 82, 0.78}, {369.99, 151, 0.33}}}, 3},
    {565, 0.243F, &k_sound, {{{329.63, 0, 0.47}, {277.18, 76, 0.66}, {233.08, 151, 0.82}, {174.61, 226, 0.42}}}, 4},
    {605, 0.247F, &k_sound, {{{196.0, 0, 0.41}, {277.18, 83, 0.64}, {329.63, 145, 0.77}, {440.0, 217, 0.73}}}, 4},
    {1680, 0.27F, &k_ring,
     {{{311.13, 0, 0.74},
       {415.3, 182, 0.52},
       {369.99, 324, 0.62},
       {466.16, 481, 0.55},
       {349.23, 632, 0.78},
       {415.3, 788, 0.66},
       {311.13, 909, 0.48}}},
     7},
    {1190, 0.184F, &k_bell, {{{311.13, 0, 0.65}, {415.3, 72, 0.22}}}, 2},
}};

constexpr double k_glide_time = 0.018;

/// The nearest count, halves away from zero; a negative value is 0.
std::size_t nearest(double x) { return x <= 0 ? 0 : static_cast<std::size_t>(std::floor(x + 0.5)); }

/// Past this the glide's exp(-u / 0.018) is below half an ulp of 1, so
/// 1 - exp(...) is exactly 1.
constexpr double k_glide_settled = 40 * k_glide_time;

/// One struck note at local time `u` seconds, given its glide's
/// exp(-u / 0.018) and its three decays exp(-u / decay_fast),
/// exp(-u / decay_slow) and exp(-1.55 u / decay_fast).
double note_sample(const Timbre& t, double frequency, double u, double e_g, double e_f, double e_s, double e_h) {
  const double glide = u >= k_glide_settled ? 1.0 : 1 - e_g;
  const double p = 2 * std::numbers::pi * (frequency * u + t.glide_hz * k_glide_time * glide);
  // After the attack cos(pi) is exactly -1 and the envelope exactly 1.
  const double ramp = u / t.attack;
  const double a = ramp >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * ramp);
  return a * (std::sin(p) * (t.slow_share * e_s + (1 - t.slow_share) * e_f) + t.second_harmonic * std::sin(2 * p) * e_h +
              t.partial_level * std::sin(t.partial_ratio * p) * (0.4 * e_f + 0.6 * e_s));
}

/// Adds one note to the dry signal. The decays step from frame to frame
/// by their one-frame factor and are taken afresh from exp every
/// `k_decay_anchor` frames, which keeps them within a few ulps of exp's.
void add_note(std::vector<double>& dry, const Timbre& t, const Note& note, double rate) {
  constexpr std::size_t k_decay_anchor = 64;
  const double onset = note.onset_ms / 1000.0;
  const double step_f = std::exp(-1 / (rate * t.decay_fast));
  const double step_s = std::exp(-1 / (rate * t.decay_slow));
  const double step_h = std::exp(-1.55 / (rate * t.decay_fast));
  const double step_g = std::exp(-1 / (rate * k_glide_time));
  double e_g = 0;
  double e_f = 0;
  double e_s = 0;
  double e_h = 0;
  std::size_t since_anchor = k_decay_anchor;
  for (std::size_t n = 0; n < dry.size(); ++n) {
    const double u = static_cast<double>(n) / rate - onset;
    // A note is silent up to and including its onset.
    if (u <= 0) continue;
    if (since_anchor == k_decay_anchor) {
      e_f = std::exp(-u / t.decay_fast);
      e_s = std::exp(-u / t.decay_slow);
      e_h = std::exp(-1.55 * u / t.decay_fast);
      e_g = u >= k_glide_settled ? 0.0 : std::exp(-u / k_glide_time);
      since_anchor = 0;
    } else {
      e_g *= step_g;
      e_f *= step_f;
      e_s *= step_s;
      e_h *= step_h;
    }
    ++since_anchor;
    dry[n] += note.weight * note_sample(t, note.frequency, u, e_g, e_f, e_s, e_h);
  }
}

struct Comb {
  std::vector<double> ring;
  std::size_t position = 0;
  double lowpass = 0;
  double feedback = 0;
};

}  // namespace

float chime_peak_level(ChimeKind kind) { return k_specs[static_cast<std::size_t>(kind) % k_chime_kinds].peak_level; }

std::chrono::milliseconds chime_duration(ChimeKind kind) {
  return std::chrono::milliseconds(k_specs[static_cast<std::size_t>(kind) % k_chime_kinds].duration_ms);
}

std::vector<float> render_chime(ChimeKind kind, std::uint32_t sample_rate, std::uint8_t volume) {
  const Spec& spec = k_specs[static_cast<std::size_t>(kind) % k_chime_kinds];
  const Timbre& timbre = *spec.timbre;
  const double rate = sample_rate;
  const std::size_t frames = static_cast<std::size_t>(std::uint64_t{sample_rate} * spec.duration_ms / 1000);

  std::vector<double> dry(frames, 0.0);
  for (std::size_t i = 0; i < spec.note_count; ++i) add_note(dry, timbre, spec.notes[i], rate);

  const std::size_t pre_delay = nearest(rate * 0.0012);
  const double damping = std::exp(-11938.052083641214 / rate);
  const double k = 1 - damping;
  constexpr std::array<double, 4> k_delays{0.023, 0.037, 0.053, 0.071};
  std::array<Comb, 4> combs;
  for (std::size_t i = 0; i < combs.size(); ++i) {
    combs[i].ring.assign(std::max<std::size_t>(1, nearest(rate * k_delays[i])), 0.0);
    combs[i].feedback = std::pow(10.0, -3 * k_delays[i] / timbre.reverb_time);
  }

  std::vector<float> out(2 * frames);
  const double release = rate * timbre.release;
  for (std::size_t n = 0; n < frames; ++n) {
    const double x = dry[n];
    const double x_d = n >= pre_delay ? dry[n - pre_delay] : 0.0;
    std::array<double, 4> y{};
    for (std::size_t i = 0; i < combs.size(); ++i) {
      Comb& comb = combs[i];
      y[i] = comb.ring[comb.position];
      comb.lowpass += (y[i] - comb.lowpass) * k;
      comb.ring[comb.position] = comb.feedback * comb.lowpass + x;
      if (++comb.position == comb.ring.size()) comb.position = 0;
    }
    const double mid = (y[0] + y[1] + y[2] + y[3]) * timbre.wet * 0.25 + x;
    const double side = ((y[0] - y[1] + y[2] - y[3]) * timbre.wet * 0.25 + (x - x_d) * 0.5) * timbre.stereo_width;
    const double left_frames = static_cast<double>(frames - 1 - n);
    const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(left_frames / release, 1.0));
    out[2 * n] = static_cast<float>((mid + side) * fade);
    out[2 * n + 1] = static_cast<float>((mid - side) * fade);
  }

  float peak = 0;
  for (const float v : out) {
    if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
  }
  if (peak > 0) {
    const float level = spec.peak_level / peak;
    const float gain = static_cast<float>(std::min<std::uint8_t>(volume, 100)) / 100.0F;
    for (float& v : out) v = v * level * gain;
  }
  return out;
}

}  // namespace veska::platform::audio
