#pragma once

// The vector paths of the receiver's conversion give the formula's bytes
// from fixed point (see the public header for both formulas).

#include <cstdint>
#include <span>
#include <vector>

#include "veska/media/screen/i420.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::screen {

/// `out` holds width x height x 3 / 2 bytes: the Y, U and V planes without
/// padding; width and height are even and `rgba` holds width x height x 4.
/// By the fastest path.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out);

/// The same by one of the available paths.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out, I420Path path);

/// One pixel by the formula, as 0xAABBGGRR.
[[nodiscard]] std::uint32_t exact_pixel(int luma, int cb, int cr);

/// How the receiver's conversion runs: every path gives the same bytes.
enum class RgbaPath : std::uint8_t { Exact, Avx2, Avx512 };

/// The paths this processor can take, the fastest last.
[[nodiscard]] std::span<const RgbaPath> available_rgba_paths();

/// The receiver's conversion by one of the available paths.
void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& scratch,
                  RgbaPath path);

}  // namespace veska::media::screen
