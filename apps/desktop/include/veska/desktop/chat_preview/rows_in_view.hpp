#pragma once

/// Which rows of a long scrolling list are drawn in a frame: those in view
/// and a few beyond each edge; the rest are left to spacers of their height,
/// so the list keeps its length and scroll range without building,
/// laying out and painting rows nobody sees.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace veska::desktop::chat_preview {

/// Lists up to this long draw every row, so each one stays in the tab order
/// and the accessibility tree; a longer list draws only the rows in view.
inline constexpr std::size_t k_whole_list_rows = 64;
/// Rows drawn beyond each edge of the view, so a wheel turn shows drawn rows.
inline constexpr std::size_t k_row_overscan = 4;

/// The rows [first, last) to draw of `count` rows placed `pitch` px apart in
/// a list scrolled `scrolled` px down (negative: the rows start that far
/// below the view's top) and shown through a view `view` px high.
inline std::pair<std::size_t, std::size_t> rows_in_view(std::size_t count, float pitch, float scrolled, float view) {
  if (count == 0 || pitch <= 0 || scrolled + view <= 0) return {0, 0};
  const float top = std::max(0.0F, scrolled);
  const float seen_height = std::max(0.0F, std::min(view, scrolled + view));
  const auto first_seen = static_cast<std::size_t>(top / pitch);
  const auto seen = static_cast<std::size_t>(std::ceil(seen_height / pitch)) + 1;
  const std::size_t first = first_seen > k_row_overscan ? first_seen - k_row_overscan : 0;
  return {std::min(first, count), std::min(first_seen + seen + k_row_overscan, count)};
}

}  // namespace veska::desktop::chat_preview
