#pragma once

/// The capture chain's own fields and the noise-suppression tier
/// controller's, kept in each session's `NoiseSuppressor` beside its models.
/// Plain data: `process_capture_frame` (capture_processing.hpp) works on it.

#include <array>
#include <cstdint>

namespace veska::platform::audio {

/// The chain's per-session state after the high-pass filter and echo
/// canceller (which the suppressor holds itself).
struct CaptureChainState {
  /// Two state values for each of the high-pass filter's two sections.
  std::array<double, 4> high_pass{};
  /// Halves left during which the canceller's output is used.
  std::uint32_t echo_hold = 0;
  /// The canceller's share of the frame, 0 to 1.
  float echo_mix = 0.0F;
  /// Kept and advanced for every canceller call; the library takes none.
  std::uint64_t canceller_calls = 0;
  float gate_gain = 1.0F;
  std::uint32_t gate_hangover = 0;
  float level_gain = 1.0F;
  /// Consecutive halves without usable speech (saturating).
  std::uint32_t quiet_count = 0;
  /// Set once the chain was reset for the current muted stretch.
  bool muted_reset = false;
  /// The last frame held speech.
  bool speaking = false;
  /// The first half after creation or a reset has been thrown away.
  bool warmed_up = false;
};

enum class TierState : std::uint8_t { Steady, Trial, Fade };
enum class TrialKind : std::uint8_t { Downgrade, Upgrade, Requested };

/// The controller's fields besides those the suppressor already carries
/// (active and requested tier, back-offs, trial wait, grace, last mode, the
/// processing-time ring).
struct TierControllerState {
  TierState state = TierState::Steady;
  float smoothed_load = 0.0F;
  /// The last three clamped loads, oldest first.
  std::array<float, 3> load_history{};
  std::uint32_t overload_streak = 0;
  std::uint32_t last_backlog = 0;
  std::uint32_t growth_streak = 0;
  std::uint32_t halves_since_switch = 0;
  std::uint32_t halves_since_trial = 0;
  std::uint32_t over_budget = 0;
  float excess = 0.0F;
  bool last_change_upgrade = false;

  struct Trial {
    TrialKind kind = TrialKind::Downgrade;
    std::uint8_t candidate = 0;
    std::uint32_t halves = 0;
    std::array<float, 30> loads{};
    std::uint32_t load_count = 0;
  } trial;

  struct Fade {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    std::uint32_t step = 0;
    std::uint32_t steps = 1;
    bool upgrade = false;
    bool requested = false;
    float adopted_load = 0.0F;
  } fade;
};

}  // namespace veska::platform::audio
