#include "veska/quirn/text_element.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace veska::quirn {

namespace {

constexpr std::string_view k_ellipsis = "…";

bool on_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Cuts runs so that one starts at `at`.
void split_runs_at(std::vector<TextRun>& runs, std::size_t at) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::size_t end = start + runs[i].len;
    if (at > start && at < end) {
      TextRun tail = runs[i];
      tail.len = end - at;
      runs[i].len = at - start;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return;
    }
    start = end;
  }
}

// The runs of text[0, end): cut at end, the rest dropped.
std::vector<TextRun> runs_before(std::vector<TextRun> runs, std::size_t end) {
  split_runs_at(runs, end);
  std::size_t start = 0;
  std::size_t keep = 0;
  while (keep < runs.size() && start + runs[keep].len <= end) start += runs[keep++].len;
  runs.resize(keep);
  return runs;
}

}  // namespace

std::vector<TextRun> apply_highlights(std::string_view text, std::vector<TextRun> runs,
                                      std::span<const std::pair<TextRange, HighlightStyle>> highlights) {
  for (const auto& [range, style] : highlights) {
    if (range.start >= range.end) continue;
    if (on_char_boundary(text, range.start)) split_runs_at(runs, range.start);
    if (on_char_boundary(text, range.end)) split_runs_at(runs, range.end);
    std::size_t start = 0;
    for (TextRun& run : runs) {
      std::size_t end = start + run.len;
      // A highlight edge inside a character applies only to runs it covers whole.
      if (start >= range.start && end <= range.end && run.len > 0) {
        if (style.color) run.color = *style.color;
        if (style.background) run.background = *style.background;
        if (style.font_weight) run.font.weight = *style.font_weight;
        if (style.font_style) run.font.style = *style.font_style;
        if (style.underline) run.underline = *style.underline;
        if (style.strikethrough) run.strikethrough = *style.strikethrough;
      }
      start = end;
    }
  }
  return runs;
}

// --- The laid-out text ------------------------------------------------------------

const std::vector<WrappedLine>& TextLayout::lines() const {
  static const std::vector<WrappedLine> none;
  return m_shaped ? m_shaped->lines : none;
}

Size shaped_size(const ShapedText& shaped, float line_height) {
  float width = 0;
  std::size_t rows = 0;
  for (const WrappedLine& l : shaped.lines) {
    width = std::max(width, l.widest_row_width());
    rows += l.row_count();
  }
  return {width, static_cast<float>(std::min(rows, shaped.row_limit)) * line_height};
}

Size TextLayout::size() const { return m_shaped ? shaped_size(*m_shaped, m_line_height) : Size{0, 0}; }

std::optional<Point> TextLayout::position_for_index(std::size_t index) const {
  if (!m_origin) return std::nullopt;
  float y = m_origin->y;
  std::size_t start = 0;
  std::size_t first_row = 0;
  for (const WrappedLine& l : lines()) {
    if (index <= start + l.len()) {
      Point p = l.position_for_index(index - start, m_line_height);
      const float shift = row_shift(first_row + l.row_for_index(index - start));
      return Point{m_origin->x + shift + p.x, y + p.y};
    }
    y += static_cast<float>(l.row_count()) * m_line_height;
    start += l.len() + 1;
    first_row += l.row_count();
  }
  return std::nullopt;
}

namespace {

// The row of a line under a point `y` below the line's top, clamped to the line's rows.
std::size_t row_at(float y, float line_height, std::size_t rows) {
  const float row = std::floor(y / line_height);
  return row < 0 ? 0 : std::min(rows - 1, static_cast<std::size_t>(row));
}

}  // namespace

