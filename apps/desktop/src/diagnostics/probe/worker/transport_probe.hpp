#pragma once

// The local transport check: two media peers inside this process talk over
// UDP on 127.0.0.1, without any outside server.

#include <atomic>
#include <expected>
#include <string>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/media/probe/loopback_probe.hpp"

namespace veska::desktop::diagnostics::probe {

/// Opus frames each peer sends.
inline constexpr std::uint64_t k_transport_frames = 50;

/// The check's outcome from the loopback run's result: its summary and
/// "transport" record, or the run's failure text.
[[nodiscard]] ProbeOutcome transport_outcome(const std::expected<media::probe::LoopbackProbeResult, std::string>& run);

/// Runs the two peers (at most about ten seconds; `cancel` ends it early).
[[nodiscard]] ProbeOutcome run_transport_probe(const std::atomic<bool>& cancel);

}  // namespace veska::desktop::diagnostics::probe
