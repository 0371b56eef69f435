#include "veska/quirn/text.hpp"

#include <cmath>

namespace veska::quirn {

namespace {

// The next code point of UTF-8 text; malformed bytes count as one character.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

ShapedLine FakeTextSystem::shape_line(std::string_view text, const TextStyle& style) {
  ShapedLine line;
  line.font_size = style.font_size;
  line.font_id = static_cast<std::uint32_t>(style.font_weight);
  float advance = style.font_size / 2;
  line.glyphs.reserve(text.size());
  std::size_t i = 0;
  float x = 0;
  while (i < text.size()) {
    std::uint32_t start = static_cast<std::uint32_t>(i);
    std::uint32_t cp = next_code_point(text, i);
    line.glyphs.push_back({cp, x, start});
    x += advance;
  }
  line.width = x;
  return line;
}

std::expected<std::optional<AtlasImage>, AtlasError> FakeTextSystem::rasterize_glyph(const GlyphKey& key) {
  if (key.glyph_id == ' ') return std::nullopt;
  auto w = static_cast<std::int32_t>(std::ceil(key.font_size / 2 * key.scale_factor));
  auto h = static_cast<std::int32_t>(std::ceil(key.font_size * 0.7f * key.scale_factor));
  int bpp = bytes_per_pixel(SpriteAtlasKey{key}.kind());
  return AtlasImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * bpp), 0xFF)};
}

Point FakeTextSystem::glyph_offset(const GlyphKey& key) { return {0, -key.font_size * 0.7f}; }

float FakeTextSystem::ascent(const TextStyle& style) { return style.font_size * 0.8f; }

std::vector<std::uint32_t> wrap_line(std::string_view text, const ShapedLine& line, float width) {
  std::vector<std::uint32_t> breaks;
  if (line.width <= width) return breaks;
  float row_start_x = 0;
  // Glyph index after the last space of the row; 0 means none (a row never
  // starts a break at glyph 0).
  std::size_t last_break = 0;
  std::size_t row_first = 0;
  const auto& g = line.glyphs;
  for (std::size_t k = 0; k < g.size(); ++k) {
    bool space = text[g[k].index] == ' ';
    float end = (k + 1 < g.size() ? g[k + 1].x : line.width) - row_start_x;
    if (!space && end > width && k > row_first) {
      std::size_t at = last_break > row_first ? last_break : k;
      breaks.push_back(g[at].index);
      row_start_x = g[at].x;
      row_first = at;
      last_break = 0;
    }
    if (space) last_break = k + 1;
  }
  return breaks;
}

}  // namespace veska::quirn