std::optional<std::size_t> TextLayout::closest_index_for_position(Point p) const {
  if (!m_origin || lines().empty()) return std::nullopt;
  float y = m_origin->y;
  std::size_t start = 0;
  std::size_t first_row = 0;
  std::size_t rows_left = row_limit();
  for (std::size_t i = 0; i < lines().size(); ++i) {
    const WrappedLine& l = lines()[i];
    std::size_t rows = std::min(l.row_count(), rows_left);
    float height = static_cast<float>(rows) * m_line_height;
    rows_left -= rows;
    // Below the last painted row counts as that row.
    if (p.y < y + height || i + 1 == lines().size() || rows_left == 0) {
      float in_line = std::min(p.y - y, height - m_line_height / 2);
      const float shift = row_shift(first_row + row_at(in_line, m_line_height, l.row_count()));
      return start + l.closest_index_for_position({p.x - m_origin->x - shift, in_line}, m_line_height);
    }
    y += height;
    start += l.len() + 1;
    first_row += l.row_count();
  }
  return std::nullopt;
}

std::optional<std::size_t> TextLayout::index_for_position(Point p) const {
  if (!m_origin) return std::nullopt;
  float y = m_origin->y;
  std::size_t start = 0;
  std::size_t first_row = 0;
  std::size_t rows_left = row_limit();
  for (const WrappedLine& l : lines()) {
    float height = static_cast<float>(std::min(l.row_count(), rows_left)) * m_line_height;
    if (p.y >= y && p.y < y + height) {
      const float shift = row_shift(first_row + row_at(p.y - y, m_line_height, l.row_count()));
      auto index = l.index_for_position({p.x - m_origin->x - shift, p.y - y}, m_line_height);
      if (!index) return std::nullopt;
      return start + *index;
    }
    rows_left -= std::min(l.row_count(), rows_left);
    y += height;
    start += l.len() + 1;
    first_row += l.row_count();
  }
  return std::nullopt;
}

// --- Text ----------------------------------------------------------------------------

Text::Text(std::string content) : m_text(std::move(content)) {}
Text::Text(std::string content, std::vector<TextRun> runs) : m_text(std::move(content)), m_runs(std::move(runs)) {}
Text::Text(Text&&) noexcept = default;
Text::~Text() = default;

std::shared_ptr<const TextLayout> Text::layout_handle() const {
  // From now on the element fills the shared layout, moved out of its own.
  if (!m_shared_layout) m_shared_layout = std::make_shared<TextLayout>(std::move(m_own_layout));
  return m_shared_layout;
}

Text text(std::string content) { return Text(std::move(content)); }
Text text(std::string content, std::vector<TextRun> runs) { return Text(std::move(content), std::move(runs)); }

Text& Text::with_highlights(std::vector<std::pair<TextRange, HighlightStyle>> highlights) & {
  m_highlights = std::move(highlights);
  return *this;
}

