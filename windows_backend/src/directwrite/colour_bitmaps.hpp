#pragma once

// The colour bitmaps a font carries in its CBLC and CBDT tables (the emoji
// font's PNG pictures), read straight from the tables: DirectWrite hands the
// tables out on every system, its own glyph-image calls are missing from
// Wine. Portable and bounds-checked: the tables come from the font file.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veska::windows_backend {

/// One glyph's picture: its strike's pixels per em, where the glyph origin
/// lies from the picture's top-left (x right, y down), its size, and the PNG.
struct ColourBitmap {
  std::uint32_t pixels_per_em = 0;
  double origin_x = 0;
  double origin_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> png;
};

/// The glyph's picture in the strike nearest above `pixels_per_em` (else the
/// largest); none when the glyph has none or the tables are malformed.
[[nodiscard]] std::optional<ColourBitmap> find_colour_bitmap(std::span<const std::uint8_t> cblc,
                                                             std::span<const std::uint8_t> cbdt, std::uint16_t glyph,
                                                             std::uint32_t pixels_per_em, bool with_pixels = true);

/// The glyph's advance in design units from the face's hhea and hmtx tables
/// (a glyph past the long metrics takes the last one's); none when the
/// tables are malformed.
[[nodiscard]] std::optional<std::uint16_t> table_advance(std::span<const std::uint8_t> hhea,
                                                         std::span<const std::uint8_t> hmtx, std::uint16_t glyph);

/// A ligature of the face's glyph composition feature ("ccmp") that begins
/// `glyphs`: the ligature's glyph and how many of `glyphs` it takes (at least
/// two), the first match in the feature's lookup order, as a shaper would
/// pick it. None when no ligature begins them or the table is malformed.
struct GlyphLigature {
  std::uint16_t glyph = 0;
  std::size_t length = 0;
};
[[nodiscard]] std::optional<GlyphLigature> composition_ligature(std::span<const std::uint8_t> gsub,
                                                                std::span<const std::uint16_t> glyphs);

}  // namespace veska::windows_backend
