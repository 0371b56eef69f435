// The capture chain and its noise-suppression tier controller. Each step of
// a half is one function, in the order the chain runs them.

#include "veska/platform/audio/capture_processing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace veska::platform::audio {

namespace {

// The ramps below divide by a literal 480, so they reach their end value on the last sample only
// while a half is 480 samples.
constexpr std::size_t k_half = k_capture_half;
using Half = std::span<float, k_half>;
using ConstHalf = std::span<const float, k_half>;

constexpr std::uint8_t k_pass_through = 2;  // the last tier index
constexpr std::uint32_t k_never = std::numeric_limits<std::uint32_t>::max();

float rms(const float* x, std::size_t n) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<float>(n));
}

std::uint32_t saturating_increment(std::uint32_t v) { return v == k_never ? v : v + 1; }

/// A fourth-order Butterworth high-pass at 110 Hz: two second-order
/// sections in transposed direct form II, in double precision.
void high_pass(std::array<double, 4>& state, Half half) {
  // The suffix a or b names the section, with two state values each. Both numerators are
  // symmetric, so b0 serves for the third coefficient too.
  constexpr double b0a = 0.98682103, b1a = -1.973642061, a1a = -1.973539758, a2a = 0.973744363;
  constexpr double b0b = 0.994468591, b1b = -1.988937183, a1b = -1.988834087, a2b = 0.989040278;
  for (float& sample : half) {
    // The filter is recursive: one NaN let into the state would stay there and spoil the following
    // samples.
    const double x = std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
    const double y1 = b0a * x + state[0];
    state[0] = b1a * x - a1a * y1 + state[1];
    state[1] = b0a * x - a2a * y1;
    const double y2 = b0b * y1 + state[2];
    state[2] = b1b * y1 - a1b * y2 + state[3];
    state[3] = b0b * y1 - a2b * y2;
    sample = static_cast<float>(y2);
  }
}

}  // namespace

// Leaves samples up to 0.72 as they are and bends louder ones towards 0.93, with no step or kink
// at the threshold. An input of 1.0 gives 0.72 + 0.21 * tanh(0.28 / 0.21), about 0.903.
float soft_limit(float y) {
  const float magnitude = std::fabs(y);
  // Written as a negation so that NaN is returned as it is; post_process turns it into zero.
  if (!(magnitude > 0.72F)) return y;
  const float bent = 0.72F + 0.21F * std::tanh((magnitude - 0.72F) / 0.21F);
  return std::copysign(bent, y);
}

/// The steps of the chain and of the tier controller, with access to the
/// suppressor's fields.
class CaptureProcessor {
 public:
  static void frame(NoiseSuppressor& s, std::span<float, k_capture_frame> frame, const float* reference, bool muted,
                    std::uint32_t backlog) {
    CaptureChainState& chain = s.m_chain;
    if (muted) {
      // The chain starts afresh once at the start of every muted stretch.
      if (!chain.muted_reset) {
        s.reset();
        chain.muted_reset = true;
      }
      chain.speaking = false;
      std::fill(frame.begin(), frame.end(), 0.0F);
      return;
    }
    chain.muted_reset = false;
    bool speaking = false;
    for (std::size_t h = 0; h < 2; ++h) {
      const Half half(frame.data() + h * k_half, k_half);
      const float* reference_half = reference != nullptr ? reference + h * k_half : nullptr;
      // process_half stands on the left, since || would otherwise skip the second half once the
      // first held speech.
      speaking = process_half(s, half, reference_half, backlog) || speaking;
    }
    chain.speaking = speaking;
  }

 private:
  struct RunResult {
    float ratio = 0.0F;
    /// The active (or fading-from) tier's load.
    float load = 0.0F;
    /// The trial candidate's load.
    float candidate_load = 0.0F;
  };

