#pragma once

/// Text for the element layer: the text-system seam (shaping one line of
/// text, rasterising glyphs), line wrapping, and a fake system with fixed
/// advances that serves layout and tests until the platform text systems
/// land.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

struct ShapedGlyph {
  std::uint32_t glyph_id = 0;
  /// Pen position from the line's start, in logical pixels.
  float x = 0;
  /// Byte offset of the glyph's cluster in the line's text.
  std::uint32_t index = 0;
};

/// One line of text shaped without wrapping.
struct ShapedLine {
  std::uint32_t font_id = 0;
  float font_size = 0;
  float width = 0;
  std::vector<ShapedGlyph> glyphs;
};

class TextSystem {
 public:
  virtual ~TextSystem() = default;
  virtual ShapedLine shape_line(std::string_view text, const TextStyle& style) = 0;
  /// The glyph's coverage bitmap (or colour bitmap for emoji), in device pixels.
  virtual std::expected<std::optional<AtlasImage>, AtlasError> rasterize_glyph(const GlyphKey& key) = 0;
  /// The glyph's bitmap offset from the pen position on the baseline, and the
  /// baseline's distance below a line's top, in logical pixels.
  virtual Point glyph_offset(const GlyphKey& key) = 0;
  virtual float ascent(const TextStyle& style) = 0;
};

/// Each character advances half the font size; glyphs are solid boxes.
class FakeTextSystem : public TextSystem {
 public:
  ShapedLine shape_line(std::string_view text, const TextStyle& style) override;
  std::expected<std::optional<AtlasImage>, AtlasError> rasterize_glyph(const GlyphKey& key) override;
  Point glyph_offset(const GlyphKey& key) override;
  float ascent(const TextStyle& style) override;
};

/// Where a shaped line breaks into rows at `width`: the byte offsets at which
/// the second and later rows start. Breaks fall after spaces; a word wider
/// than the width gets a row of its own.
std::vector<std::uint32_t> wrap_line(std::string_view text, const ShapedLine& line, float width);

}  // namespace veska::quirn
