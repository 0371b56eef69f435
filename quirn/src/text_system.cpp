#include "veska/quirn/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "hash_mix.hpp"
#include "veska/base/text.hpp"

namespace veska::quirn {

namespace {

using detail::mix;

const char* style_name(FontStyle s) {
  switch (s) {
    case FontStyle::Normal: return "Normal";
    case FontStyle::Italic: return "Italic";
    case FontStyle::Oblique: return "Oblique";
  }
  return "Normal";
}

std::string quoted_name(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string format_float(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The fake's metrics, as fractions of the em: ascent, descent, underline.
constexpr float k_ascent = 0.8f;
constexpr float k_descent = 0.2f;
constexpr std::uint32_t k_units_per_em = 1000;

}  // namespace

std::size_t FontDescription::hash() const {
  std::size_t h = std::hash<std::string_view>{}(family);
  for (const FontFeature& f : features) h = mix(mix(h, std::hash<std::string_view>{}(f.tag)), f.value);
  if (fallbacks) {
    h = mix(h, fallbacks->size() + 1);
    for (const std::string& f : *fallbacks) h = mix(h, std::hash<std::string_view>{}(f));
  }
  std::uint32_t bits;
  std::memcpy(&bits, &weight, sizeof bits);
  return mix(mix(h, bits), static_cast<std::size_t>(style));
}

std::string FontDescription::debug_string() const {
  std::string out = "Font { family: " + quoted_name(family) + ", features: FontFeatures([";
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (i) out += ", ";
    out += "(" + quoted_name(features[i].tag) + ", " + std::to_string(features[i].value) + ")";
  }
  out += "]), fallbacks: ";
  if (fallbacks) {
    out += "Some([";
    for (std::size_t i = 0; i < fallbacks->size(); ++i) {
      if (i) out += ", ";
      out += quoted_name((*fallbacks)[i]);
    }
    out += "])";
  } else {
    out += "None";
  }
  out += ", weight: FontWeight(" + format_float(weight) + "), style: " + style_name(style) + " }";
  return out;
}

// --- The fixed-advance fake ---------------------------------------------------

std::expected<void, Error> FixedAdvanceTextSystem::add_fonts(std::vector<FontData>) { return {}; }

std::vector<std::string> FixedAdvanceTextSystem::all_font_names() { return {"Golos Text"}; }

std::expected<FontId, Error> FixedAdvanceTextSystem::font_id(const FontDescription& description) {
  if (std::find(m_refused.begin(), m_refused.end(), description.family) != m_refused.end()) {
    return std::unexpected(Error("Failed to select font: " + description.debug_string()));
  }
  auto it = std::find(m_fonts.begin(), m_fonts.end(), description);
  if (it != m_fonts.end()) return static_cast<FontId>(it - m_fonts.begin());
  m_fonts.push_back(description);
  return static_cast<FontId>(m_fonts.size() - 1);
}

FontMetrics FixedAdvanceTextSystem::font_metrics(FontId) {
  FontMetrics m;
  m.units_per_em = k_units_per_em;
  m.ascent = k_ascent * k_units_per_em;
  m.descent = -k_descent * k_units_per_em;
  m.underline_position = -100;
  m.underline_thickness = 50;
  m.cap_height = 700;
  m.x_height = 500;
  m.bounding_box = {{0, -200}, {500, 1000}};
  return m;
}

std::expected<Bounds, Error> FixedAdvanceTextSystem::typographic_bounds(FontId, std::uint32_t) {
  return Bounds{{0, 0}, {500, 700}};
}

std::expected<Size, Error> FixedAdvanceTextSystem::advance(FontId, std::uint32_t) { return Size{500, 0}; }

std::optional<std::uint32_t> FixedAdvanceTextSystem::glyph_for_char(FontId, char32_t ch) {
  return static_cast<std::uint32_t>(ch);
}

std::expected<RasterBounds, Error> FixedAdvanceTextSystem::glyph_raster_bounds(const GlyphKey& key) {
  if (key.glyph_id == ' ') return RasterBounds{};
  auto w = static_cast<std::int32_t>(std::ceil(key.font_size / 2 * key.scale_factor));
  auto h = static_cast<std::int32_t>(std::ceil(key.font_size * 0.7f * key.scale_factor));
  return RasterBounds{0, -h, w, h};
}

std::expected<AtlasImage, Error> FixedAdvanceTextSystem::rasterize_glyph(const GlyphKey& key, RasterBounds bounds) {
  if (bounds.width <= 0 || bounds.height <= 0) return std::unexpected(Error(std::string(k_glyph_bounds_empty)));
  std::size_t bpp = key.is_emoji ? 4 : 1;
  return AtlasImage{bounds.width, bounds.height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(bounds.width * bounds.height) * bpp, 0xFF)};
}

LineLayout FixedAdvanceTextSystem::layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) {
  LineLayout layout;
  layout.font_size = font_size;
  if (runs.empty()) return layout;
  layout.len = text.size();
  layout.ascent = k_ascent * font_size;
  layout.descent = k_descent * font_size;
  const float advance = font_size / 2;
  float x = 0;
  std::size_t i = 0;
  for (const FontRun& run : runs) {
    std::size_t end = std::min(text.size(), i + run.len);
    ShapedRun* out = nullptr;
    if (!layout.runs.empty() && layout.runs.back().font_id == run.font_id) {
      out = &layout.runs.back();
    } else {
      out = &layout.runs.emplace_back(ShapedRun{run.font_id, {}});
    }
    while (i < end) {
      std::size_t start = i;
      char32_t cp = base::next_code_point(text, i);
      out->glyphs.push_back({static_cast<std::uint32_t>(cp), {x, 0}, start, cp >= 0x1F000});
      x += advance;
    }
  }
  layout.width = x;
  return layout;
}

std::vector<std::size_t> FixedAdvanceTextSystem::line_break_opportunities(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char prev = text[i - 1];
    if ((prev == ' ' || prev == '-') && text[i] != ' ') out.push_back(i);
  }
  return out;
}

}  // namespace veska::quirn
