/*
 * Lays out an input's text as shaped lines and visual rows, and answers caret, hit and selection
 * questions from them. Two kinds of byte offset are in play: source offsets into the draft, and
 * display offsets into the text after masking and tab expansion. Rows are kept in display offsets,
 * while callers pass and receive source offsets. The input keeps its current layout and a few
 * recent ones, matched by text revision, metrics and width. Painting fetches a layout first and
 * then adjusts the scroll position to it.
 */
#include "veska/ui/editor_layout.hpp"

#include <algorithm>
#include <cmath>

#include "veska/protocol/unicode.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/ui/message_text.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

namespace {

// The wrap width loses this amount twice, once for each side of the block.
float indent_of(BlockKind kind) {
  switch (kind) {
    case BlockKind::Quote: return k_quote_indent;
    case BlockKind::CodeBlock: return k_code_block_indent;
    case BlockKind::Plain: break;
  }
  return 0;
}

/// Cuts the runs at `at` (a display offset), keeping them covering the text.
void split_runs_at(std::vector<quirn::TextRun>& runs, std::size_t at) {
  // A cut on an existing edge or past the end changes nothing. A run of 10 cut at 4 becomes runs
  // of 4 and 6 with the same style.
  std::size_t d = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (at > d && at < d + runs[i].len) {
      quirn::TextRun tail = runs[i];
      tail.len = d + runs[i].len - at;
      runs[i].len = at - d;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return;
    }
    d += runs[i].len;
  }
}

}  // namespace

// Modes not listed, `MultiLine` among them, take the default. Cached layouts are compared against
// these values, so a mode with other metrics doesn't reuse them.
EditorMetrics editor_metrics(TextInputMode mode) {
  switch (mode) {
    case TextInputMode::DigitCode:
    case TextInputMode::Code: return {18, 24};
    case TextInputMode::Large: return {18, 20};
    case TextInputMode::Message: return {13, 20};
    default: return {14, 20};
  }
}

// Takes the last mapped character start at or before `source`, so an offset inside a character
// falls back to its beginning. Masked "ab" maps 0, 1, 2 to 0, 3, 6, a bullet being three bytes
// long.
std::size_t EditorLayout::to_display(std::size_t source) const {
  const auto& map = m_display.offsets;
  auto it = std::upper_bound(map.begin(), map.end(), source,
                             [](std::size_t s, const std::pair<std::size_t, std::size_t>& p) { return s < p.first; });
  if (it == map.begin()) return 0;
  return std::prev(it)->second;
}

// The last row starting at or before the offset. Where a line wraps, the offset belongs to two
// rows and the lower one wins; `row_for` can undo that.
std::size_t EditorLayout::row_of(std::size_t display_offset) const {
  auto it = std::upper_bound(m_rows.begin(), m_rows.end(), display_offset,
                             [](std::size_t d, const VisualRow& r) { return d < r.start; });
  return it == m_rows.begin() ? 0 : static_cast<std::size_t>(std::distance(m_rows.begin(), it)) - 1;
}

