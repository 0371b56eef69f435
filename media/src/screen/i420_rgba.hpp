#pragma once

// The sender's frame from RGBA to I420 by ITU-R BT.601 limited range in
// integers: Y = ((66 R + 129 G + 25 B) >> 8) + 16 per pixel; per 2 x 2 block
// with R, G, B its rounded means ((sum + 2) >> 2), U = ((-38 R - 74 G +
// 112 B) >> 8) + 128 and V = ((112 R - 94 G - 18 B) >> 8) + 128 (arithmetic
// shifts); SSE2 and AVX2 give the same bytes.
//
// The receiver's picture from I420 to RGBA by ITU-R BT.601 limited range as
// the formula reads it in doubles: y = 1.1643835 (Y - 16), u = U - 128,
// v = V - 128; R = y + 1.5960267 v, G = y - 0.39176223 u - 0.81296754 v,
// B = y + 2.017232 u, each clamped to 0..255 and truncated, alpha 255.
// With AVX2 or AVX-512 the same results come from fixed point.

#include <cstdint>
#include <span>
#include <vector>

#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::screen {

struct I420Picture {
  const std::uint8_t* planes[3] = {};
  /// Luma and chroma strides in bytes.
  int strides[2] = {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// How the sender's conversion runs: both paths give the same bytes.
enum class I420Path : std::uint8_t { Portable, Avx2 };

/// The paths this processor can take, the fastest last.
[[nodiscard]] std::span<const I420Path> available_i420_paths();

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

/// The whole picture into `out` (resized) by the fastest path; `scratch` is
/// reused from call to call.
void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& scratch);

/// The same by one of the available paths.
void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& scratch,
                  RgbaPath path);

}  // namespace veska::media::screen
