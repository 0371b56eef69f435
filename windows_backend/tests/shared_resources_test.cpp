// The text rendering constants' gamma row and scaling.

#include "veska/windows_backend/shared_resources.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace veska::windows_backend {
namespace {

TEST(TextRenderingParams, GammaPicksItsRowWithinTheTable) {
  struct Case {
    float gamma;
    std::size_t row;
  };
  // The row is the number of tenths above 1.0, rounded to the nearest and held between 0 and 12:
  // 1.04 gives 0, 1.06 gives 1 and 2.5 stops at 12. NaN has no order to clamp by, so its row, 0,
  // is pinned here.
  const Case cases[] = {
      {0.9f, 0}, {1.0f, 0}, {1.04f, 0}, {1.06f, 1}, {1.14f, 1}, {1.8f, 8}, {2.2f, 12}, {2.5f, 12}, {-3.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 12},
  };
  for (const Case& c : cases) EXPECT_EQ(gamma_table_row(c.gamma), c.row) << c.gamma;
}

TEST(TextRenderingParams, RowIsScaledAndTheRestCopied) {
  const TextRenderingParams params = text_rendering_params_for(1.8f, 1.0f, 0.5f, true);
  // Row 8 of the table, with the two scale factors taking turns along its four entries.
  const float expected[] = {0.036725f * 4.031434f, -0.222775f * 4.0156865f, 0.366100f * 4.031434f,
                            -0.080850f * 4.0156865f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(params.gamma_ratios[i], expected[i], 1e-5f) << i;
  EXPECT_EQ(params.grayscale_enhanced_contrast, 1.0f);
  EXPECT_EQ(params.enhanced_contrast, 0.5f);
  EXPECT_TRUE(params.bgr_pixel_geometry);
  // Gamma 1.0 picks row 0, whose entries are zero and stay so after scaling.
  EXPECT_EQ(text_rendering_params_for(1.0f, 0, 0, false).gamma_ratios, (std::array<float, 4>{}));
}

}  // namespace
}  // namespace veska::windows_backend