EditorLayout EditorLayout::build(const TextInput& input, float width, quirn::WindowTextSystem& text_system,
                                 const EditorLayout* previous) {
  EditorLayout layout;
  // The same floor as in `TextInput::layout`, whose width comparison relies on it.
  layout.m_width = std::max(width, 1.0F);
  layout.m_metrics = editor_metrics(input.mode());
  const protocol::DraftText& draft = input.draft();
  const std::string& text = draft.text();
  layout.m_is_placeholder = text.empty();
  layout.m_wraps = draft.multiline();
  layout.m_revision = draft.revision();

  // 1-2. Display text and the base run.
  const bool masked = !text.empty() && input.masked() && !input.reveal();
  // Masking requires real text, so a placeholder stays readable.
  layout.m_display = build_display_text(layout.m_is_placeholder ? input.placeholder() : text, masked);
  const std::string& display = layout.m_display.text;
  quirn::TextRun base;
  // One run covers the whole display text. Later steps cut it, but the lengths must keep adding up
  // to the text's length.
  base.len = display.size();
  base.font.family = "Golos Text";
  base.color = layout.m_is_placeholder ? quirn::rgb(input.high_contrast() ? 0xB8BAC0 : 0x8B8D94) : quirn::rgb(0xFFFFFF);
  std::vector<quirn::TextRun> runs{base};

  // 3. The composition, underlined in the text's colour.
  if (!text.empty() && draft.marked()) {
    // Marked offsets refer to the draft and the runs to the display text, hence the conversion. A
    // mark over 3 to 7 in a run of 10 gives runs of 3, 4 and 3, and the middle one is underlined.
    const std::size_t start = layout.to_display(draft.marked()->start);
    const std::size_t end = layout.to_display(draft.marked()->end);
    split_runs_at(runs, start);
    split_runs_at(runs, end);
    std::size_t d = 0;
    for (quirn::TextRun& run : runs) {
      if (d >= start && d + run.len <= end && run.len > 0) run.underline = quirn::UnderlineStyle{1, std::nullopt, false};
      d += run.len;
    }
    std::erase_if(runs, [](const quirn::TextRun& r) { return r.len == 0; });
  }

  // 4. Formatting.
  std::vector<protocol::TextFormat> mapped;
  // With masked text or a placeholder `mapped` stays empty, so no quote or code blocks arise
  // either.
  if (!text.empty() && !masked && !draft.spans().empty()) {
    for (const protocol::TextFormat& span : draft.spans()) {
      mapped.push_back({layout.to_display(span.start), layout.to_display(span.end), span.style});
    }
    runs = formatted_text_runs(runs, display, mapped, std::nullopt);
    layout.m_has_formatting = true;
  }
  layout.m_runs = runs;

  // 5-6. Blocks, each shaped and wrapped at its own width.
  std::vector<BlockRange> blocks = block_ranges(display, mapped, true);
  // There must be at least one block, since it yields the line and row that the caret and hit
  // lookups index without checking.
  if (blocks.empty()) blocks.push_back({0, display.size(), BlockKind::Plain});
  for (const BlockRange& block : blocks) {
    const std::vector<quirn::TextRun> block_runs = runs_in_range(runs, block);
    const float indent = indent_of(block.kind);
    // Single-line inputs get no wrap width. In a wrapping input 300 wide, a block with an indent
    // of 12 would wrap at 276.
    const std::optional<float> wrap =
        layout.m_wraps ? std::optional<float>(std::max(layout.m_width - 2 * indent, 1.0F)) : std::nullopt;
    std::vector<quirn::WrappedLine> lines = text_system.shape_text(
        std::string_view(display).substr(block.start, block.end - block.start), layout.m_metrics.font_size,
        block_runs, wrap);
    if (lines.empty()) quirn::fatal("valid Veska editor text");
    for (quirn::WrappedLine& line : lines) {
      layout.m_lines.push_back(std::move(line));
      // Kept parallel to the lines: one kind for each shaped line.
      layout.m_line_kinds.push_back(block.kind);
    }
  }

  // 7. Glyph stops: the first glyph of every cluster.
  for (std::size_t l = 0; l < layout.m_lines.size(); ++l) {
    if (previous) {
      // A line whose shaping is the very same object as in the previous layout shares that table
      // instead of walking its glyphs again.
      if (auto stops = previous->glyph_stops_of(layout.m_lines[l].layout(), l, layout.m_lines.size())) {
        layout.m_glyph_stops.push_back(std::move(stops));
        continue;
      }
    }
    auto stops = std::make_shared<GlyphStops>();
    for (const quirn::ShapedRun& run : layout.m_lines[l].layout().runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        // Accepting nothing but growing indices drops the further glyphs of a cluster and keeps
        // the table sorted for binary search. Glyph indices 0, 0, 2 give stops at 0 and 2.
        if (stops->empty() || glyph.index > stops->back().first) stops->emplace_back(glyph.index, glyph.position.x);
      }
    }
    layout.m_glyph_stops.push_back(std::move(stops));
  }

  // 8. Rows.
  float y = 0;
  std::size_t line_start = 0;
  for (std::size_t l = 0; l < layout.m_lines.size(); ++l) {
    const quirn::WrappedLine& line = layout.m_lines[l];
    const GlyphStops& stops = *layout.m_glyph_stops[l];
    layout.m_line_tops.push_back(y);
    std::vector<std::size_t> starts{0};
    for (const quirn::WrapBoundary& b : line.wrap_boundaries) {
      // A wrap boundary names the glyph that opens the next row; its text index is counted from
      // the start of the line.
      starts.push_back(line.layout().runs[b.run_ix].glyphs[b.glyph_ix].index);
    }
    for (std::size_t r = 0; r < starts.size(); ++r) {
      const std::size_t start = starts[r];
      // Rows of one wrapped line share an edge, the end of one being the start of the next. Rows
      // on both sides of a line break are one byte apart, and the selection code tells the two
      // cases apart by this.
      const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : line.len();
      auto stop = std::lower_bound(stops.begin(), stops.end(), start,
                                   [](const std::pair<std::size_t, float>& p, std::size_t i) { return p.first < i; });
      // Where the row begins within the unwrapped line. An empty line has no stops and falls back
      // to the line's width.
      const float x_offset = stop == stops.end() ? line.layout().width : stop->second;
      layout.m_rows.push_back({l, line_start, line_start + start, line_start + end, x_offset, y});
      y += layout.m_metrics.line_height;
    }
    // The extra byte is the line feed, which is not part of a shaped line. In "ab", line feed,
    // "cd" the second line starts at 3.
    line_start += line.len() + 1;
  }

  // 9-10. The source text, for snapping hits to its grapheme clusters: asking
  // around one offset is cheap, segmenting the whole text on every keystroke is not.
  layout.m_source = text;
  layout.m_content_height =
      std::max(static_cast<float>(layout.m_rows.size()) * layout.m_metrics.line_height, layout.m_metrics.line_height);
  return layout;
}

