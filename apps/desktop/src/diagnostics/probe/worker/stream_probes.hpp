#pragma once

// The audio self-tests: the default microphone for a few seconds, a quiet
// 440 Hz tone on the default output, and the same tone heard back through
// the output's loopback capture. Each opens real streams of the audio host,
// counts what their audio threads deliver into the run's counters, stops and
// drops the streams, and only then judges the counters.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::desktop::diagnostics::probe {

/// What an audio self-test measured.
struct StreamProbeReport {
  /// "input", "output", "system-output" or "system-loopback".
  std::string_view direction;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t callbacks = 0;
  /// Samples over channels.
  std::uint64_t sample_frames = 0;
  std::uint64_t startup_discontinuities = 0;
  std::uint32_t sample_rate = 0;
  float maximum_peak = 0;
  std::uint16_t channels = 0;
  /// Stopped by the user before its time was up.
  bool cancelled = false;
};

using StreamProbeResult = std::expected<StreamProbeReport, std::string>;

/// Returns once `duration` has passed or the flag is raised, checking every 10 ms.
void wait_until_elapsed(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel);

/// The fault text of a stream's counters; empty when it reported no error.
[[nodiscard]] std::string describe_stream_faults(std::string_view direction, const StreamCounters& counters);

/// The report of a stopped stream, or why it fails: its faults, or no block at all.
[[nodiscard]] StreamProbeResult finish_stream_probe(std::string_view direction, std::uint32_t sample_rate,
                                                    std::uint16_t channels, const StreamCounters& counters,
                                                    std::chrono::steady_clock::time_point start,
                                                    const std::atomic<bool>& cancel);

/// The default microphone for `duration` (at most 10 s).
[[nodiscard]] StreamProbeResult probe_microphone(platform::voice::AudioHost& host, std::chrono::nanoseconds duration,
                                                 const std::shared_ptr<StreamCounters>& counters,
                                                 const std::atomic<bool>& cancel);
/// One second of the quiet tone on the default output.
[[nodiscard]] StreamProbeResult probe_quiet_tone(platform::voice::AudioHost& host,
                                                 const std::shared_ptr<StreamCounters>& counters,
                                                 const std::atomic<bool>& cancel);
/// The tone on the default output, heard through its loopback capture.
[[nodiscard]] StreamProbeResult probe_system_sound(platform::voice::AudioHost& host,
                                                   const std::shared_ptr<StreamCounters>& counters,
                                                   const std::atomic<bool>& cancel);

/// An audio self-test's outcome: its summary and record, or its failure.
[[nodiscard]] ProbeOutcome stream_outcome(ProbeKind kind, const StreamProbeResult& result);

}  // namespace veska::desktop::diagnostics::probe
