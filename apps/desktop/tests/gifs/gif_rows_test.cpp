// The GIF grid's row packing on the cases that decide where rows end.

#include <gtest/gtest.h>

#include <vector>

#include "veska/desktop/chat_preview/gifs/gif_rows.hpp"

namespace veska::desktop::chat_preview::gifs {
namespace {

// A row's height is its width without the 4 px gaps, divided by the sum of its ratios. Two GIFs of
// 16:9 in 366 px give 362 / 3.556 = 101.8. The last row is not stretched to the full width but
// capped at 106, and earlier rows at 150.
TEST(GifRows, PacksRowsTowardsTheTargetHeight) {
  struct Case {
    const char* what;
    std::vector<float> ratios;
    float width;
    // Each row holds its first index, the index after its last, its top and its height. A top is
    // the previous top plus that row's height and a 4 px gap: 0 + 101.8125 + 4 = 105.8125.
    std::vector<GifRow> rows;
  };
  const float wide = 16.0F / 9.0F;
  const Case cases[] = {
      {"pairs of wide GIFs, the fifth alone and capped",
       {wide, wide, wide, wide, wide},
       366,
       {{0, 2, 0, 101.8125F}, {2, 4, 105.8125F, 101.8125F}, {4, 5, 211.625F, 106}}},
      {"square GIFs in threes, the seventh alone",
       {1, 1, 1, 1, 1, 1, 1},
       366,
       {{0, 3, 0, 358.0F / 3}, {3, 6, 358.0F / 3 + 4, 358.0F / 3}, {6, 7, 2 * (358.0F / 3 + 4), 106}}},
      {"mixed ratios",
       {3.0F, 1.0F, 0.6F, 1.78F, 1.78F, 1.0F},
       366,
       {{0, 2, 0, 90.5F}, {2, 5, 94.5F, 358.0F / 4.16F}, {5, 6, 94.5F + 358.0F / 4.16F + 4, 106}}},
      {"one tall GIF", {0.5F}, 366, {{0, 1, 0, 106}}},
      {"two tall GIFs form the last row", {0.5F, 0.5F}, 366, {{0, 2, 0, 106}}},
      {"three tall GIFs form the last row", {0.5F, 0.5F, 0.5F}, 366, {{0, 3, 0, 106}}},
      {"no room for a gap", {0.001F, 0.001F, 0.001F}, 3, {{0, 1, 0, 150}, {1, 2, 154, 150}, {2, 3, 308, 106}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<GifRow> rows = pack_gif_rows(c.ratios, c.width);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first, c.rows[i].first);
      EXPECT_EQ(rows[i].end, c.rows[i].end);
      // Tops add up rounded heights, so floats are compared with a small tolerance.
      EXPECT_NEAR(rows[i].top, c.rows[i].top, 0.01F);
      EXPECT_NEAR(rows[i].height, c.rows[i].height, 0.01F);
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::gifs
