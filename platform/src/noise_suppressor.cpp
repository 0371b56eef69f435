// The suppressor itself, its statistics and its clock: what every build has.

#include "veska/platform/noise_suppressor.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veska::platform {

// One instance for the whole process, created on first use; C++ makes that first call thread-safe.
NoiseSuppressionStatus& noise_suppression_status() {
  static NoiseSuppressionStatus status;
  return status;
}

// ---- statistics and recommendation ----

ModelBenchmarkStats ModelBenchmarkStats::from_samples(std::span<const float> samples) {
  std::vector<float> kept;
  kept.reserve(samples.size());
  for (const float v : samples) {
    // Drops NaN, infinities and negative times. NaN in particular would break the ordering that
    // std::sort needs.
    if (std::isfinite(v) && !(v < 0.0f)) kept.push_back(v);
  }
  if (kept.empty()) return {};
  std::sort(kept.begin(), kept.end());
  float sum = -0.0f;
  for (const float v : kept) sum += v;
  const std::size_t n = kept.size();
  const float m = static_cast<float>(n - 1);
  auto at = [&](float q) {
    const float product = m * q;
    // Nearest rank, with halves rounded up. For 90 samples m is 89: p50 is at 44.5 and takes index
    // 45, p95 at 84.55 takes 85, p99 at 88.11 takes 88.
    const long index = std::lround(product);
    return kept[static_cast<std::size_t>(std::clamp<long>(index, 0, static_cast<long>(n - 1)))];
  };
  ModelBenchmarkStats s;
  s.mean_ms = sum / static_cast<float>(n);
  s.p50_ms = at(0.5f);
  s.p95_ms = at(0.95f);
  s.p99_ms = at(0.99f);
  s.max_ms = kept.back();
  return s;
}

// Tries the heavier demand first: tier 8 wins if its mean, p95 and p99 all stay within their
// limits, and tier 2 is considered only after it fails. With a tier 8 mean of 5.0 ms and tier 2
// figures of 3, 4 and 5 ms, the answer is tier 2. A mean of zero fails too, so a tier without real
// timings is not recommended.
SuppressionTier recommend_tier(const ModelBenchmarkStats& t8, const ModelBenchmarkStats& t2) {
  // Comparisons with NaN are false, so a NaN figure fails its tier.
  if (t8.mean_ms <= 4.5f && t8.p95_ms <= 5.5f && t8.p99_ms <= 7.0f && t8.mean_ms > 0.0f) {
    return SuppressionTier::DpdfNet8Hr;
  }
  if (t2.mean_ms <= 5.5f && t2.p95_ms <= 6.5f && t2.p99_ms <= 8.0f && t2.mean_ms > 0.0f) {
    return SuppressionTier::DpdfNet2Hr;
  }
  return SuppressionTier::Bypass;
}

// ---- timing ----

