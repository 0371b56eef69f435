#pragma once

/// The sender's conversion into I420, by ITU-R BT.601 limited range in
/// integers: Y = ((66 R + 129 G + 25 B) >> 8) + 16 per pixel; per 2 x 2
/// block with R, G, B its rounded means ((sum + 2) >> 2), U = ((-38 R - 74 G +
/// 112 B) >> 8) + 128 and V = ((112 R - 94 G - 18 B) >> 8) + 128 (arithmetic
/// shifts). The portable and the AVX2 paths give the same bytes.
///
/// The receiver's conversion from I420 to RGBA, by the same standard as the
/// formula reads it in doubles: y = 1.1643835 (Y - 16), u = U - 128,
/// v = V - 128; R = y + 1.5960267 v, G = y - 0.39176223 u - 0.81296754 v,
/// B = y + 2.017232 u, each clamped to 0..255 and truncated, alpha 255.

#include <cstdint>
#include <span>
#include <vector>

namespace veska::media::screen {

/// How the sender's conversion runs: both paths give the same bytes.
enum class I420Path : std::uint8_t { Portable, Avx2 };

/// The paths this processor can take, the fastest last.
[[nodiscard]] std::span<const I420Path> available_i420_paths();

/// Where an area of an I420 picture goes: each plane at the area's top left
/// corner, with the luma and chroma strides.
struct I420Area {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  std::uint32_t y_stride = 0;
  std::uint32_t uv_stride = 0;
};

/// The planes of a packed width x height picture (`i420` holds width x
/// height x 3 / 2 bytes) from pixel (x, y) on, both even.
[[nodiscard]] I420Area i420_area(std::span<std::uint8_t> i420, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t x = 0, std::uint32_t y = 0);

/// Captured BGRX rows `row_pitch` bytes apart, width and height even,
/// straight into an area of an I420 picture in one pass, by the fastest path.
void bgrx_to_i420(const std::uint8_t* bgrx, std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height,
                  const I420Area& out);

/// The same by one of the available paths.
void bgrx_to_i420(const std::uint8_t* bgrx, std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height,
                  const I420Area& out, I420Path path);

/// A decoded or captured I420 picture to read.
struct I420Picture {
  const std::uint8_t* planes[3] = {};
  /// Luma and chroma strides in bytes.
  int strides[2] = {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The whole picture into `out` (resized) by the receiver's formula;
/// `scratch` is reused from call to call.
void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& scratch);

}  // namespace veska::media::screen
