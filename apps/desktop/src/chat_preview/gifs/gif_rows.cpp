#include "veska/desktop/chat_preview/gifs/gif_rows.hpp"

#include <algorithm>

namespace veska::desktop::chat_preview::gifs {

std::vector<GifRow> pack_gif_rows(std::span<const float> ratios, float width) {
  std::vector<GifRow> rows;
  const std::size_t n = ratios.size();
  rows.reserve(n / 2 + 1);
  float top = 0;
  std::size_t i = 0;
  while (i < n) {
    // The height of a row of the k GIFs from i.
    float sum = 0;
    const auto height_of = [&](std::size_t k) {
      sum += ratios[i + k - 1];
      return (width - k_gif_row_gap * static_cast<float>(k - 1)) / sum;
    };
    std::size_t count = 1;
    float height = height_of(1);
    while (count < 4 && i + count < n) {
      // Without room for another gap, or low enough already, the row ends.
      if (height <= k_gif_row_target || width - k_gif_row_gap * static_cast<float>(count) <= 0) break;
      const float next = height_of(count + 1);
      if (k_gif_row_target - next > height - k_gif_row_target) break;
      ++count;
      height = next;
    }
    const bool last = i + count == n;
    const float stored = std::min(height, last ? k_gif_row_target : k_gif_row_cap);
    rows.push_back(GifRow{.first = i, .end = i + count, .top = top, .height = stored});
    top += stored + k_gif_row_gap;
    i += count;
  }
  return rows;
}

}  // namespace veska::desktop::chat_preview::gifs