namespace {

// Shapes and wraps a text at `width`, then cuts it to one row (ellipsis) or
// to the clamp's rows.
ShapedText shape_at(WindowTextSystem& ts, const TextShapes& text, float width) {
  ShapedText out;
  const bool wraps = text.wraps && std::isfinite(width);
  auto& lines = out.lines;
  const std::size_t max_rows = text.max_rows;
  lines = ts.shape_text(text.text, text.font_size, text.runs, wraps ? std::optional(width) : std::nullopt);
  if (max_rows == 0) return out;
  // The row where the cut falls and whether any text lies past it.
  std::size_t rows = 0;
  std::size_t line_ix = 0;
  std::size_t line_start = 0;
  for (; line_ix < lines.size(); ++line_ix) {
    if (rows + lines[line_ix].row_count() >= max_rows) break;
    rows += lines[line_ix].row_count();
    line_start += lines[line_ix].len() + 1;
  }
  if (line_ix == lines.size()) return out;
  WrappedLine& line = lines[line_ix];
  std::size_t last_row = max_rows - rows - 1;
  bool more_rows = last_row + 1 < line.row_count() || line_ix + 1 < lines.size();
  float row_x = line.row_start_x(last_row);
  bool too_wide = line.layout().width - row_x > width && !more_rows && !wraps;
  if (!more_rows && !too_wide) return out;
  out.cut = true;
  lines.resize(line_ix + 1);
  out.row_limit = max_rows;
  if (!text.ellipsis) return out;

  // Keep the clusters of the last row that leave room for the ellipsis,
  // drop trailing spaces, and shape the kept text with "…" after it.
  std::vector<TextRun> paragraph_runs = runs_before(text.runs, line_start + line.len());
  {
    std::vector<TextRun> tail;
    std::size_t at = 0;
    for (TextRun& r : paragraph_runs) {
      std::size_t end = at + r.len;
      if (end > line_start) {
        TextRun piece = r;
        piece.len = end - std::max(at, line_start);
        tail.push_back(std::move(piece));
      }
      at = end;
    }
    paragraph_runs = std::move(tail);
  }
  TextRun ellipsis_run = paragraph_runs.empty() ? text.style_run : paragraph_runs.back();
  ellipsis_run.len = k_ellipsis.size();
  ShapedLine ellipsis = ts.shape_line(k_ellipsis, text.font_size, std::span(&ellipsis_run, 1));
  float room = width - ellipsis.width();
  const std::string& paragraph = line.unwrapped.text;
  std::size_t row_start = line.row_start_index(last_row);
  std::size_t row_end = last_row + 1 < line.row_count() ? line.row_start_index(last_row + 1) : paragraph.size();
  // The last cluster start at which the row's kept text still fits.
  std::size_t cut = row_start;
  std::size_t previous = row_start;
  for (const ShapedRun& run : line.layout().runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.index <= previous || g.index >= row_end) continue;
      previous = g.index;
      if (g.position.x - row_x > room) break;
      cut = g.index;
    }
  }
  while (cut > row_start && (paragraph[cut - 1] == ' ' || paragraph[cut - 1] == '\t')) --cut;
  std::string kept = paragraph.substr(0, cut);
  kept += k_ellipsis;
  std::vector<TextRun> kept_runs = runs_before(paragraph_runs, cut);
  if (kept_runs.empty()) {
    kept_runs.push_back(ellipsis_run);
  } else {
    kept_runs.back().len += k_ellipsis.size();
  }
  auto reshaped = ts.shape_text(kept, text.font_size, kept_runs, wraps ? std::optional(width) : std::nullopt);
  line = std::move(reshaped.front());
  line.truncated = true;
  line.truncated_at = cut;
  return out;
}

}  // namespace

// The text as shaped at `width`. The tree is built anew every frame around
// texts that mostly stay as they were, so the window keeps each text's
// shapings by all they depend on, and a text asked for again at a width
// takes the shaping from then, without copying it.
TextShapes& Text::shapes(ElementContext& cx) {
  WindowTextSystem& ts = cx.text_system();
  if (!m_shapes) {
    const TextStyle& style = m_resolved;
    std::span<const TextRun> runs = m_runs;
    std::vector<TextRun> highlighted;
    if (!m_highlights.empty()) {
      highlighted = apply_highlights(
          m_text, m_runs.empty() ? std::vector<TextRun>{run_for_style(style, m_text.size())} : m_runs, m_highlights);
      runs = highlighted;
    }
    const bool one_row = style.white_space == WhiteSpace::Nowrap && style.text_overflow == TextOverflow::Ellipsis;
    m_shapes = ts.text_shapes({.text = m_text,
                               .font_size = style.font_size,
                               .runs = runs,
                               .style = &style,
                               .wraps = style.white_space == WhiteSpace::Normal,
                               .max_rows = one_row ? 1 : style.line_clamp,
                               .ellipsis = style.text_overflow == TextOverflow::Ellipsis});
  }
  return *m_shapes;
}

const std::shared_ptr<const ShapedText>& Text::shaping(ElementContext& cx, float width) {
  TextShapes& shapes = this->shapes(cx);
  if (const std::shared_ptr<const ShapedText>* shaped = shapes.find(width)) return *shaped;
  return shapes.keep(width, std::make_shared<const ShapedText>(shape_at(cx.text_system(), shapes, width)));
}

