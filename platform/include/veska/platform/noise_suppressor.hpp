#pragma once

/// Noise suppression of one voice session and the process-wide figures that
/// the audio settings page shows. The suppressor holds both tiers (absent when
/// their weights did not load) and a bypass that passes the microphone through
/// with the same 2,400-sample delay; the first suppressor of a process times
/// the tiers once (or reads the report of an earlier run) to pick one.
///
/// The tiers are DPDFNet models (see dpdfnet_tier.hpp) behind
/// `SuppressionModel`; the Windows build has the same tiers, benchmark and
/// report file.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/platform/audio/capture_state.hpp"
#include "veska/platform/audio/echo_canceller.hpp"

namespace veska::platform {

namespace audio {
class CaptureProcessor;
}

/// One noise-suppression tier as the suppressor and the benchmark drive it.
class SuppressionModel {
 public:
  static constexpr int k_hop = 480;
  virtual ~SuppressionModel() = default;
  /// One 10 ms hop of 48 kHz mono; fills all of `output` and returns the
  /// gain estimate (0..1).
  virtual float process_frame(std::span<const float, k_hop> input, std::span<float, k_hop> output) = 0;
  /// Back to the state right after loading.
  virtual void reset() = 0;
};

/// Tier codes, equal to the suppressor's slot indices.
enum class SuppressionTier : std::uint8_t { DpdfNet8Hr = 0, DpdfNet2Hr = 1, Bypass = 2 };

/// Process-wide status, every field read and written whole with relaxed
/// atomics: the capture processing's counters, the timing of the tier in use,
/// the user's mode (0 automatic, 1 tier 8, 2 tier 2, 3 off) and the tiers.
struct NoiseSuppressionStatus {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> switches{0};
  std::atomic<std::uint64_t> downgrades{0};
  std::atomic<std::uint64_t> upgrades{0};
  std::atomic<std::uint64_t> emergency_downgrades{0};
  std::atomic<float> load_percent{0.0f};
  std::atomic<float> mean_ms{0.0f};
  std::atomic<float> p50_ms{0.0f};
  std::atomic<float> p95_ms{0.0f};
  std::atomic<float> p99_ms{0.0f};
  std::atomic<float> max_ms{0.0f};
  std::atomic<std::uint8_t> mode{0};
  std::atomic<std::uint8_t> active_tier{0};
  std::atomic<std::uint8_t> recommended_tier{0};
};

/// The capture processing's name for the same record (its `active_kind` is `active_tier`).
using NoiseSuppressionStats = NoiseSuppressionStatus;

[[nodiscard]] NoiseSuppressionStatus& noise_suppression_status();

/// Timing of one tier in milliseconds; all 0 without valid samples.
struct ModelBenchmarkStats {
  float mean_ms = 0.0f;
  float p50_ms = 0.0f;
  float p95_ms = 0.0f;
  float p99_ms = 0.0f;
  float max_ms = 0.0f;

  /// Keeps the finite, non-negative values (zeros included), then mean,
  /// nearest-rank percentiles and maximum of the sorted rest.
  [[nodiscard]] static ModelBenchmarkStats from_samples(std::span<const float> samples);
  bool operator==(const ModelBenchmarkStats&) const = default;
};

struct CpuBenchmarkReport {
  std::uint32_t schema_version = 1;
  std::uint64_t logical_cores = 0;
  ModelBenchmarkStats dpdfnet8_hr;
  ModelBenchmarkStats dpdfnet2_hr;
  SuppressionTier recommended_tier = SuppressionTier::Bypass;
  bool operator==(const CpuBenchmarkReport&) const = default;
};

/// Tier 8 within 4.5 / 5.5 / 7.0 ms (mean, p95, p99), else tier 2 within
/// 5.5 / 6.5 / 8.0 ms, else bypass; a zero mean never qualifies.
[[nodiscard]] SuppressionTier recommend_tier(const ModelBenchmarkStats& tier8, const ModelBenchmarkStats& tier2);

/// Pretty-printed JSON (two-space indent, shortest round-trip floats).
[[nodiscard]] std::string write_benchmark_report(const CpuBenchmarkReport& report);
/// Lenient read: any key order, unknown keys skipped, a 5-element array for
/// a tier's figures; every key required once, nothing but white space after.
[[nodiscard]] std::optional<CpuBenchmarkReport> read_benchmark_report(std::string_view text);

/// `dpdfnet-benchmark-v1.json` in the local application data folder
/// (`LOCALAPPDATA`, else the XDG data folder), else in `TEMP`/Veska; none
/// without any of them.
[[nodiscard]] std::optional<std::filesystem::path> benchmark_report_path();

/// Monotonic time of the model calls; tests give their own.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds now() = 0;
};
[[nodiscard]] std::unique_ptr<MonotonicClock> steady_monotonic_clock();
/// ((nanoseconds / 1e9) + seconds) × 1000 in single precision; 0 unless end is later.
[[nodiscard]] float elapsed_ms(std::chrono::nanoseconds start, std::chrono::nanoseconds end);

struct BenchmarkEnvironment {
  MonotonicClock* clock = nullptr;
  std::uint64_t logical_cores = 0;
  std::optional<std::filesystem::path> report_path;
};