std::shared_ptr<const EditorLayout::GlyphStops> EditorLayout::glyph_stops_of(const quirn::LineLayout& shaped,
                                                                            std::size_t line,
                                                                            std::size_t line_count) const {
  // An edit leaves the lines before it in place and those after it moved by
  // the change in the line count.
  const std::size_t candidates[] = {line, line + m_lines.size() - line_count};
  for (const std::size_t c : candidates) {
    // Addresses are compared, not contents; a line that was shaped anew simply gets a new table.
    if (c < m_lines.size() && &m_lines[c].layout() == &shaped) return m_glyph_stops[c];
  }
  return nullptr;
}

// The offset is clamped to the row and made relative to its line. Inside a cluster it takes the
// next cluster's x. Subtracting the row's own start turns a position in the unwrapped line into
// one in the row.
float EditorLayout::x_in_row(const VisualRow& row, std::size_t display_offset) const {
  const std::size_t c = std::clamp(display_offset, row.start, row.end) - row.line_start;
  const GlyphStops& stops = *m_glyph_stops[row.line];
  auto stop = std::lower_bound(stops.begin(), stops.end(), c,
                               [](const std::pair<std::size_t, float>& p, std::size_t i) { return p.first < i; });
  const float x = stop == stops.end() ? m_lines[row.line].layout().width : stop->second;
  return x - row.x_offset + block_shift(row.line);
}

// With rows 0–5 and 5–9 of one wrapped line, offset 5 is row 1 when `at_row_start` is set and the
// end of row 0 otherwise. After a line break the previous row ends a byte earlier, so no step back
// happens.
std::size_t EditorLayout::row_for(std::size_t display_offset, bool at_row_start) const {
  std::size_t r = row_of(display_offset);
  if (!at_row_start && r > 0 && m_rows[r - 1].end == display_offset) --r;
  return r;
}

// Picks the nearer of the two mapped offsets around `c`, the later one on a tie. For a leading tab
// shown as four spaces, display offset 1 gives source 0, while 2 and 3 give 1. `hit_test` clamps
// `c` to a row first, so it stays within the display text.
std::size_t EditorLayout::to_source(std::size_t c) const {
  const auto& map = m_display.offsets;
  auto it = std::lower_bound(map.begin(), map.end(), c,
                             [](const std::pair<std::size_t, std::size_t>& p, std::size_t d) { return p.second < d; });
  if (it == map.end()) it = std::prev(map.end());
  if (it != map.begin() && c - std::prev(it)->second < it->second - c) it = std::prev(it);
  return it->first;
}

