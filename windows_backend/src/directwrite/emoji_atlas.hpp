#pragma once

// The colour emoji sheets: every colour glyph of the built-in emoji face has
// a 72 × 72 cell drawn for a 61.875-pixel em, on WebP sheets of 16 × 16 cells
// made at build time from that face. Each sheet is decoded once, on the first
// use of one of its emoji, and kept. Portable, so it is tested natively too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "directwrite/glyph_pixels.hpp"

namespace veska::windows_backend {

inline constexpr std::int32_t k_emoji_cell_side = 72;
/// The em, in pixels, a cell is drawn for.
inline constexpr double k_emoji_cell_em = 61.875;
inline constexpr std::size_t k_emoji_sheet_columns = 16;
inline constexpr std::size_t k_emoji_cells_per_sheet = 256;
inline constexpr std::size_t k_emoji_sheet_count = 16;
inline constexpr std::string_view k_emoji_sheet_undecodable = "Could not decode the bundled Noto emoji atlas";

struct EmojiCell {
  std::size_t sheet = 0;
  /// The cell's top-left pixel on its sheet.
  std::int32_t x = 0;
  std::int32_t y = 0;
};

/// The glyph's cell by the glyph-to-cell table (entry 0: none, c: cell c − 1).
[[nodiscard]] std::optional<EmojiCell> emoji_cell(std::span<const std::uint16_t> table, std::uint32_t glyph);

/// The cell's pixels at width × height: copied at the cell's own size, else
/// resampled (Lanczos3); transparent when the cell lies outside the sheet.
[[nodiscard]] std::vector<std::uint8_t> emoji_cell_pixels(const BgraImage& sheet, EmojiCell cell, std::int32_t width,
                                                          std::int32_t height);

/// Decodes one sheet's WebP bytes (within the decoder's 512 MiB budget) into
/// `slot`; a sheet that does not decode leaves the slot empty.
void load_emoji_atlas_sheet(std::span<const std::uint8_t> webp, std::optional<BgraImage>& slot);

/// The decoded sheets, each decoded at most once however many threads ask.
class EmojiSheets {
 public:
  using Source = std::function<std::span<const std::uint8_t>(std::size_t)>;
  explicit EmojiSheets(Source source) : m_source(std::move(source)) {}
  /// The sheet, or null when it does not decode; an index past the sheets
  /// is a programming error.
  [[nodiscard]] const BgraImage* sheet(std::size_t index);

 private:
  Source m_source;
  std::array<std::once_flag, k_emoji_sheet_count> m_once;
  std::array<std::optional<BgraImage>, k_emoji_sheet_count> m_sheets;
};

// The program's own table and sheets, generated at build time (Windows).
[[nodiscard]] std::span<const std::uint16_t> builtin_emoji_cells();
/// A sheet's WebP bytes; empty past the last sheet.
[[nodiscard]] std::span<const std::uint8_t> builtin_emoji_sheet(std::size_t index);

}  // namespace veska::windows_backend