/// Reads a matching report, else times the present tiers (each run: reset,
/// 15 untimed and 45 timed hops; order 8, 2, 2, 8), recommends a tier and
/// writes the report atomically. Publishes the figures to the status; the
/// models are left reset. Never fails.
[[nodiscard]] CpuBenchmarkReport run_noise_benchmark(SuppressionModel* tier8, SuppressionModel* tier2,
                                                     const BenchmarkEnvironment& environment);
/// The processors online (at least 1).
[[nodiscard]] std::uint64_t logical_processor_count();

class NoiseSuppressor {
 public:
  static constexpr std::size_t kDelay = 2400;
  static constexpr int kHop = SuppressionModel::k_hop;

  /// Loads both tiers, obtains the process-wide benchmark report (computed by
  /// the first construction of the process, which others wait for) and picks
  /// the tier by the user's mode. Never fails.
  [[nodiscard]] static NoiseSuppressor create();
  /// The same from given parts (tests): the tiers (none for an absent one),
  /// the report's recommendation, the mode and the clock.
  NoiseSuppressor(std::unique_ptr<SuppressionModel> tier8, std::unique_ptr<SuppressionModel> tier2,
                  SuppressionTier recommended, std::uint8_t mode, std::unique_ptr<MonotonicClock> clock);

  struct Result {
    float gain = 0.0f;
    float load = 0.0f;
  };
  /// One 10 ms frame through the slot of `tier`, or the bypass for tier 2, an
  /// unknown code or an empty slot (then the delayed frame is the output).
  Result process(std::uint8_t tier, std::span<const float, kHop> input, std::span<float, kHop> output);
  /// Pushes a frame through the 2,400-sample delay line; the delayed frame
  /// then holds what left the line (the bypass output of this frame).
  void push_delay_line(std::span<const float, kHop> input);
  /// Puts the capture chain back to its start state: high-pass state, a new
  /// echo canceller, the present models, the tier controller's transient
  /// state (tiers, back-offs and timings stay), the delay line, gate and
  /// level, and the warm-up, muted and speaking flags.
  void reset();

  /// The last frame of `process_capture_frame` held speech.
  [[nodiscard]] bool speaking() const { return m_chain.speaking; }
  [[nodiscard]] const audio::CaptureChainState& chain() const { return m_chain; }
  /// Test seams from here to `current_retry_interval`: the tier controller's
  /// and slots' state, which the tests hold the capture chain's switching and
  /// back-offs against; the program only feeds frames.
  [[nodiscard]] const audio::TierControllerState& tiers() const { return m_tiers; }
  [[nodiscard]] std::uint8_t requested_slot() const { return static_cast<std::uint8_t>(m_requested_slot); }
  [[nodiscard]] bool has_echo_canceller() const { return m_echo_canceller != nullptr; }
  /// How echo cancellers are made, now and at every reset (tests give a
  /// scripted one); the default is `audio::new_echo_canceller`.
  void use_echo_canceller_factory(std::unique_ptr<audio::EchoCanceller> (*factory)());

  [[nodiscard]] std::uint8_t active_slot() const { return static_cast<std::uint8_t>(m_active_slot); }
  [[nodiscard]] std::uint8_t automatic_tier() const { return m_automatic_tier; }
  [[nodiscard]] bool has_slot(int slot) const { return m_slots[static_cast<std::size_t>(slot)] != nullptr; }
  [[nodiscard]] std::uint32_t current_retry_interval() const { return m_current_retry_interval; }
  [[nodiscard]] std::uint32_t countdown() const { return m_countdown; }

 private:
  friend class audio::CaptureProcessor;

  std::unique_ptr<audio::EchoCanceller> m_echo_canceller;
  std::unique_ptr<audio::EchoCanceller> (*m_echo_factory)() = &audio::new_echo_canceller;
  audio::CaptureChainState m_chain;
  audio::TierControllerState m_tiers;
  std::array<std::unique_ptr<SuppressionModel>, 2> m_slots;
  std::uint64_t m_slot_count = 3;
  std::uint64_t m_active_slot = 2;
  std::uint64_t m_requested_slot = 2;
  std::array<std::uint32_t, 3> m_retry_interval{2000, 500, 500};
  std::array<std::uint32_t, 3> m_initial_retry_interval{2000, 500, 500};
  std::uint32_t m_current_retry_interval = 0;
  std::uint32_t m_countdown = 100;
  std::array<std::uint8_t, 3> m_tier_code{0, 1, 2};
  std::unique_ptr<MonotonicClock> m_clock;
  std::array<float, kDelay> m_delay_line{};
  std::uint64_t m_delay_position = 0;
  std::array<float, kHop> m_delayed_frame{};
  std::array<float, 100> m_timing_history{};
  std::uint64_t m_timing_count = 0;
  std::uint64_t m_timing_position = 0;
  bool m_follow_mode = true;
  std::uint8_t m_automatic_tier = 2;
  std::uint8_t m_last_mode = 0;
  std::array<float, 5> m_gains{1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
};

}  // namespace veska::platform
