#pragma once

/// The platform text system: the seam through which the framework registers
/// fonts, resolves font descriptions to font ids, reads metrics, shapes one
/// line of text and rasterises glyphs. Each platform layer implements it
/// (FreeType and HarfBuzz on Linux, DirectWrite on Windows);
/// `FixedAdvanceTextSystem` serves the framework's own tests.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

/// An index into the text system's list of selected fonts.
using FontId = std::uint32_t;

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

/// An OpenType feature setting; only the first four bytes of the tag count.
struct FontFeature {
  std::string tag;
  std::uint32_t value = 1;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

/// What a run of text asks for: a family, its feature settings, families to
/// fall back to, a weight on the CSS scale and a style.
struct FontDescription {
  std::string family = "Golos Text";
  std::vector<FontFeature> features;
  std::optional<std::vector<std::string>> fallbacks;
  float weight = 400;
  FontStyle style = FontStyle::Normal;

  friend bool operator==(const FontDescription&, const FontDescription&) = default;
  std::size_t hash() const;
  /// The description's debug form, which the "Failed to select font: " error carries.
  std::string debug_string() const;
};

struct FontDescriptionHash {
  std::size_t operator()(const FontDescription& d) const { return d.hash(); }
};

/// A font's metrics in its design units.
struct FontMetrics {
  std::uint32_t units_per_em = 1000;
  float ascent = 0;
  /// Below the baseline, so negative.
  float descent = 0;
  float line_gap = 0;
  /// Above the baseline when positive.
  float underline_position = 0;
  float underline_thickness = 0;
  float cap_height = 0;
  float x_height = 0;
  Bounds bounding_box;
};

/// A byte length of a line's text and the font it is shaped in.
struct FontRun {
  std::size_t len = 0;
  FontId font_id = 0;
  friend bool operator==(const FontRun&, const FontRun&) = default;
};

/// One shaped glyph: its position from the line's start on the baseline (y
/// downward), the byte index of its cluster's first character, and whether
/// it is drawn from a colour bitmap.
struct ShapedGlyph {
  std::uint32_t id = 0;
  Point position;
  std::size_t index = 0;
  bool is_emoji = false;
};

struct ShapedRun {
  FontId font_id = 0;
  std::vector<ShapedGlyph> glyphs;
};

/// One line shaped without wrapping, runs in visual order.
struct LineLayout {
  float font_size = 0;
  float width = 0;
  float ascent = 0;
  float descent = 0;
  std::vector<ShapedRun> runs;
  std::size_t len = 0;
};

/// Where a glyph's bitmap lies relative to its origin on the baseline, in
/// device pixels, y downward.
struct RasterBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const RasterBounds&, const RasterBounds&) = default;
};

enum class TextRenderingMode : std::uint8_t { Subpixel = 1, Grayscale = 2 };

/// Rasterising a glyph whose raster bounds have no area.
inline constexpr std::string_view k_glyph_bounds_empty = "glyph bounds are empty";

/// Font bytes handed to the text system. Built-in fonts are static data and
/// are borrowed; anything else is owned by the value and kept alive as long
/// as the text system holds it.
class FontData {
 public:
  static FontData borrowed(std::span<const std::uint8_t> bytes) { return FontData(bytes, nullptr); }
  static FontData owned(std::vector<std::uint8_t> bytes) {
    auto keep = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return FontData(std::span<const std::uint8_t>(*keep), keep);
  }
  std::span<const std::uint8_t> bytes() const { return m_bytes; }
  /// The family name the font is registered under when the registration
  /// names one, whatever the file's own name table says.
  const std::optional<std::string>& family() const { return m_family; }
  FontData& named(std::string family) {
    m_family = std::move(family);
    return *this;
  }

 private:
  FontData(std::span<const std::uint8_t> bytes, std::shared_ptr<const std::vector<std::uint8_t>> keep)
      : m_bytes(bytes), m_keep(std::move(keep)) {}
  std::span<const std::uint8_t> m_bytes;
  std::shared_ptr<const std::vector<std::uint8_t>> m_keep;
  std::optional<std::string> m_family;
};

class PlatformTextSystem {
 public:
  virtual ~PlatformTextSystem() = default;

  /// Registers font files; a refused file ends the call with its error.
  [[nodiscard]] virtual std::expected<void, Error> add_fonts(std::vector<FontData> fonts) = 0;
  /// Every family the system can use.
  virtual std::vector<std::string> all_font_names() = 0;
  /// The font for a description, or "Failed to select font: " + its debug form.
  [[nodiscard]] virtual std::expected<FontId, Error> font_id(const FontDescription& description) = 0;
  virtual FontMetrics font_metrics(FontId font) = 0;
  /// A glyph's outline box in design units.
  [[nodiscard]] virtual std::expected<Bounds, Error> typographic_bounds(FontId font, std::uint32_t glyph) = 0;
  /// A glyph's advance in design units, (width, 0).
  [[nodiscard]] virtual std::expected<Size, Error> advance(FontId font, std::uint32_t glyph) = 0;
  virtual std::optional<std::uint32_t> glyph_for_char(FontId font, char32_t ch) = 0;
  [[nodiscard]] virtual std::expected<RasterBounds, Error> glyph_raster_bounds(const GlyphKey& glyph) = 0;
  /// The glyph's pixels for the bounds glyph_raster_bounds gave: grayscale
  /// coverage, or straight-alpha BGRA for emoji-flagged glyphs.
  [[nodiscard]] virtual std::expected<AtlasImage, Error> rasterize_glyph(const GlyphKey& glyph,
                                                                         RasterBounds bounds) = 0;
  /// Shapes one line; never fails (a failure gives an empty layout).
  virtual LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) = 0;
  virtual TextRenderingMode recommended_rendering_mode() = 0;
  /// Byte offsets at which a line may break (a break goes before the
  /// character there), in increasing order; never 0.
  virtual std::vector<std::size_t> line_break_opportunities(std::string_view text) = 0;
};

/// A text system whose glyphs all advance half the font size: the family
/// "Golos Text" and any other name resolve (one font id per weight and
/// style), glyph ids are the code points, glyphs are solid boxes, lines
/// may break after spaces and hyphens, and characters from U+1F000 up are
/// emoji. The framework's own tests use it, so layouts come out in round
/// numbers.
class FixedAdvanceTextSystem : public PlatformTextSystem {
 public:
  std::expected<void, Error> add_fonts(std::vector<FontData> fonts) override;
  std::vector<std::string> all_font_names() override;
  std::expected<FontId, Error> font_id(const FontDescription& description) override;
  FontMetrics font_metrics(FontId font) override;
  std::expected<Bounds, Error> typographic_bounds(FontId font, std::uint32_t glyph) override;
  std::expected<Size, Error> advance(FontId font, std::uint32_t glyph) override;
  std::optional<std::uint32_t> glyph_for_char(FontId font, char32_t ch) override;
  std::expected<RasterBounds, Error> glyph_raster_bounds(const GlyphKey& glyph) override;
  std::expected<AtlasImage, Error> rasterize_glyph(const GlyphKey& glyph, RasterBounds bounds) override;
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) override;
  TextRenderingMode recommended_rendering_mode() override { return TextRenderingMode::Grayscale; }
  std::vector<std::size_t> line_break_opportunities(std::string_view text) override;

  /// Test seam: families that font_id refuses, for the tests of the error path.
  void refuse_family(std::string family) { m_refused.push_back(std::move(family)); }

 private:
  std::vector<FontDescription> m_fonts;
  std::vector<std::string> m_refused;
};

}  // namespace veska::quirn
