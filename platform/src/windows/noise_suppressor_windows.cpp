// The Windows build's suppressor for a voice session: without DPDFNet there
// is no tier to load or time, so every session runs the bypass (the
// microphone through the same 2,400-sample delay line), and the settings
// page reads the bypass as the recommended and the running tier.

#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform {

NoiseSuppressor NoiseSuppressor::create() {
  NoiseSuppressionStatus& status = noise_suppression_status();
  status.recommended_tier.store(static_cast<std::uint8_t>(SuppressionTier::Bypass), std::memory_order_relaxed);
  return NoiseSuppressor(nullptr, nullptr, SuppressionTier::Bypass, status.mode.load(std::memory_order_relaxed),
                         steady_monotonic_clock());
}

}  // namespace veska::platform
