#pragma once

/// The GIF tab's justified grid: which consecutive GIFs share a row and how
/// high each row is, from the GIFs' aspect ratios and the row width.

#include <cstdint>
#include <span>
#include <vector>

namespace veska::desktop::chat_preview::gifs {

struct GifRow {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  float top = 0;
  float height = 0;
  friend bool operator==(const GifRow&, const GifRow&) = default;
};

inline constexpr float k_gif_row_target = 106;
inline constexpr float k_gif_row_gap = 4;
inline constexpr float k_gif_row_cap = 150;

/// Rows of one to four GIFs, 4 px apart: a row takes the next GIF while it
/// is still taller than 106 px and the next one brings it at least as close
/// to 106 px; rows are capped at 150 px, the last at 106 px. `ratios` is
/// width ÷ height per GIF, `width` at least 1; no ratios give no rows.
[[nodiscard]] std::vector<GifRow> pack_gif_rows(std::span<const float> ratios, float width);

}  // namespace veska::desktop::chat_preview::gifs