// The position is relative to the content's top left corner, before scrolling. A placeholder
// stands for empty text, so the caret sits at its start.
quirn::Point EditorLayout::caret_position(std::size_t offset, bool at_row_start) const {
  const std::size_t d = m_is_placeholder ? 0 : to_display(offset);
  const VisualRow& row = m_rows[row_for(d, at_row_start)];
  return {x_in_row(row, d), row.top};
}

// Returns a source offset and the row-start flag that `caret_position` expects. Points above or
// below the text hit the first or last row.
std::pair<std::size_t, bool> EditorLayout::hit_test(float x, float y) const {
  if (m_is_placeholder) return {0, true};
  const float top = std::max(y, 0.0F);
  const std::size_t r =
      std::min(static_cast<std::size_t>(std::floor(top / m_metrics.line_height)), m_rows.size() - 1);
  const VisualRow& row = m_rows[r];
  // The clamp comes before the row's start is added, so a point left of a wrapped row doesn't
  // reach back into the row above.
  const float line_x = std::max(x - block_shift(row.line), 0.0F) + row.x_offset;
  const std::size_t index = quirn::closest_index_for_x(m_lines[row.line].layout(), line_x);
  const std::size_t c = std::clamp(index + row.line_start, row.start, row.end);

  // The flag is false at the end of a row, which keeps the caret on the row that was hit instead
  // of the start of the next. Snapping to a grapheme start keeps it out of the middle of a
  // cluster.
  return {protocol::grapheme_floor(m_source, to_source(c)), c != row.end};
}

// Gives at most one rectangle a row for the source range from `a` up to but not including `b`.
// `window` is a vertical span in content coordinates; rows outside it are left out.
std::vector<SelectionRect> EditorLayout::selection_rects(std::size_t a, std::size_t b,
                                                         std::optional<std::pair<float, float>> window) const {
  std::vector<SelectionRect> rects;
  if (a >= b || m_is_placeholder) return rects;
  const std::size_t s = to_display(a);
  const std::size_t e = to_display(b);
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const VisualRow& row = m_rows[i];
    if (row.end < s) continue;
    if (row.start >= e) break;
    if (window && (row.top + m_metrics.line_height <= window->first || row.top >= window->second)) continue;
    const std::size_t lo = std::max(row.start, s);
    const std::size_t hi = std::min(row.end, e);
    // True when the selection takes in the line feed after this row; at a soft wrap the row's end
    // equals the next start. In "a", two line feeds, "b", fully selected, the empty middle row
    // covers no text but still gets a strip.
    const bool line_break =
        i + 1 < m_rows.size() && row.end < e && row.end >= s && row.end < m_rows[i + 1].start;
    if (lo >= hi && !line_break) continue;
    const float x0 = x_in_row(row, std::min(row.end, lo));
    const float x1 = x_in_row(row, std::min(row.end, std::max(hi, lo)));
    rects.push_back({x0, row.top, std::max(x1 - x0, 0.0F) + (line_break ? k_selected_line_feed_width : 0.0F)});
  }
  return rects;
}

// Tries the current layout, then the cache, and builds last. The cache runs from least to most
// recently used and holds up to four widths of the same text.
std::shared_ptr<const EditorLayout> TextInput::layout(float width, quirn::WindowTextSystem& text_system) {
  constexpr std::size_t k_kept = 4;
  width = std::max(width, 1.0F);
  const EditorMetrics metrics = editor_metrics(m_mode);
  const auto matches_text = [&](const EditorLayout& l) {
    return l.revision() == m_draft.revision() && l.font_size() == metrics.font_size &&
           l.line_height() == metrics.line_height;
  };
  if (m_current_layout && matches_text(*m_current_layout) && m_current_layout->width() == width) {
    return m_current_layout;
  }
  std::erase_if(m_layout_cache, [&](const auto& l) { return !matches_text(*l); });
  for (auto it = m_layout_cache.begin(); it != m_layout_cache.end(); ++it) {
    if ((*it)->width() == width) {
      // Copied first, because erasing destroys the element; pushing it to the back marks it as
      // just used.
      std::shared_ptr<const EditorLayout> found = *it;
      m_layout_cache.erase(it);
      m_layout_cache.push_back(found);
      m_current_layout = found;
      return found;
    }
  }
  ++m_layout_builds;
  // The outgoing layout may be of older text; it is passed along so that unchanged lines can lend
  // their glyph stops.
  auto built = std::make_shared<const EditorLayout>(
      EditorLayout::build(*this, width, text_system, m_current_layout ? m_current_layout.get() : nullptr));
  if (m_layout_cache.size() == k_kept) m_layout_cache.pop_front();
  m_layout_cache.push_back(built);
  m_current_layout = built;
  return built;
}

