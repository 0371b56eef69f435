#pragma once

// The data that comes with the build: the two raw-deflate weights containers,
// the start template of the running means and the weights digests. Empty
// (and the template interpolated) unless the build is configured with
// VESKA_DPDFNET_DATA.

#include <cstdint>
#include <span>

namespace veska::noise_suppression {

[[nodiscard]] std::span<const std::uint8_t> embedded_dpdfnet2_stream();
[[nodiscard]] std::span<const std::uint8_t> embedded_dpdfnet8_stream();
/// The 577 template floats (little-endian bytes), or empty.
[[nodiscard]] std::span<const std::uint8_t> embedded_state_template();
/// 64 hex digits and a NUL, or null.
[[nodiscard]] const char* embedded_digest(int tier);

}  // namespace veska::noise_suppression
