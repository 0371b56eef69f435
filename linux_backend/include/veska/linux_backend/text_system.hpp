#pragma once

/// quirn's text system on Linux: FreeType rasterises, HarfBuzz shapes, ICU
/// gives bidi runs and line breaks, fontconfig finds system families and
/// the fallback for characters no chosen font covers.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/text_system.hpp"

namespace veska::linux_backend {

struct LinuxTextSystemOptions {
  /// When set, fontconfig sees only these font files (a private
  /// configuration), so tests and golden dumps do not depend on the
  /// machine's fonts.
  std::optional<std::vector<std::string>> font_files;
};

class LinuxTextSystem final : public quirn::PlatformTextSystem {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<LinuxTextSystem>, quirn::Error> create(
      LinuxTextSystemOptions options = {});
  ~LinuxTextSystem() override;

  std::expected<void, quirn::Error> add_fonts(std::vector<quirn::FontData> fonts) override;
  std::vector<std::string> all_font_names() override;
  std::expected<quirn::FontId, quirn::Error> font_id(const quirn::FontDescription& description) override;
  quirn::FontMetrics font_metrics(quirn::FontId font) override;
  std::expected<quirn::Bounds, quirn::Error> typographic_bounds(quirn::FontId font, std::uint32_t glyph) override;
  std::expected<quirn::Size, quirn::Error> advance(quirn::FontId font, std::uint32_t glyph) override;
  std::optional<std::uint32_t> glyph_for_char(quirn::FontId font, char32_t ch) override;
  std::expected<quirn::RasterBounds, quirn::Error> glyph_raster_bounds(const quirn::GlyphKey& glyph) override;
  std::expected<quirn::AtlasImage, quirn::Error> rasterize_glyph(const quirn::GlyphKey& glyph,
                                                                 quirn::RasterBounds bounds) override;
  quirn::LineLayout layout_line(std::string_view text, float font_size,
                                std::span<const quirn::FontRun> runs) override;
  quirn::TextRenderingMode recommended_rendering_mode() override { return quirn::TextRenderingMode::Grayscale; }
  std::vector<std::size_t> line_break_opportunities(std::string_view text) override;

  struct State;

 private:
  explicit LinuxTextSystem(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

/// The text system of tests and golden dumps: the built-in fonts registered,
/// and a private fontconfig holding DejaVu Sans Mono (which "Consolas"
/// resolves to) plus `extra_files`, nothing else.
[[nodiscard]] std::expected<std::shared_ptr<LinuxTextSystem>, quirn::Error> deterministic_text_system(
    std::vector<std::string> extra_files = {});

/// The text system of the program: the built-in fonts registered over the
/// machine's fontconfig.
[[nodiscard]] std::expected<std::shared_ptr<LinuxTextSystem>, quirn::Error> system_text_system();

}  // namespace veska::linux_backend
