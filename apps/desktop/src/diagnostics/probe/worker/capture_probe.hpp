#pragma once

// The window capture check: the probe window, found by its title and
// proven to be this program's, captured for three seconds; frames are
// counted and measured, never kept.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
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

/// Captures the window titled `title` for up to three seconds, refusing one
/// that another process than `own_process` shows.
[[nodiscard]] CaptureProbeResult probe_own_window_capture(const screen_capture::CaptureSources& sources,
                                                          std::string_view title, std::uint32_t own_process,
                                                          const std::shared_ptr<CaptureCounters>& counters,
                                                          const std::atomic<bool>& cancel);

/// The report from the counters once the capture has stopped, or why none.
[[nodiscard]] CaptureProbeResult finish_capture_probe(const CaptureCounters& counters,
                                                      std::chrono::steady_clock::time_point start, bool cancelled);

/// The check's outcome: its summary and "capture" record, or its failure.
[[nodiscard]] ProbeOutcome capture_outcome(const CaptureProbeResult& result);

}  // namespace veska::desktop::diagnostics::probe