// A known width wins over the available one, and 240 stands in when neither is given. `MultiLine`
// is three lines high whatever its content, other wrapping inputs follow their content within
// limits, and the rest take one line.
quirn::Size TextInput::measure(std::optional<float> known_width, std::optional<float> available_width,
                               quirn::WindowTextSystem& text_system) {
  constexpr float k_default_width = 240;
  constexpr float k_min_wrapping_height = 20;
  const float width = std::max(known_width.value_or(available_width.value_or(k_default_width)), 1.0F);
  const std::shared_ptr<const EditorLayout> laid_out = layout(width, text_system);
  float height = laid_out->line_height();
  if (m_mode == TextInputMode::MultiLine) {
    height = 3 * laid_out->line_height();
  } else if (laid_out->wraps()) {
    // The upper bound is raised to the minimum if needed, as `std::clamp` requires its bounds in
    // order.
    height = std::clamp(laid_out->content_height(), k_min_wrapping_height, std::max(m_max_height, k_min_wrapping_height));
  }
  return {width, height};
}

// Returns the scrolled origin to draw at, with the layout to draw.
std::pair<quirn::Point, std::shared_ptr<const EditorLayout>> TextInput::prepaint_scroll(
    quirn::Bounds bounds, bool focused, quirn::WindowTextSystem& text_system) {
  constexpr float k_caret_room = 2;
  std::shared_ptr<const EditorLayout> laid_out = layout(bounds.size.width, text_system);
  // A new width can move the caret to another row. This has to compare with the old bounds before
  // they are replaced below.
  if (focused && m_painted_bounds && m_painted_bounds->size.width != bounds.size.width) m_scroll_to_caret = true;
  const quirn::Point caret = laid_out->caret_position(m_draft.cursor(), m_caret_at_row_start);
  if (m_scroll_to_caret) {
    if (!laid_out->wraps()) {
      m_scroll_x = std::min(m_scroll_x, caret.x);
      // Leaves room for the caret itself: at x 150 in a field 100 wide, the scroll becomes 150 + 2
      // - 100 = 52.
      if (caret.x + k_caret_room > m_scroll_x + bounds.size.width) m_scroll_x = caret.x + k_caret_room - bounds.size.width;
    } else {
      m_scroll_y = std::min(m_scroll_y, caret.y);
      if (caret.y + laid_out->line_height() > m_scroll_y + bounds.size.height) {
        m_scroll_y = caret.y + laid_out->line_height() - bounds.size.height;
      }
      m_scroll_x = 0;
    }
  }
  // Applied on every call, since the content may have become shorter even when the caret isn't
  // being followed.
  m_scroll_y = std::clamp(m_scroll_y, 0.0F, std::max(laid_out->content_height() - bounds.size.height, 0.0F));
  m_scroll_x = std::max(m_scroll_x, 0.0F);
  m_painted_bounds = bounds;
  // The request holds for one pass, so later passes don't pull the view back to the caret.
  m_scroll_to_caret = false;
  return {{bounds.origin.x - m_scroll_x, bounds.origin.y - m_scroll_y}, std::move(laid_out)};
}

// Needed when something outside the cache key changes, such as `reveal` or the placeholder,
// because `layout` would go on returning the old result.
void TextInput::drop_layouts() {
  m_current_layout.reset();
  m_layout_cache.clear();
}

}  // namespace veska::ui