  /// Returns whether the half held speech.
  static bool process_half(NoiseSuppressor& s, Half half, const float* reference, std::uint32_t backlog) {
    CaptureChainState& chain = s.m_chain;
    high_pass(chain.high_pass, half);
    // A far end below an rms of 0.005, about -46 dBFS, is too quiet to prove that echo is being
    // removed.
    const bool far_active = reference != nullptr && rms(reference, k_half) >= 0.005F;
    cancel_echo(s, half, reference, far_active);

    // The tiers write into half, so they read from a copy; during a trial or fade both tiers must
    // see the same input.
    std::array<float, k_half> input{};
    std::copy(half.begin(), half.end(), input.begin());
    // Checked before the tiers run, so a new mode acts on this half already. The controller comes
    // after them, because it judges the loads just measured; what it decides shapes the next half.
    check_mode(s);
    s.push_delay_line(ConstHalf(input.data(), k_half));
    const RunResult run = run_tiers(s, ConstHalf(input.data(), k_half), half);
    update_controller(s, run, backlog);

    if (!chain.warmed_up) {
      chain.warmed_up = true;
      std::fill(half.begin(), half.end(), 0.0F);
      return false;
    }
    return post_process(s, half, run.ratio);
  }

  // ---- echo cancellation ----

  static void cancel_echo(NoiseSuppressor& s, Half half, const float* reference, bool far_active) {
    EchoCanceller* canceller = s.m_echo_canceller.get();
    if (canceller == nullptr) return;
    CaptureChainState& chain = s.m_chain;
    std::array<float, k_half> render{};
    if (reference != nullptr) std::copy(reference, reference + k_half, render.begin());
    ++chain.canceller_calls;
    if (!canceller->analyze_render(std::span<const float, k_half>(render))) return;
    std::array<float, k_half> cancelled{};
    ++chain.canceller_calls;
    const EchoCaptureResult result =
        canceller->process_capture(std::span<const float, k_half>(half.data(), k_half), std::span<float, k_half>(cancelled));
    const std::optional<double> enhancement = canceller->echo_return_loss_enhancement();
    // The cancelled signal comes into use only after a removal of at least 4 dB with an active far
    // end. The hold then lasts 3000 halves, 30 seconds at ten milliseconds each, and restarts
    // whenever the condition is met again.
    if (enhancement && std::isfinite(*enhancement) && *enhancement >= 4.0 && far_active) chain.echo_hold = 3000;
    if (chain.echo_hold != 0) --chain.echo_hold;
    if (result != EchoCaptureResult::Produced) return;

    // The mix jumps up within one half but falls by 0.1 a half. Going from 1.0 to 0.9, the middle
    // sample at k = 239 gets g = 0.95, so the gain has no step where two halves meet.
    const float target = chain.echo_hold != 0 ? 1.0F : 0.0F;
    const float old_mix = chain.echo_mix;
    float new_mix = old_mix;
    if (target > old_mix) {
      new_mix = 1.0F;
    } else if (old_mix > target) {
      new_mix = std::max(old_mix - 0.1F, 0.0F);
    }
    chain.echo_mix = new_mix;
    if (old_mix == 0.0F && new_mix == 0.0F) return;
    if (old_mix == 1.0F && new_mix == 1.0F) {
      std::copy(cancelled.begin(), cancelled.end(), half.begin());
      return;
    }
    for (std::size_t k = 0; k < k_half; ++k) {
      const float g = std::clamp(old_mix + (new_mix - old_mix) * static_cast<float>(k + 1) / 480.0F, 0.0F, 1.0F);
      half[k] = half[k] * (1.0F - g) + cancelled[k] * g;
    }
  }

  // ---- tier controller ----

  static std::uint8_t kind_of(const NoiseSuppressor& s, std::uint64_t tier) { return s.m_tier_code[tier]; }

  // The active slot stays the old one until fade_rule completes the fade. adopted is the load the
  // new tier starts with in smoothed_load.
  static void start_fade(NoiseSuppressor& s, std::uint8_t to, std::uint32_t steps, bool upgrade, bool requested,
                         float adopted) {
    TierControllerState& t = s.m_tiers;
    t.state = TierState::Fade;
    t.fade = TierControllerState::Fade{static_cast<std::uint8_t>(s.m_active_slot), to, 0, steps, upgrade, requested, adopted};
  }