namespace {

// A steady clock does not jump when the system time is changed, which would spoil the measured
// durations.
class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace

std::unique_ptr<MonotonicClock> steady_monotonic_clock() { return std::make_unique<SteadyClock>(); }

// Whole seconds and the remainder are converted apart, because a float holds about seven digits
// and a large nanosecond count would lose its small part. 2,500,000 ns gives 2.5; an end at or
// before the start gives 0.
float elapsed_ms(std::chrono::nanoseconds start, std::chrono::nanoseconds end) {
  if (end <= start) return 0.0f;
  const auto d = end - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = (d - seconds).count();
  return ((static_cast<float>(nanos) / 1e9f) + static_cast<float>(seconds.count())) * 1000.0f;
}

// ---- suppressor ----

NoiseSuppressor::NoiseSuppressor(std::unique_ptr<SuppressionModel> tier8, std::unique_ptr<SuppressionModel> tier2,
                                 SuppressionTier recommended, std::uint8_t mode, std::unique_ptr<MonotonicClock> clock)
    : m_echo_canceller(audio::new_echo_canceller()), m_clock(std::move(clock)) {
  m_slots[0] = std::move(tier8);
  m_slots[1] = std::move(tier2);
  const auto r = static_cast<std::uint8_t>(recommended);
  // The recommendation may come from another instance or a stored report, so it is checked against
  // the tiers present here. Tier 8 recommended but absent falls to tier 2 if that is loaded; tier
  // 2 recommended but absent goes straight to the bypass, even with tier 8 loaded.
  if (r == 0 && m_slots[0]) {
    m_automatic_tier = 0;
  } else if (!m_slots[1] || r == 2) {
    m_automatic_tier = 2;
  } else {
    m_automatic_tier = 1;
  }
  // Modes: 1 asks for tier 8, 2 for tier 2, 3 turns suppression off; anything else is automatic.
  std::uint8_t chosen = m_automatic_tier;
  if (mode == 1) chosen = 0;
  if (mode == 2) chosen = 1;
  if (mode == 3) chosen = 2;
  m_active_slot = chosen;
  m_requested_slot = chosen;
  // chosen can be 0, 1 or 2, so the table needs an entry for the bypass as well.
  m_current_retry_interval = m_retry_interval[chosen];
  m_last_mode = mode;
  // The status names the tier that runs: a mode asking for an absent tier
  // gets the bypass (see process), and the settings page must say so.
  const std::uint8_t running = chosen < 2 && m_slots[chosen] ? chosen : std::uint8_t{2};
  noise_suppression_status().active_tier.store(running, std::memory_order_relaxed);
}

// Runs one frame through the given tier and returns its gain with the load as a share of 10 ms:
// 2.5 ms gives 0.25. An absent tier or any number from 2 up takes the bypass, which reports no
// load.
NoiseSuppressor::Result NoiseSuppressor::process(std::uint8_t tier, std::span<const float, kHop> input,
                                                 std::span<float, kHop> output) {
  if (tier < 2 && m_slots[tier]) {
    const auto start = m_clock->now();
    const float gain = m_slots[tier]->process_frame(input, output);
    const auto end = m_clock->now();
    return {gain, elapsed_ms(start, end) / 10.0f};
  }
  // The bypass plays the frame that push_delay_line prepared, not `input`, so its output is kDelay
  // samples late.
  std::copy(m_delayed_frame.begin(), m_delayed_frame.end(), output.begin());
  float sum = 0.0f;
  for (const float x : m_delayed_frame) sum += x * x;
  // The 480 is a literal, so it has to agree with kHop for this to be the true RMS. The level then
  // stands in for a model's gain: 0.85 from 0.015 upwards, otherwise 0.
  const float rms = std::sqrt(sum / 480.0f);
  return {rms >= 0.015f ? 0.85f : 0.0f, 0.0f};
}

// A ring of kDelay samples. Each slot is read before it is overwritten, so what comes out went in
// exactly kDelay samples earlier; after a reset the first kDelay samples out are silence.
void NoiseSuppressor::push_delay_line(std::span<const float, kHop> input) {
  for (int i = 0; i < kHop; ++i) {
    m_delayed_frame[static_cast<std::size_t>(i)] = m_delay_line[m_delay_position];
    m_delay_line[m_delay_position] = input[static_cast<std::size_t>(i)];
    m_delay_position = m_delay_position + 1 == kDelay ? 0 : m_delay_position + 1;
  }
}

void NoiseSuppressor::reset() {
  m_chain.high_pass.fill(0.0);
  // Frees the old canceller before the factory builds its successor, so the two do not exist side
  // by side.
  m_echo_canceller.reset();
  m_echo_canceller = m_echo_factory();
  m_chain.canceller_calls = 0;
  m_chain.echo_hold = 0;
  m_chain.echo_mix = 0.0f;
  for (auto& slot : m_slots) {
    if (slot) slot->reset();
  }
  // The controller returns to steady with its streaks and grace restarted;
  // the tiers, back-offs, smoothed load and timings survive.
  audio::TierControllerState& t = m_tiers;
  t.state = audio::TierState::Steady;
  t.load_history.fill(0.0f);
  t.overload_streak = 0;
  t.last_backlog = 0;
  t.growth_streak = 0;
  t.halves_since_switch = 0;
  t.halves_since_trial = 0;
  t.over_budget = 0;
  t.excess = 0.0f;
  m_countdown = 100;
  // Ring and prepared frame are cleared together; otherwise the bypass would still play sound from
  // before the reset.
  m_delay_line.fill(0.0f);
  m_delay_position = 0;
  m_delayed_frame.fill(0.0f);
  m_chain.gate_gain = 1.0f;
  m_chain.level_gain = 1.0f;
  m_chain.gate_hangover = 0;
  m_chain.quiet_count = 0;
  m_chain.warmed_up = false;
  m_chain.muted_reset = false;
  m_chain.speaking = false;
}

// Replaces the canceller at once and keeps the factory, so that reset builds the same kind again.
// The factory is called right here and must not be null.
void NoiseSuppressor::use_echo_canceller_factory(std::unique_ptr<audio::EchoCanceller> (*factory)()) {
  m_echo_factory = factory;
  m_echo_canceller = factory();
}

}  // namespace veska::platform