// Measuring keeps only the size at the width asked last: the layout asks a
// text at a few widths and again at some, and holding each shaping in turn
// cost more than finding it.
Size Text::measure(ElementContext& cx, float width) {
  if (width != m_measured_width) {
    m_measured_width = width;
    m_measured = shaped_size(*shaping(cx, width), layout().m_line_height);
  }
  return m_measured;
}

LayoutId Text::request_layout(ElementContext& cx) {
  m_resolved = cx.text_style();
  m_resolved.refine(m_style.text);
  layout().m_line_height = m_resolved.line_height_px();
  m_cx = &cx;
  m_measured_width = -1;
  m_shapes.reset();
  // What the text measures to follows its shapings (the window's entry for
  // its text, runs and style), its line height and the scale it is drawn at.
  std::uint64_t content_key = shapes(cx).serial;
  content_key = content_key * 0x9e3779b97f4a7c15ULL ^ std::bit_cast<std::uint32_t>(layout().m_line_height);
  content_key = content_key * 0x9e3779b97f4a7c15ULL ^ std::bit_cast<std::uint32_t>(cx.scale_factor());
  // One pointer, so the callback lives inside std::function without a heap block.
  return cx.request_measured_layout(m_style, [self = this](KnownSize known, AvailableSize avail) {
    float limit = known.width                  ? *known.width
                  : avail.width.is_definite() ? avail.width.value
                  : avail.width.kind == AvailableSpace::Kind::MinContent ? 0
                                                                         : std::numeric_limits<float>::infinity();
    Size size = self->measure(*self->m_cx, limit);
    return Size{known.width.value_or(std::ceil(size.width)), size.height};
  }, MeasuredWidth::Content, content_key == 0 ? 1 : content_key);
}

// The shaping painted is the one at the laid-out width, held by the layout
// so that a handle taken on the text keeps it.
void Text::prepaint(Bounds bounds, ElementContext& cx) { layout().m_shaped = shaping(cx, bounds.size.width); }

namespace {

// The part of a row's free space that goes before it: none at the left, half
// centred, all at the right; start and end follow the paragraph's direction.
float align_share(TextAlign align, const WrappedLine& line) {
  switch (align) {
    case TextAlign::Left: return 0;
    case TextAlign::Center: return 0.5f;
    case TextAlign::Right: return 1;
    case TextAlign::Start: return starts_right_to_left(line.unwrapped.text) ? 1.0f : 0.0f;
    case TextAlign::End: return starts_right_to_left(line.unwrapped.text) ? 0.0f : 1.0f;
  }
  return 0;
}

}  // namespace

void Text::paint(Bounds bounds, ElementContext& cx) {
  TextLayout& layout = this->layout();
  layout.m_origin = bounds.origin;
  // Colours may have changed since layout (a hovered parent), so plain text
  // takes its colour from the text style in force now.
  const Hsla color = m_style.text.color ? *m_style.text.color : cx.text_style().color;
  if (cx.recording()) {
    std::size_t rows = 0;
    for (const WrappedLine& l : layout.lines()) rows += l.row_count();
    rows = std::min(rows, layout.row_limit());
    std::string line = "text \"";
    line.append(m_text).append("\" ").append(format_bounds(bounds)).append(" color=").append(color.to_hex());
    if (rows != 1) line.append(" rows=").append(std::to_string(rows));
    if (layout.m_shaped && layout.m_shaped->cut) line.append(" cut");
    cx.dump(std::move(line));
  }
  float lh = layout.m_line_height;
  float y = bounds.origin.y;
  std::size_t rows_left = layout.row_limit();
  const bool plain = m_runs.empty() && m_highlights.empty();
  const TextAlign align = m_resolved.text_align;
  // Reused across calls, as most texts are aligned to the left and need none.
  thread_local std::vector<float> widths;
  // The shifts stay with the layout, so that positions are mapped to
  // characters through the same rows that were painted.
  std::vector<float>& shifts = layout.m_row_shifts;
  shifts.clear();
  std::size_t first_row = 0;
  for (const WrappedLine& l : layout.lines()) {
    if (rows_left == 0) break;
    std::span<const float> line_shifts;
    if (const float share = align_share(align, l); share > 0) {
      row_widths(l, widths);
      shifts.resize(first_row, 0.0f);
      // A row wider than the box starts at the box's left, as it overflows to the right.
      for (const float width : widths) shifts.push_back(std::max(0.0f, bounds.size.width - width) * share);
      line_shifts = std::span<const float>(shifts).subspan(first_row, widths.size());
    }
    first_row += l.row_count();
    cx.paint_line({bounds.origin.x, y}, l, lh, {}, rows_left, plain ? std::optional(color) : std::nullopt,
                  line_shifts);
    std::size_t painted = std::min(rows_left, l.row_count());
    rows_left -= painted;
    y += static_cast<float>(painted) * lh;
  }
}

