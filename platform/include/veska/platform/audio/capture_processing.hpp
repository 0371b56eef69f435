#pragma once

/// The capture chain every microphone frame passes before it is encoded:
/// high-pass filter, echo cancellation, noise suppression by the active
/// tier (the tier controller choosing it), noise gate, level control and a
/// soft limiter; it also tells whether the user is speaking. All state is
/// in the session's `NoiseSuppressor`, used by one thread.

#include <cstdint>
#include <optional>
#include <span>

#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform::audio {

inline constexpr std::size_t k_capture_frame = 960;
inline constexpr std::size_t k_capture_half = 480;

/// Processes one 20 ms frame in place as two 10 ms halves. `reference` is
/// the mono mix played to the speakers over the same 20 ms, when there is
/// playback; `backlog` counts the further halves already waiting. The
/// speaking result is left in the suppressor (`speaking()`).
void process_capture_frame(NoiseSuppressor& suppressor, std::span<float, k_capture_frame> frame,
                           std::optional<std::span<const float, k_capture_frame>> reference, bool muted,
                           std::uint32_t backlog);

/// The soft limiter: above 0.72 in magnitude the value bends towards 0.93.
[[nodiscard]] float soft_limit(float y);

}  // namespace veska::platform::audio
