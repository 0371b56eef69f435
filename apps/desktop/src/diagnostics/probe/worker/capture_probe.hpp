#pragma once

// The window capture check: the probe window, found by its title and
// proven to be this program's, captured for three seconds; frames are
// counted and measured, never kept.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_sources.hpp"

namespace veska::desktop::diagnostics::probe {

struct CaptureProbeReport {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t frames = 0;
  /// The latest frame's size.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cancelled = false;
};

using CaptureProbeResult = std::expected<CaptureProbeReport, std::string>;

/// A frame stream the check has started: it delivers to the options' sink
/// on a thread of its own until stopped.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  /// Whether the stream ended by itself.
  [[nodiscard]] virtual bool finished() const = 0;
  /// Ends the stream; no frame reaches the sink after it returns.
  [[nodiscard]] virtual std::expected<void, std::string> stop() = 0;
};

using StartCapture =
    std::function<std::expected<std::unique_ptr<RunningCapture>, std::string>(screen_capture::CaptureOptions)>;

/// The system's capture engine.
[[nodiscard]] std::expected<std::unique_ptr<RunningCapture>, std::string> start_system_capture(
    screen_capture::CaptureOptions options);

/// Captures the window titled `title` for up to three seconds, refusing one
/// that another process than `own_process` shows. The frames come from
/// `start`; the wait for them is bounded whether or not any come.
[[nodiscard]] CaptureProbeResult probe_own_window_capture(const screen_capture::CaptureSources& sources,
                                                          std::string_view title, std::uint32_t own_process,
                                                          const std::shared_ptr<CaptureCounters>& counters,
                                                          const std::atomic<bool>& cancel,
                                                          const StartCapture& start = start_system_capture);

/// The report from the counters once the capture has stopped, or why none.
[[nodiscard]] CaptureProbeResult finish_capture_probe(const CaptureCounters& counters,
                                                      std::chrono::steady_clock::time_point start, bool cancelled);

/// The check's outcome: its summary and "capture" record, or its failure.
[[nodiscard]] ProbeOutcome capture_outcome(const CaptureProbeResult& result);

}  // namespace veska::desktop::diagnostics::probe