  // The active tier stays audible while the candidate runs beside it to have its load measured;
  // the budget counts start from zero.
  static void start_trial(NoiseSuppressor& s, TrialKind kind, std::uint8_t candidate) {
    TierControllerState& t = s.m_tiers;
    t.state = TierState::Trial;
    t.trial = TierControllerState::Trial{kind, candidate, 0, {}, 0};
    t.over_budget = 0;
    t.excess = 0.0F;
  }

  // Acts only when the mode has changed. Modes 1, 2 and 3 request slots 0, 1 and 2; other values
  // request the automatic slot. Pass-through is faded to directly, another slot is measured in a
  // trial first, and a request for the slot already active drops a running trial or fade.
  static void check_mode(NoiseSuppressor& s) {
    const std::uint8_t mode = noise_suppression_status().mode.load(std::memory_order_relaxed);
    if (mode == s.m_last_mode) return;
    s.m_last_mode = mode;
    std::uint8_t wanted = s.m_automatic_tier;
    if (mode == 1) wanted = 0;
    if (mode == 2) wanted = 1;
    if (mode == 3) wanted = k_pass_through;
    if (wanted == s.m_requested_slot) return;
    s.m_requested_slot = wanted;
    if (s.m_active_slot == wanted) {
      s.m_tiers.state = TierState::Steady;
    } else if (wanted == k_pass_through) {
      start_fade(s, wanted, 3, false, true, 0.0F);
    } else {
      start_trial(s, TrialKind::Requested, wanted);
    }
  }

  static RunResult run_tiers(NoiseSuppressor& s, ConstHalf input, Half output) {
    TierControllerState& t = s.m_tiers;
    RunResult run;
    std::array<float, k_half> scratch{};
    const std::span<float, k_half> scratch_half(scratch);
    switch (t.state) {
      case TierState::Steady: {
        const auto r = s.process(kind_of(s, s.m_active_slot), input, output);
        run = {r.gain, r.load, 0.0F};
        break;
      }
      case TierState::Trial: {
        const auto r = s.process(kind_of(s, s.m_active_slot), input, output);
        const auto c = s.process(kind_of(s, t.trial.candidate), input, scratch_half);
        run = {r.gain, r.load, c.load};
        break;
      }
      case TierState::Fade: {
        const auto from = s.process(kind_of(s, t.fade.from), input, output);
        const auto to = s.process(kind_of(s, t.fade.to), input, scratch_half);
        const float n = static_cast<float>(std::max<std::uint32_t>(t.fade.steps, 1));
        const float step = static_cast<float>(t.fade.step);
        for (std::size_t k = 0; k < k_half; ++k) {
          // Linear crossfade over n halves: with three steps and step 1, the last sample has g =
          // 1/3 + 1/3 = 2/3, where the next half takes over.
          const float g = std::min(1.0F, step / n + static_cast<float>(k + 1) / (480.0F * n));
          output[k] = output[k] * (1.0F - g) + scratch[k] * g;
        }
        // Weight at the middle of the half, 1/3 + 1/6 = 0.5 in that example. The load reported is
        // the old tier's, since it is still the active one.
        const float w = std::min(1.0F, step / n + 0.5F / n);
        run = {(1.0F - w) * from.gain + w * to.gain, from.load, 0.0F};
        break;
      }
    }
    return run;
  }

