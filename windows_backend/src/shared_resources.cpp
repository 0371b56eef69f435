/*
 * Turns a gamma value and contrast settings into the parameters for text rendering. The gamma is
 * rounded to a tenth and limited to the table's range, which picks a row of four ratios; each is
 * then scaled, while the contrasts and pixel order pass through unchanged.
 */
#include "veska/windows_backend/shared_resources.hpp"

#include <cmath>

namespace veska::windows_backend {
namespace {

// For system gamma 1.0 to 2.2 in steps of 0.1, already divided by 4.
constexpr std::array<std::array<float, 4>, 13> k_gamma_ratio_table = {{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.004150f, -0.020175f, 0.055675f, -0.018775f},
    {0.008750f, -0.044000f, 0.108125f, -0.034250f},
    {0.013575f, -0.070525f, 0.157550f, -0.046900f},
    {0.018475f, -0.099075f, 0.204175f, -0.057175f},
    {0.023325f, -0.129025f, 0.248150f, -0.065400f},
    {0.028025f, -0.159875f, 0.289700f, -0.071925f},
    {0.032500f, -0.191225f, 0.328975f, -0.077000f},
    {0.036725f, -0.222775f, 0.366100f, -0.080850f},
    {0.040675f, -0.254250f, 0.401275f, -0.083675f},
    {0.044325f, -0.285500f, 0.434625f, -0.085650f},
    {0.047700f, -0.316300f, 0.466250f, -0.086900f},
    {0.050775f, -0.346600f, 0.496275f, -0.087525f},
}};

// The factor 4 undoes the table's division by 4.
constexpr std::array<float, 4> k_gamma_scale = {65536.0f / 65025.0f * 4.0f, 256.0f / 255.0f * 4.0f,
                                                65536.0f / 65025.0f * 4.0f, 256.0f / 255.0f * 4.0f};

}  // namespace

std::size_t gamma_table_row(float gamma) {
  // Rounding matters: 1.8f times 10 is just under 18, and truncating it would pick row 7 instead
  // of 8.
  const double tenths = std::round(static_cast<double>(gamma) * 10.0);  // half away from zero
  // Not a number and negatives give 0, too large values the largest; then 10..22.
  const double limited = !(tenths > 10.0) ? 10.0 : (tenths > 22.0 ? 22.0 : tenths);
  // The limits keep this within 0 to 12, so it cannot wrap below zero or pass the last row.
  return static_cast<std::size_t>(limited) - 10;
}

TextRenderingParams text_rendering_params_for(float gamma, float grayscale_enhanced_contrast, float enhanced_contrast,
                                              bool bgr_pixel_geometry) {
  TextRenderingParams params;
  const std::array<float, 4>& row = k_gamma_ratio_table[gamma_table_row(gamma)];
  // For gamma 2.2, row 12, the first ratio is 0.050775 × 4 × 65536 / 65025, about 0.2047.
  for (std::size_t i = 0; i < row.size(); ++i) params.gamma_ratios[i] = row[i] * k_gamma_scale[i];
  params.grayscale_enhanced_contrast = grayscale_enhanced_contrast;
  params.enhanced_contrast = enhanced_contrast;
  params.bgr_pixel_geometry = bgr_pixel_geometry;
  return params;
}

}  // namespace veska::windows_backend
