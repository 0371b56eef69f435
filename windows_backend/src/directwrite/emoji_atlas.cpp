/*
 * Turns a glyph number into a picture cut from one of several emoji sheets, each decoded on first
 * use. The table lookup yields a sheet index and a pixel corner, the index selects the decoded
 * sheet, and the corner tells the cutter where to copy before the result is fitted to the
 * requested size.
 */
#include "directwrite/emoji_atlas.hpp"

#include <algorithm>

#include "veska/quirn/fatal.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::windows_backend {

std::optional<EmojiCell> emoji_cell(std::span<const std::uint16_t> table, std::uint32_t glyph) {
  // Table entries are one-based so that zero can mean no emoji: an entry of 1 gives cell 0, the
  // top-left corner of sheet 0.
  if (glyph >= table.size() || table[glyph] == 0) return std::nullopt;
  const std::size_t cell = table[glyph] - 1U;
  const std::size_t on_sheet = cell % k_emoji_cells_per_sheet;
  return EmojiCell{cell / k_emoji_cells_per_sheet,
                   static_cast<std::int32_t>(on_sheet % k_emoji_sheet_columns) * k_emoji_cell_side,
                   static_cast<std::int32_t>(on_sheet / k_emoji_sheet_columns) * k_emoji_cell_side};
}

std::vector<std::uint8_t> emoji_cell_pixels(const BgraImage& sheet, EmojiCell cell, std::int32_t width,
                                            std::int32_t height) {
  const std::size_t out_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // Checking the buffer size as well as the corner keeps the row copies below in bounds; a failure
  // gives fully transparent pixels at the requested size.
  if (cell.x < 0 || cell.y < 0 || cell.x >= sheet.width || cell.y >= sheet.height ||
      sheet.bgra.size() < static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height) * 4) {
    return std::vector<std::uint8_t>(out_bytes, 0);
  }
  BgraImage region;
  // Clips a cell that overhangs the sheet: with 10 pixels left, the region is at most 10 wide.
  region.width = std::min(k_emoji_cell_side, sheet.width - cell.x);
  region.height = std::min(k_emoji_cell_side, sheet.height - cell.y);
  region.bgra.resize(static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height) * 4);
  for (std::int32_t row = 0; row < region.height; ++row) {
    const auto from = sheet.bgra.begin() + (static_cast<std::ptrdiff_t>(cell.y + row) * sheet.width + cell.x) * 4;
    std::copy_n(from, static_cast<std::size_t>(region.width) * 4,
                region.bgra.begin() + static_cast<std::ptrdiff_t>(row) * region.width * 4);
  }
  return fit_picture(region, width, height);
}

void load_emoji_atlas_sheet(std::span<const std::uint8_t> webp, std::optional<BgraImage>& slot) {
  auto decoded = quirn::decode_image(webp, quirn::ImageFormat::Webp);
  // On failure the slot stays empty, which sheet() reports as null.
  if (!decoded || decoded->frames.empty()) return;
  // The decoder gives 8-bit BGRA, the colour sprites' own order.
  slot.emplace(BgraImage{static_cast<std::int32_t>(decoded->width), static_cast<std::int32_t>(decoded->height),
                         std::move(decoded->frames.front().bgra)});
}

const BgraImage* EmojiSheets::sheet(std::size_t index) {
  if (index >= k_emoji_sheet_count) quirn::fatal("an emoji sheet index past the sheets");
  // Concurrent callers wait for one decode, and a sheet that failed to decode is not tried again.
  std::call_once(m_once[index], [&] { load_emoji_atlas_sheet(m_source(index), m_sheets[index]); });
  return m_sheets[index] ? &*m_sheets[index] : nullptr;
}

}  // namespace veska::windows_backend