  // Doubles in 64 bits so the product cannot wrap before the cap. For tier 1 with an initial
  // interval of up to 2000, 1500 becomes 2000 and not 3000.
  static void double_back_off(NoiseSuppressor& s, std::uint8_t tier) {
    const std::uint32_t cap = tier == 1 ? std::max<std::uint32_t>(s.m_initial_retry_interval[1], 2000) : 30000;
    const std::uint64_t doubled = static_cast<std::uint64_t>(s.m_retry_interval[tier]) * 2;
    s.m_retry_interval[tier] = static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled, cap));
  }

  static void count_switch(std::atomic<std::uint64_t>* own, std::atomic<std::uint64_t>* also = nullptr) {
    NoiseSuppressionStatus& status = noise_suppression_status();
    status.switches.fetch_add(1, std::memory_order_relaxed);
    if (own != nullptr) own->fetch_add(1, std::memory_order_relaxed);
    if (also != nullptr) also->fetch_add(1, std::memory_order_relaxed);
  }

  // Goes straight to pass-through without a trial, since measuring another suppressing tier would
  // add load just when there is too much.
  static void fall_back(NoiseSuppressor& s) {
    start_fade(s, k_pass_through, 2, false, false, 0.0F);
    NoiseSuppressionStatus& status = noise_suppression_status();
    count_switch(&status.downgrades, &status.emergency_downgrades);
  }

  /// Returns true when the decision warrants a timing publication (a fade
  /// started, or an upgrade trial ended without one).
  static bool upgrade_check(NoiseSuppressor& s, std::uint32_t backlog) {
    TierControllerState& t = s.m_tiers;
    // A trial runs two tiers at once, so it waits for room: no backlog, a smoothed load under 0.7
    // and the retry interval passed. The requested slot is the limit an upgrade may not pass.
    if (s.m_active_slot > s.m_requested_slot && t.halves_since_trial >= s.m_current_retry_interval && backlog == 0 &&
        t.smoothed_load < 0.7F) {
      start_trial(s, TrialKind::Upgrade, static_cast<std::uint8_t>(s.m_active_slot - 1));
    }
    return false;
  }

  // n must be at least 1, as n - 1 would wrap. With 30 values the median is index 15 (14.5 rounded
  // up) and the 0.95 point index 28.
  static float value_at(const std::array<float, 30>& sorted, std::uint32_t n, float q) {
    const auto index = static_cast<std::uint32_t>(std::round(static_cast<float>(n - 1) * q));
    return sorted[std::min(index, n - 1)];
  }

  // Judges one half of a trial. Upgrade trials can end early on signs of overload, downgrade
  // trials only on an emergency, and requested trials run their course.
  static bool trial_rules(NoiseSuppressor& s, float candidate_load, float active_load, bool emergency, bool growing,
                          std::uint32_t backlog) {
    TierControllerState& t = s.m_tiers;
    TierControllerState::Trial& trial = t.trial;
    const float c = std::isfinite(candidate_load) ? std::max(candidate_load, 0.0F) : 2.0F;
    const float l = active_load;
    const bool early = trial.kind == TrialKind::Upgrade && trial.halves < 2;
    // Carries over time spent beyond the budget and pays it back in lighter halves. With c = 0.9
    // and l = 0.6 it grows by 0.5 a half; an upgrade trial then projects 0.55, 1.05 and 2.0, as
    // its first two halves weigh c by half in e, and the third passes the limit of 1.2.
    t.excess = std::max(t.excess + c + l - 1.0F, 0.0F);
    const float e = early ? 0.5F * c + l - 1.0F : c + l - 1.0F;
    const float projection = t.excess + std::max(e, 0.0F);
    if (!early && trial.load_count < trial.loads.size()) trial.loads[trial.load_count++] = c;

    if (trial.kind == TrialKind::Upgrade) {
      if (!early) t.over_budget = c >= 1.0F ? t.over_budget + 1 : 0;
      if (backlog >= 2 || emergency || growing || t.over_budget >= 2 || projection >= 1.2F) {
        // The interval must be doubled before end_trial_without_fade copies it, and the fall-back
        // has to follow, because ending the trial sets the state to Steady.
        if (t.over_budget >= 2) double_back_off(s, trial.candidate);
        end_trial_without_fade(s, trial.candidate);
        if (emergency) fall_back(s);
        return true;
      }
    } else if (trial.kind == TrialKind::Downgrade && emergency) {
      fall_back(s);
      return true;
    }

    ++trial.halves;
    std::array<float, 30> sorted = trial.loads;
    std::sort(sorted.begin(), sorted.begin() + trial.load_count);
    const std::uint32_t n = trial.load_count;
    const float median = n == 0 ? 0.0F : value_at(sorted, n, 0.5F);
    const bool p95_passes = n == 0 || value_at(sorted, n, 0.95F) <= 0.8F;
    NoiseSuppressionStatus& status = noise_suppression_status();
    switch (trial.kind) {
      case TrialKind::Requested:
        if (trial.halves < 5) return false;
        start_fade(s, trial.candidate, 3, trial.candidate < s.m_active_slot, true, median);
        count_switch(nullptr);
        return true;
      case TrialKind::Upgrade:
        // The first two halves were not recorded, so at 32 halves the 30 places for loads are just
        // full.
        if (trial.halves < 32) return false;
        if (median < 0.7F && p95_passes) {
          start_fade(s, trial.candidate, 5, true, false, median);
          count_switch(&status.upgrades);
        } else {
          double_back_off(s, trial.candidate);
          end_trial_without_fade(s, trial.candidate);
        }
        return true;
      case TrialKind::Downgrade:
        if (trial.halves < 5) return false;
        start_fade(s, trial.candidate, 3, false, false, median);
        count_switch(&status.downgrades);
        return true;
    }
    return false;
  }

  static void end_trial_without_fade(NoiseSuppressor& s, std::uint8_t candidate) {
    TierControllerState& t = s.m_tiers;
    s.m_current_retry_interval = s.m_retry_interval[candidate];
    t.halves_since_trial = 0;
    t.over_budget = 0;
    t.growth_streak = 0;
    t.state = TierState::Steady;
  }

  // Runs after each faded half, so three steps play as step 0, 1 and 2 before the switch. The end
  // of a fade asks for no timing publication by itself.
  static bool fade_rule(NoiseSuppressor& s) {
    TierControllerState& t = s.m_tiers;
    ++t.fade.step;
    if (t.fade.step < t.fade.steps) return false;
    if (t.last_change_upgrade && !t.fade.upgrade && !t.fade.requested && t.halves_since_switch < 6000) {
      double_back_off(s, t.fade.from);  // a fall-back soon after an upgrade: wait longer before that tier again
    }
    s.m_active_slot = t.fade.to;
    t.smoothed_load = t.fade.adopted_load;
    t.overload_streak = 0;
    t.growth_streak = 0;
    t.halves_since_switch = 0;
    t.halves_since_trial = 0;
    t.last_change_upgrade = t.fade.upgrade;
    // A slot at or below the requested one wants no upgrade. This also keeps slot 0 from indexing
    // below the array.
    s.m_current_retry_interval = s.m_active_slot <= s.m_requested_slot ? k_never : s.m_retry_interval[s.m_active_slot - 1];
    t.state = TierState::Steady;
    return false;
  }

  static void update_controller(NoiseSuppressor& s, const RunResult& run, std::uint32_t backlog) {
    TierControllerState& t = s.m_tiers;
    // Measurement.
    t.halves_since_switch = saturating_increment(t.halves_since_switch);
    t.halves_since_trial = saturating_increment(t.halves_since_trial);
    // Ten milliseconds a half make this five minutes on the requested tier, after which the
    // back-offs are forgotten. An upgrade that has lasted 6000 halves, one minute, clears only its
    // own tier's.
    if (s.m_active_slot == s.m_requested_slot && t.halves_since_switch >= 30000) {
      s.m_retry_interval = s.m_initial_retry_interval;
    } else if (t.halves_since_switch == 6000 && t.last_change_upgrade) {
      s.m_retry_interval[s.m_active_slot] = s.m_initial_retry_interval[s.m_active_slot];
    }
    const float load = std::isfinite(run.load) ? std::clamp(run.load, 0.0F, 4.0F) : 2.0F;
    t.load_history = {t.load_history[1], t.load_history[2], load};
    // Moves by a fiftieth of the gap: from 0.5, a load of 1.0 gives 0.51. The cap at 2.0 limits
    // what a single spike can do.
    t.smoothed_load += (std::min(load, 2.0F) - t.smoothed_load) / 50.0F;
    const float mean3 = (t.load_history[0] + t.load_history[1] + t.load_history[2]) / 3.0F;
    if (backlog != 0 && backlog >= t.last_backlog) {
      t.growth_streak = saturating_increment(t.growth_streak);
    } else {
      t.growth_streak = 0;
    }
    const bool growing = t.growth_streak >= 3;
    t.last_backlog = backlog;
    const bool in_grace = s.m_countdown != 0;
    if (s.m_countdown != 0) --s.m_countdown;
    const bool all_heavy = std::all_of(t.load_history.begin(), t.load_history.end(), [](float v) { return v >= 1.5F; });
    // Outside grace, four waiting halves or three loads of 1.5 are enough. A growing backlog also
    // needs a mean load of 0.95, and within grace more than four waiting halves.
    const bool emergency = (!in_grace && (backlog >= 4 || all_heavy)) || (growing && !(in_grace && backlog <= 4) && mean3 >= 0.95F);

    // Decision.
    bool publish = false;
    const bool at_pass_through = s.m_active_slot == k_pass_through;
    switch (t.state) {
      case TierState::Steady:
        if (at_pass_through) {
          publish = upgrade_check(s, backlog);
          break;
        }
        if (emergency) {
          fall_back(s);
          publish = true;
          break;
        }
        {
          const auto next = static_cast<std::uint8_t>(s.m_active_slot + 1);
          const float threshold = next == k_pass_through ? 0.88F : 0.78F;
          // The overload must last 50 halves in a row; one half at or below the threshold starts
          // the count again.
          if ((in_grace && backlog <= 4) || t.smoothed_load <= threshold) {
            t.overload_streak = 0;
            publish = upgrade_check(s, backlog);
          } else if (++t.overload_streak < 50) {
            publish = upgrade_check(s, backlog);
          } else {
            t.overload_streak = 0;
            if (next == k_pass_through) {
              start_fade(s, next, 3, false, false, 0.0F);
              count_switch(&noise_suppression_status().downgrades);
              publish = true;
            } else {
              start_trial(s, TrialKind::Downgrade, next);
            }
          }
        }
        break;
      case TierState::Trial:
        // From pass-through there is no further tier to fall back to, so an emergency is not
        // passed on.
        publish = trial_rules(s, run.candidate_load, load, at_pass_through ? false : emergency, growing, backlog);
        break;
      case TierState::Fade: publish = fade_rule(s) || publish; break;
    }
    if (t.state == TierState::Fade && t.fade.step == 0) publish = true;
    publish_statistics(s, run.load, publish);
  }

  static void publish_statistics(NoiseSuppressor& s, float unclamped_load, bool timing) {
    TierControllerState& t = s.m_tiers;
    // A load of 1.0 is ten milliseconds of work, hence the factor.
    s.m_timing_history[s.m_timing_position] = unclamped_load * 10.0F;
    s.m_timing_position = (s.m_timing_position + 1) % s.m_timing_history.size();
    s.m_timing_count = std::min<std::uint64_t>(s.m_timing_count + 1, s.m_timing_history.size());
    NoiseSuppressionStatus& status = noise_suppression_status();
    const std::uint64_t frames = status.frames.fetch_add(1, std::memory_order_relaxed) + 1;
    status.active_tier.store(kind_of(s, s.m_active_slot), std::memory_order_relaxed);
    status.load_percent.store(std::clamp(t.smoothed_load * 100.0F, 0.0F, 400.0F), std::memory_order_relaxed);
    if (!timing && frames % 20 != 0) return;
    const ModelBenchmarkStats stats =
        ModelBenchmarkStats::from_samples(std::span<const float>(s.m_timing_history.data(), s.m_timing_count));
    status.mean_ms.store(stats.mean_ms, std::memory_order_relaxed);
    status.p50_ms.store(stats.p50_ms, std::memory_order_relaxed);
    status.p95_ms.store(stats.p95_ms, std::memory_order_relaxed);
    status.p99_ms.store(stats.p99_ms, std::memory_order_relaxed);
    status.max_ms.store(stats.max_ms, std::memory_order_relaxed);
  }

  // ---- post-processing ----

  static bool post_process(NoiseSuppressor& s, Half half, float ratio) {
    CaptureChainState& chain = s.m_chain;
    // Noise gate.
    float gate_target = 1.0F;
    if (s.m_active_slot == k_pass_through) {
      chain.gate_hangover = 0;
    } else if (ratio >= 0.32F && rms(half.data(), k_half) >= 0.0015F) {
      chain.gate_hangover = 18;
    } else {
      const std::uint32_t h = chain.gate_hangover;
      chain.gate_hangover = h == 0 ? 0 : h - 1;
      // Once speech ends, 18 counts down: 17 more halves keep the gate open and the next one
      // starts closing it towards 0.12.
      gate_target = h >= 2 ? 1.0F : 0.12F;
    }
    const float gate_old = chain.gate_gain;
    // Opens fast and closes slowly: 0.12 rises to 0.912 in one half, while 1.0 falls only to
    // 0.824.
    const float gate_new = gate_old + (gate_target - gate_old) * (gate_target > gate_old ? 0.9F : 0.2F);
    if (std::fabs(gate_old - 1.0F) > 0.0001F || std::fabs(gate_new - 1.0F) > 0.0001F) {
      for (std::size_t k = 0; k < k_half; ++k) {
        half[k] *= gate_old + (gate_new - gate_old) * static_cast<float>(k + 1) / 480.0F;
      }
    }
    chain.gate_gain = gate_new;

    // Level control towards -16.5 dBFS of speech.
    const float r = rms(half.data(), k_half);
    const float level_old = chain.level_gain;
    float level_new = level_old;
    if (ratio >= 0.35F && r >= 0.0025F) {
      chain.quiet_count = 0;
      // An rms of 0.05 asks for a gain of about 2.99, and a gain of 1.0 then moves to about 1.12.
      // Reductions use the larger factor, so loud speech is tamed faster than quiet speech is
      // raised.
      const float target = std::clamp(0.1495361328125F / r, 0.35F, 10.0F);
      level_new = level_old + (target - level_old) * (level_old > target ? 0.16F : 0.06F);
    } else {
      chain.quiet_count = saturating_increment(chain.quiet_count);
      // After 31 quiet halves a low gain creeps up towards 1.5; a higher one is left alone.
      if (chain.quiet_count >= 31 && level_old < 1.5F) level_new = std::min(level_old + (1.5F - level_old) * 0.015F, 1.5F);
    }
    chain.level_gain = level_new;

    // Gain ramp, soft limiter, and nothing that is not a number.
    for (std::size_t k = 1; k <= k_half; ++k) {
      const float y = soft_limit(half[k - 1] * (level_old + (level_new - level_old) * static_cast<float>(k) / 480.0F));
      half[k - 1] = std::isfinite(y) ? y : 0.0F;
    }
    // Speech needs both the tier's ratio and enough level after the new gain. The level was
    // measured behind the gate, so a closing gate counts against it.
    return ratio >= 0.35F && r * level_new >= 0.007F;
  }
};

void process_capture_frame(NoiseSuppressor& suppressor, std::span<float, k_capture_frame> frame,
                           std::optional<std::span<const float, k_capture_frame>> reference, bool muted,
                           std::uint32_t backlog) {
  CaptureProcessor::frame(suppressor, frame, reference ? reference->data() : nullptr, muted, backlog);
}

}  // namespace veska::platform::audio
