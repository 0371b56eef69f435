#pragma once

/// quirn's text system on Windows: DirectWrite registers the added fonts in
/// memory, matches descriptions against them and the system's fonts, shapes
/// lines through a text layout drawn into our own text renderer, and
/// rasterises glyphs through glyph-run analyses. ICU gives the line breaks,
/// as on Linux.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::windows_backend {

class DirectWriteTextSystem final : public quirn::PlatformTextSystem {
 public:
  /// The shared factory, its in-memory loader, the system collection and an
  /// empty custom one; "Error creating DirectWriteTextSystem: " + the cause.
  [[nodiscard]] static std::expected<std::shared_ptr<DirectWriteTextSystem>, quirn::Error> create();
  ~DirectWriteTextSystem() override;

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
  quirn::TextRenderingMode recommended_rendering_mode() override;
  std::vector<std::size_t> line_break_opportunities(std::string_view text) override;

  struct State;
  State& state() { return *m_state; }

 private:
  explicit DirectWriteTextSystem(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

/// The fonts built into the Windows program, in order: the "Golos Text"
/// faces (TrueType) and "Veska Emoji", all borrowed from the program's data.
[[nodiscard]] std::vector<quirn::FontData> builtin_fonts();

}  // namespace veska::windows_backend
