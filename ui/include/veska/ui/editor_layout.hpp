#pragma once

/// The geometry of a text input: its text (or placeholder) masked,
/// underlined where composed, formatted, cut into quote, code and plain
/// blocks, shaped and wrapped by the framework's text system and summarised
/// into visual rows. Immutable once built; it answers where the caret is
/// drawn, which offset lies under a point and which rectangles a selection
/// covers. Coordinates are layout coordinates: relative to the text area's
/// top-left before scrolling.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/quirn/geometry.hpp"
#include "veska/quirn/text.hpp"
#include "veska/ui/formatted_text.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

/// Quotes wrap this much narrower on each side; quote and code lines are
/// drawn shifted right by the block shift.
inline constexpr float k_quote_indent = 22.0F;
inline constexpr float k_code_block_indent = 9.0F;
inline constexpr float k_block_shift = 9.0F;
/// A selected line feed shows as this much extra width.
inline constexpr float k_selected_line_feed_width = 6.0F;

struct VisualRow {
  std::size_t line = 0;
  /// Display offsets: the line's first byte, the row's first byte and the byte after its last.
  std::size_t line_start = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  /// Where the row begins within the unwrapped line.
  float x_offset = 0;
  float top = 0;
  friend bool operator==(const VisualRow&, const VisualRow&) = default;
};

/// One selection rectangle: a row top, one line height tall.
struct SelectionRect {
  float x = 0;
  float y = 0;
  float width = 0;
  friend bool operator==(const SelectionRect&, const SelectionRect&) = default;
};

/// Font size and line height of a mode's text.
struct EditorMetrics {
  float font_size = 14;
  float line_height = 20;
};

/// 18 px text on 24 px rows in the code modes, 18 on 20 in `Large`, 13 on
/// 20 in `Message`, 14 on 20 otherwise.
[[nodiscard]] EditorMetrics editor_metrics(TextInputMode mode);

class EditorLayout {
 public:
  /// Builds the layout of `input` at `width` (raised to 1 px). Lines shaped
  /// as in `previous` (the last layout, at any width) take over its cluster
  /// positions, so a keystroke measures only the paragraph it changed.
  [[nodiscard]] static EditorLayout build(const TextInput& input, float width, quirn::WindowTextSystem& text_system,
                                          const EditorLayout* previous = nullptr);

  [[nodiscard]] float x_in_row(const VisualRow& row, std::size_t display_offset) const;
  /// The display offset of a source offset (that of the character holding it).
  [[nodiscard]] std::size_t to_display(std::size_t source) const;
  /// The source offset of a display offset: the nearer of the two source
  /// characters around it, ties to the later.
  [[nodiscard]] std::size_t to_source(std::size_t display_offset) const;
  /// The row of a display offset; at a soft wrap, row end affinity takes the earlier row.
  [[nodiscard]] std::size_t row_for(std::size_t display_offset, bool at_row_start) const;
  /// The caret's top-left for a source offset; at a soft wrap, row end
  /// affinity keeps it at the end of the earlier row.
  [[nodiscard]] quirn::Point caret_position(std::size_t offset, bool at_row_start) const;
  /// The source offset under a point, on a grapheme boundary, and whether
  /// the caret belongs to the row's start there (false: the row's end).
  [[nodiscard]] std::pair<std::size_t, bool> hit_test(float x, float y) const;
  /// The rectangles of source offsets [a, b), optionally only the rows
  /// inside a vertical window (top, bottom).
  [[nodiscard]] std::vector<SelectionRect> selection_rects(std::size_t a, std::size_t b,
                                                           std::optional<std::pair<float, float>> window = {}) const;

  [[nodiscard]] const std::vector<quirn::WrappedLine>& lines() const { return m_lines; }
  [[nodiscard]] const std::vector<BlockKind>& line_kinds() const { return m_line_kinds; }
  [[nodiscard]] const std::vector<float>& line_tops() const { return m_line_tops; }
  [[nodiscard]] const std::vector<VisualRow>& rows() const { return m_rows; }
  [[nodiscard]] const std::string& display() const { return m_display.text; }
  [[nodiscard]] const std::vector<quirn::TextRun>& runs() const { return m_runs; }
  [[nodiscard]] std::uint64_t revision() const { return m_revision; }
  [[nodiscard]] float width() const { return m_width; }
  [[nodiscard]] float content_height() const { return m_content_height; }
  [[nodiscard]] float line_height() const { return m_metrics.line_height; }
  [[nodiscard]] float font_size() const { return m_metrics.font_size; }
  [[nodiscard]] bool wraps() const { return m_wraps; }
  /// Test seam: for the tests of the layout's formatting runs.
  [[nodiscard]] bool has_formatting() const { return m_has_formatting; }
  [[nodiscard]] bool is_placeholder() const { return m_is_placeholder; }
  [[nodiscard]] float block_shift(std::size_t line) const {
    return m_line_kinds[line] == BlockKind::Plain ? 0.0F : k_block_shift;
  }

 private:
  [[nodiscard]] std::size_t row_of(std::size_t display_offset) const;
  using GlyphStops = std::vector<std::pair<std::size_t, float>>;
  /// The stops of a line of this layout shaped as `shaped`, looked for
  /// where line `line` of a layout of `line_count` lines would be.
  [[nodiscard]] std::shared_ptr<const GlyphStops> glyph_stops_of(const quirn::LineLayout& shaped, std::size_t line,
                                                                 std::size_t line_count) const;

  std::vector<quirn::WrappedLine> m_lines;
  std::vector<float> m_line_tops;
  std::vector<BlockKind> m_line_kinds;
  /// Per line: (cluster byte index, x) of each cluster's first glyph; shared
  /// with later layouts whose line has the same shaping.
  std::vector<std::shared_ptr<const GlyphStops>> m_glyph_stops;
  DisplayText m_display;
  std::vector<quirn::TextRun> m_runs;
  std::string m_source;
  std::vector<VisualRow> m_rows;
  std::uint64_t m_revision = 0;
  float m_width = 1;
  float m_content_height = 0;
  EditorMetrics m_metrics;
  bool m_wraps = false;
  bool m_has_formatting = false;
  bool m_is_placeholder = false;
};

}  // namespace veska::ui
