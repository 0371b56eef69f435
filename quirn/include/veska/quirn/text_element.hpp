#pragma once

/// Text elements: `text` (plain or styled runs, highlights, wrapping,
/// ellipsis and line clamping) and `InteractiveText` (clickable and
/// hoverable byte ranges). A text element hands out its laid-out text, so
/// selection and effects painted over it can ask where an index lies.
///
///   text("Привет, мир").text_ellipsis()
///   text(body, runs).with_highlights({{{0, 6}, HighlightStyle{.background = yellow}}}).line_clamp(2)

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text.hpp"

namespace veska::quirn {

/// A byte range [start, end) of a text.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// What a highlight changes in the runs it covers; unset fields keep the run's own.
struct HighlightStyle {
  std::optional<Hsla> color;
  std::optional<Hsla> background;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
};

/// Runs with the highlights laid over them: runs are cut at highlight edges
/// that fall on character boundaries, and later highlights win.
std::vector<TextRun> apply_highlights(std::string_view text, std::vector<TextRun> runs,
                                      std::span<const std::pair<TextRange, HighlightStyle>> highlights);

/// The size of a shaping's rows (up to its row limit) at a line height.
Size shaped_size(const ShapedText& shaped, float line_height);

/// A text element's laid-out text as last painted: its paragraphs and rows,
/// the painted origin and the line height. Indices are byte offsets into the
/// element's whole text (a line feed between paragraphs counts one byte).
class TextLayout {
 public:
  const std::vector<WrappedLine>& lines() const;
  float line_height() const { return m_line_height; }
  /// The top-left of the first row where it was last painted; nothing before the first paint.
  std::optional<Point> origin() const { return m_origin; }
  /// The painted rows' size.
  Size size() const;
  /// Where an index's cluster starts, in window coordinates.
  std::optional<Point> position_for_index(std::size_t index) const;
  /// The nearest cluster boundary to a window point.
  std::optional<std::size_t> closest_index_for_position(Point position) const;
  /// The glyph under a window point.
  std::optional<std::size_t> index_for_position(Point position) const;

 private:
  friend class Text;
  /// How far right the text's alignment moved row `row` (counted over all
  /// lines) where it was last painted.
  float row_shift(std::size_t row) const { return row < m_row_shifts.size() ? m_row_shifts[row] : 0; }

  std::size_t row_limit() const { return m_shaped ? m_shaped->row_limit : SIZE_MAX; }

  // The window's shaping of the text at the width it was laid out at.
  std::shared_ptr<const ShapedText> m_shaped;
  float m_line_height = 0;
  std::optional<Point> m_origin;
  /// Every row's shift, or fewer (none for text aligned to the left): the
  /// rows past the end are not moved.
  std::vector<float> m_row_shifts;
};

class Text final : public Element, public StyleMethods<Text> {
 public:
  /// Text in the inherited text style.
  explicit Text(std::string text);
  /// Text in styled runs whose lengths add up to the text's.
  Text(std::string text, std::vector<TextRun> runs);
  Text(Text&&) noexcept;
  ~Text() override;
  Style& style() { return m_style; }

  Text& with_highlights(std::vector<std::pair<TextRange, HighlightStyle>> highlights) &;
  Text&& with_highlights(std::vector<std::pair<TextRange, HighlightStyle>> highlights) && { return std::move(this->with_highlights(std::move(highlights))); }
  /// The laid-out text, shared: it is filled while the element lays out and paints.
  std::shared_ptr<const TextLayout> layout_handle() const;
  const std::string& content() const { return m_text; }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  const std::shared_ptr<const ShapedText>& shaping(ElementContext& cx, float width);
  // The window's shapings of the text in its resolved style, found once a frame.
  TextShapes& shapes(ElementContext& cx);
  Size measure(ElementContext& cx, float width);
  TextLayout& layout() { return m_shared_layout ? *m_shared_layout : m_own_layout; }

  Style m_style;
  std::string m_text;
  std::vector<TextRun> m_runs;  // empty: one run in the text style
  std::vector<std::pair<TextRange, HighlightStyle>> m_highlights;
  // The laid-out text stays inside the element until a handle to it is
  // asked for: a frame builds hundreds of texts and few are ever asked.
  mutable TextLayout m_own_layout;
  mutable std::shared_ptr<TextLayout> m_shared_layout;
  TextStyle m_resolved;
  // This frame's: the window's shapings of the text in its resolved style.
  std::shared_ptr<TextShapes> m_shapes;
  // The size measured last and the width it was measured at.
  float m_measured_width = -1;
  Size m_measured;
  ElementContext* m_cx = nullptr;
};

Text text(std::string content);
Text text(std::string content, std::vector<TextRun> runs);

/// Text whose byte ranges can be clicked and hovered. A click reports the
/// range that holds both the index under the press and the index under the
/// release; hovering reports the index under the pointer (nothing off the
/// glyphs), and the pointer becomes a hand over a clickable range.
class InteractiveText final : public Element {
 public:
  InteractiveText(ElementId id, Text text);
  ~InteractiveText() override;
  InteractiveText(InteractiveText&&) noexcept;

  InteractiveText& on_click(std::vector<TextRange> ranges, std::function<void(std::size_t range_ix, ElementContext&)> f) &;
  InteractiveText&& on_click(std::vector<TextRange> ranges, std::function<void(std::size_t range_ix, ElementContext&)> f) && { return std::move(this->on_click(std::move(ranges), f)); }
  InteractiveText& on_hover(std::function<void(std::optional<std::size_t> index, ElementContext&)> f) &;
  InteractiveText&& on_hover(std::function<void(std::optional<std::size_t> index, ElementContext&)> f) && { return std::move(this->on_hover(f)); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  struct State;
  ElementId m_id;
  Text m_text;
  std::vector<TextRange> m_ranges;
  std::shared_ptr<std::function<void(std::size_t, ElementContext&)>> m_click;
  std::shared_ptr<std::function<void(std::optional<std::size_t>, ElementContext&)>> m_hover;
  std::optional<Hitbox> m_hitbox;
};

inline InteractiveText interactive_text(ElementId id, Text text) { return InteractiveText(std::move(id), std::move(text)); }

}  // namespace veska::quirn
