#pragma once

// The pixel work of glyph rasterisation that needs no DirectWrite: moving
// ClearType's three channels into four-byte pixels, a coverage mask as a
// black silhouette, fitting a colour picture to a glyph's bounds (Lanczos3),
// and straight alpha from the GPU's premultiplied pixels. Portable, so it is
// tested natively too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veska::windows_backend {

/// The largest side of a glyph bitmap: nothing larger is allocated.
inline constexpr std::int32_t k_max_glyph_side = 8192;

/// Moves `pixels` packed R, G, B triples at the front of `bytes` (which
/// holds 4 × `pixels`) to R, G, B, 0, last pixel first.
void spread_rgb_to_rgbx(std::vector<std::uint8_t>& bytes, std::size_t pixels);

/// Each coverage byte a as the straight-alpha BGRA pixel (0, 0, 0, a).
[[nodiscard]] std::vector<std::uint8_t> silhouette(const std::vector<std::uint8_t>& coverage);

struct BgraImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

/// `picture` at width × height: unchanged when it already is, transparent
/// when it is empty (or its pixels are short), else resampled with Lanczos3,
/// vertical pass first.
[[nodiscard]] std::vector<std::uint8_t> fit_picture(const BgraImage& picture, std::int32_t width,
                                                    std::int32_t height);

/// Premultiplied BGRA to straight alpha, in place: each channel × 255 ÷ A,
/// clamped and truncated; pixels with A = 0 stay as they are.
void unpremultiply(std::vector<std::uint8_t>& bgra);

}  // namespace veska::windows_backend
