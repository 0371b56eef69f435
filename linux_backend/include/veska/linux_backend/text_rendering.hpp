#pragma once

/// How the Linux renderer corrects grayscale glyph coverage: the gamma row
/// for a system gamma of 1.8 (already divided by 4) times its factors
/// (65536/65025 × 4, 256/255 × 4, 65536/65025 × 4, 256/255 × 4), grayscale
/// enhanced contrast 1.0, enhanced contrast 0.5, and RGB subpixel order
/// (never BGR). Glyph masks are raw coverage; the renderer applies these.

#include <array>

namespace veska::linux_backend {

struct TextRenderingParams {
  std::array<float, 4> gamma_ratios;
  float grayscale_enhanced_contrast;
  float enhanced_contrast;
  bool bgr_pixel_geometry;
};

inline constexpr float k_text_gamma = 1.8f;
inline constexpr TextRenderingParams k_text_rendering = {
    {0.036725f * 65536.0f / 65025.0f * 4, -0.222775f * 256.0f / 255.0f * 4, 0.366100f * 65536.0f / 65025.0f * 4,
     -0.080850f * 256.0f / 255.0f * 4},
    1.0f,
    0.5f,
    false,
};

}  // namespace veska::linux_backend