// --- Interactive text ---------------------------------------------------------------

struct InteractiveText::State {
  std::optional<std::size_t> pressed_index;
  std::optional<std::size_t> hovered_index;
  bool pressed = false;
};

InteractiveText::InteractiveText(ElementId id, Text text) : m_id(std::move(id)), m_text(std::move(text)) {}
InteractiveText::~InteractiveText() = default;
InteractiveText::InteractiveText(InteractiveText&&) noexcept = default;

InteractiveText& InteractiveText::on_click(std::vector<TextRange> ranges,
                                           std::function<void(std::size_t, ElementContext&)> f) & {
  m_ranges = std::move(ranges);
  m_click = std::make_shared<std::function<void(std::size_t, ElementContext&)>>(std::move(f));
  return *this;
}

InteractiveText& InteractiveText::on_hover(std::function<void(std::optional<std::size_t>, ElementContext&)> f) & {
  m_hover = std::make_shared<std::function<void(std::optional<std::size_t>, ElementContext&)>>(std::move(f));
  return *this;
}

LayoutId InteractiveText::request_layout(ElementContext& cx) { return m_text.request_layout(cx); }

void InteractiveText::prepaint(Bounds bounds, ElementContext& cx) {
  m_text.prepaint(bounds, cx);
  m_hitbox = cx.insert_hitbox(bounds, HitboxBehavior::Normal);
}

void InteractiveText::paint(Bounds bounds, ElementContext& cx) {
  m_text.paint(bounds, cx);
  std::shared_ptr<State> state;
  cx.with_element_id(m_id, [&] { state = cx.element_state<State>(cx.current_global_id()); });
  HitboxId hit = m_hitbox->id;
  std::shared_ptr<const TextLayout> layout = m_text.layout_handle();
  auto range_of = [ranges = m_ranges](std::optional<std::size_t> index) -> std::optional<std::size_t> {
    if (!index) return std::nullopt;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (*index >= ranges[i].start && *index < ranges[i].end) return i;
    }
    return std::nullopt;
  };
  if (cx.is_hovered(hit) && cx.mouse_position() && range_of(layout->index_for_position(*cx.mouse_position()))) {
    cx.set_cursor_style(CursorStyle::PointingHand, hit);
  }
  if (m_click) {
    cx.on_mouse_event<MouseDownEvent>([=](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !cx.is_hovered(hit)) return;
      auto index = layout->index_for_position(e.position);
      if (!range_of(index)) return;
      state->pressed = true;
      state->pressed_index = index;
      cx.refresh();
    });
    cx.on_mouse_event<MouseUpEvent>([=, click = m_click](const MouseUpEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !state->pressed) return;
      state->pressed = false;
      auto down = range_of(state->pressed_index);
      state->pressed_index.reset();
      auto up = range_of(layout->index_for_position(e.position));
      if (down && up && *down == *up) (*click)(*down, cx);
    });
  }
  if (m_hover) {
    cx.on_mouse_event<MouseMoveEvent>([=, hover = m_hover](const MouseMoveEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Bubble) return;
      std::optional<std::size_t> index;
      if (cx.is_hovered(hit)) index = layout->index_for_position(e.position);
      if (index == state->hovered_index) return;
      state->hovered_index = index;
      (*hover)(index, cx);
      cx.refresh();
    });
  }
}

}  // namespace veska::quirn
