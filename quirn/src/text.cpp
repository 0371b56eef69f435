/*
 * Shapes text into lines, wraps lines into rows and maps between byte indexes and points. Text is
 * split at line feeds, its runs are resolved to fonts, and the platform's layout of a paragraph is
 * cached and shared by the lines made from it. Wrapping never reshapes: it records which glyphs of
 * the one long layout open a new row, and row queries subtract that glyph's x. Layouts and whole
 * shaped texts live in a current and a previous map, which finish_frame rotates, so what a frame
 * doesn't ask for is dropped at its end.
 */
#include "veska/quirn/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "hash_mix.hpp"

namespace veska::quirn {

namespace {

using detail::mix;

// A glyph of a line in the order the line lays them out, with its place.
struct GlyphRef {
  // run_ix and glyph_ix find the glyph in the layout again, x is its left edge, and index is the
  // byte of the text it comes from. Several glyphs may share one index.
  std::size_t run_ix;
  std::size_t glyph_ix;
  float x;
  std::size_t index;
};

// Into a buffer reused by every call on the thread, so wrapping allocates nothing.
const std::vector<GlyphRef>& flatten(const LineLayout& line) {
  // The result refers to this one buffer, so the next call on the thread overwrites it. A caller
  // has to be done with its glyphs before anything else flattens a line.
  thread_local std::vector<GlyphRef> out;
  out.clear();
  for (std::size_t r = 0; r < line.runs.size(); ++r) {
    const auto& glyphs = line.runs[r].glyphs;
    for (std::size_t g = 0; g < glyphs.size(); ++g) out.push_back({r, g, glyphs[g].position.x, glyphs[g].index});
  }
  return out;
}

bool is_space_at(std::string_view text, std::size_t index) {
  return index < text.size() && (text[index] == ' ' || text[index] == '\t');
}

float weight_of(FontWeight w) { return static_cast<float>(static_cast<std::uint16_t>(w)); }

}  // namespace

// Measures each row up to the right edge of its last non-space glyph. With "ab cd" at 10 a glyph
// and a break before c, row 0 ends at b's edge 20 and skips the space, giving 20; row 1 starts at
// 30 and ends at 50, also 20. k runs on from row to row, so the glyphs are walked once.
void row_widths(const WrappedLine& line, std::vector<float>& out) {
  out.clear();
  const LineLayout& l = line.layout();
  const std::vector<GlyphRef>& g = flatten(l);
  std::size_t k = 0;
  for (std::size_t row = 0; row < line.row_count(); ++row) {
    const float start = line.row_start_x(row);
    const bool last = row + 1 == line.row_count();
    const std::size_t end_index = last ? 0 : line.row_start_index(row + 1);
    // A row holding nothing but spaces never moves right, so its width is 0.
    float right = start;
    for (; k < g.size() && (last || g[k].index < end_index); ++k) {
      if (is_space_at(line.unwrapped.text, g[k].index)) continue;
      right = k + 1 < g.size() ? g[k + 1].x : l.width;
    }
    out.push_back(right - start);
  }
}

namespace {

// The direction of a code point: 1 right to left, -1 left to right, 0 none
// (digits, punctuation, spaces, symbols and marks take the paragraph's).
int strong_direction(char32_t c) {
  const bool right_to_left = (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
                             (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
                             (c >= 0x1E800 && c <= 0x1EFFF);
  if (right_to_left) return 1;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return -1;
  // The multiplication and division signs lie among the accented Latin letters, so they are named
  // one by one.
  if (c < 0x00C0 || c == 0x00D7 || c == 0x00F7 || (c >= 0x02B9 && c <= 0x036F)) return 0;
  // General punctuation, symbols, arrows, CJK punctuation, variation
  // selectors and pictographs have no direction of their own.
  if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0x1F000 && c <= 0x1FAFF)) {
    return 0;
  }
  // What is left counts as left to right, ideographs included.
  return -1;
}

}  // namespace

// The first character with a direction decides, and a text without one reads left to right. In "12
// א" the digits and the space give 0; the letter's bytes D7 90 decode to 0x17 << 6 | 0x10 = 0x5D0,
// which lies in the first right-to-left range, so the answer is true.
bool starts_right_to_left(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the text must not be read past it.
    if (i + length > text.size()) return false;
    char32_t c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (const int direction = strong_direction(c); direction != 0) return direction > 0;
    i += length;
  }
  return false;
}

// is_style_run compares these same three fields without building a description. A field added here
// has to be added there too, or cached shapes would match a style that differs in it.
FontDescription font_for_style(const TextStyle& style) {
  FontDescription d;
  d.family = style.font_family;
  d.weight = weight_of(style.font_weight);
  d.style = style.italic ? FontStyle::Italic : FontStyle::Normal;
  return d;
}

TextRun run_for_style(const TextStyle& style, std::size_t len) {
  TextRun run;
  run.len = len;
  run.font = font_for_style(style);
  run.color = style.color;
  return run;
}

// --- Line queries ----------------------------------------------------------------

float x_for_index(const LineLayout& line, std::size_t index) {
  for (const ShapedRun& run : line.runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      // An index inside a cluster gives the x of the next one: with glyphs at bytes 0 and 3, index
      // 1 yields the second glyph's x. An index past the last glyph yields the line's width.
      if (g.index >= index) return g.position.x;
    }
  }
  return line.width;
}

std::size_t closest_index_for_x(const LineLayout& line, float x) {
  std::size_t previous_index = 0;
  float previous_x = 0;
  for (const ShapedRun& run : line.runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      // The nearer of the two glyph starts around x wins, and a tie goes to the earlier one. With
      // starts at 0 and 10, x = 5 gives the first glyph and x = 6 the second.
      if (g.position.x >= x) return g.position.x - x < x - previous_x ? g.index : previous_index;
      previous_index = g.index;
      previous_x = g.position.x;
    }
  }
  // Here x lies past the last glyph's start. A one-byte line is split at its middle: at width 10,
  // x = 5 gives 0 and x = 6 gives 1.
  if (line.len == 1) return x > line.width / 2 ? 1 : 0;
  return line.len;
}

std::optional<std::size_t> index_for_x(const LineLayout& line, float x) {
  // Unlike closest_index_for_x this is a strict hit test: a point off either end hits nothing, and
  // neither does any point on a line of width 0.
  if (x < 0 || x >= line.width) return std::nullopt;
  std::optional<std::size_t> found;
  for (const ShapedRun& run : line.runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.position.x > x) return found;
      found = g.index;
    }
  }
  return found;
}

// --- Wrapping ----------------------------------------------------------------------

std::vector<WrapBoundary> wrap_line(const ShapedLine& line, std::span<const std::size_t> breaks, float width) {
  // A boundary is the first glyph of a new row, so row 0 has none and an empty result means a
  // single row. breaks must hold byte indexes in ascending order, because b only moves forward.
  std::vector<WrapBoundary> boundaries;
  const LineLayout& layout = *line.layout;
  if (layout.width <= width) return boundaries;
  const std::vector<GlyphRef>& g = flatten(layout);
  const std::size_t n = g.size();
  auto right_edge = [&](std::size_t k) { return k + 1 < n ? g[k + 1].x : layout.width; };
  // Glyphs with the same index form one cluster, which must not be parted between two rows.
  auto starts_cluster = [&](std::size_t k) { return k == 0 || g[k].index != g[k - 1].index; };

  float row_x = 0;
  std::size_t row_first = 0;
  std::optional<std::size_t> candidate;  // the latest glyph where the row may break
  std::size_t b = 0;
  std::size_t k = 0;
  while (k < n) {
    while (b < breaks.size() && breaks[b] < g[k].index) ++b;
    // Noted before the overflow test, so that a glyph which doesn't fit but may itself open a row
    // is the break chosen. Take "ab cd" at 10 a glyph, width 30 and a break at byte 3: c becomes
    // the candidate, its right edge 40 overflows, and the new row starts at c with row_x 30.
    if (k > row_first && starts_cluster(k) && b < breaks.size() && breaks[b] == g[k].index) candidate = k;
    bool overflows = right_edge(k) - row_x > width;
    // Spaces may hang past the width, so a row is never broken just to move a space down. The
    // row's first glyph stays even when it doesn't fit, or the row would be empty.
    if (!overflows || k == row_first || is_space_at(line.text, g[k].index)) {
      ++k;
      continue;
    }
    // Break at the last opportunity in the row; a word longer than the row
    // breaks before the cluster that does not fit.
    std::size_t at = candidate && *candidate > row_first ? *candidate : k;
    while (at > row_first && !starts_cluster(at)) --at;
    if (at == row_first) {
      ++k;  // one cluster wider than the width keeps its row
      continue;
    }
    boundaries.push_back({g[at].run_ix, g[at].glyph_ix});
    row_x = g[at].x;
    row_first = at;
    candidate.reset();
    // The glyph that overflowed is tested again against the new row. No break between at and k is
    // missed by not going back, since the candidate was the latest one.
    k = std::max(k, at);
  }
  return boundaries;
}

// --- Wrapped lines --------------------------------------------------------------

std::size_t WrappedLine::row_start_index(std::size_t row) const {
  // Boundary row - 1 opens the given row. A row past the last gives the line's length, which
  // serves as an end index.
  if (row == 0) return 0;
  if (row > wrap_boundaries.size()) return len();
  const WrapBoundary& w = wrap_boundaries[row - 1];
  return layout().runs[w.run_ix].glyphs[w.glyph_ix].index;
}

// Measured along the unwrapped layout, so a glyph's x within its row is its position less this
// value.
float WrappedLine::row_start_x(std::size_t row) const {
  if (row == 0) return 0;
  if (row > wrap_boundaries.size()) return layout().width;
  const WrapBoundary& w = wrap_boundaries[row - 1];
  return layout().runs[w.run_ix].glyphs[w.glyph_ix].position.x;
}

namespace {

// The widest row of a wrapped line, each up to its last non-space glyph.
float widest_row(const WrappedLine& line) {
  const LineLayout& l = line.layout();
  if (line.wrap_boundaries.empty()) {
    // One row: the line's width without its trailing spaces.
    float right = l.width;
    // Walks back from the end, moving the edge to the left of each trailing space. "ab  " at 10 a
    // glyph goes 40, 30, 20 and stops at b with 20.
    for (auto run = l.runs.rbegin(); run != l.runs.rend(); ++run) {
      for (auto g = run->glyphs.rbegin(); g != run->glyphs.rend(); ++g) {
        if (!is_space_at(line.unwrapped.text, g->index)) return right;
        right = g->position.x;
      }
    }
    // Reached when the line has no glyphs or only spaces.
    return 0;
  }
  // Has to measure rows as row_widths does: a text's size comes from this value, and its rows are
  // shifted within the box by the widths from there.
  const std::vector<GlyphRef>& g = flatten(l);
  float widest = 0;
  std::size_t k = 0;
  for (std::size_t row = 0; row < line.row_count(); ++row) {
    float start = line.row_start_x(row);
    bool last = row + 1 == line.row_count();
    std::size_t end_index = last ? 0 : line.row_start_index(row + 1);
    float right = start;
    for (; k < g.size() && (last || g[k].index < end_index); ++k) {
      if (is_space_at(line.unwrapped.text, g[k].index)) continue;
      right = k + 1 < g.size() ? g[k + 1].x : l.width;
    }
    widest = std::max(widest, right - start);
  }
  return widest;
}

}  // namespace

std::size_t WrappedLine::row_for_index(std::size_t index) const {
  // An index at a break belongs to the row it opens: with rows starting at 0 and 3, index 2 is in
  // row 0 and index 3 in row 1.
  std::size_t row = 0;
  while (row + 1 < row_count() && row_start_index(row + 1) <= index) ++row;
  return row;
}

Point WrappedLine::position_for_index(std::size_t index, float line_height) const {
  std::size_t row = row_for_index(index);
  // The point is relative to the line's own top left corner.
  return {x_for_index(layout(), index) - row_start_x(row), static_cast<float>(row) * line_height};
}

std::size_t WrappedLine::closest_index_for_position(Point p, float line_height) const {
  if (row_count() == 1) return closest_index_for_x(layout(), p.x);
  float rowf = std::floor(p.y / line_height);
  // A point above or below the line is taken to its first or last row. The sign is tested first
  // because a negative float has no defined conversion to an unsigned integer.
  std::size_t row = rowf < 0 ? 0 : std::min(row_count() - 1, static_cast<std::size_t>(rowf));
  float x = p.x + row_start_x(row);
  std::size_t end_index = row + 1 < row_count() ? row_start_index(row + 1) : len();
  std::size_t previous_index = row_start_index(row);
  float previous_x = row_start_x(row);
  for (const ShapedRun& run : layout().runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      // Skips the glyphs of earlier rows and the one that opens this row, which previous_index and
      // previous_x already stand for.
      if (g.index < previous_index || (g.index == previous_index && g.position.x == previous_x)) continue;
      if (g.index >= end_index) return end_index;
      if (g.position.x >= x) return g.position.x - x < x - previous_x ? g.index : previous_index;
      previous_index = g.index;
      previous_x = g.position.x;
    }
  }
  return end_index;
}

std::optional<std::size_t> WrappedLine::index_for_position(Point p, float line_height) const {
  // Also keeps a negative value out of the unsigned cast below.
  if (p.y < 0) return std::nullopt;
  auto row = static_cast<std::size_t>(p.y / line_height);
  if (row >= row_count()) return std::nullopt;
  float x = p.x + row_start_x(row);
  // The row reaches to where the next one starts, so spaces hanging at its end can be hit, though
  // the row widths leave them out.
  float end_x = row + 1 < row_count() ? row_start_x(row + 1) : layout().width;
  if (p.x < 0 || x >= end_x) return std::nullopt;
  return index_for_x(layout(), x);
}

// --- The window's text system ----------------------------------------------------------

WindowTextSystem::WindowTextSystem(std::shared_ptr<PlatformTextSystem> platform) : m_platform(std::move(platform)) {}

std::expected<FontId, Error> WindowTextSystem::font_id(const FontDescription& description) {
  if (auto it = m_font_ids.find(description); it != m_font_ids.end()) return it->second;
  auto id = m_platform->font_id(description);
  // Only a success is remembered, so a description that failed is put to the platform again next
  // time.
  if (id) m_font_ids.emplace(description, *id);
  return id;
}

FontId WindowTextSystem::resolve_font(const FontDescription& description) {
  // A description once resolved keeps its font: the map only grows.
  if (m_last_font && m_last_font->first == description) return m_last_font->second;
  FontId resolved = 0;
  if (auto id = font_id(description)) {
    resolved = *id;
  } else {
    // The second try keeps only the weight and leaves the rest of the description at its defaults.
    FontDescription fallback;
    fallback.weight = description.weight;
    auto fallback_id = font_id(fallback);
    // Font 0 is returned without being stored, so a later call tries both descriptions again.
    if (!fallback_id) return 0;
    // Files the fallback under the description asked for, so from now on font_id also returns it
    // for that description instead of an error.
    m_font_ids.emplace(description, *fallback_id);
    resolved = *fallback_id;
  }
  m_last_font.emplace(description, resolved);
  return resolved;
}

const FontMetrics& WindowTextSystem::metrics(FontId font) {
  auto it = m_metrics.find(font);
  // Asked of the platform once per font. finish_frame leaves the font and metrics maps alone.
  if (it == m_metrics.end()) it = m_metrics.emplace(font, m_platform->font_metrics(font)).first;
  return it->second;
}

const WindowTextSystem::CachedLine& WindowTextSystem::layout_line(std::string_view text, float font_size,
                                                                  const std::vector<FontRun>& runs) {
  // Every text element asks once a frame, so the key is hashed a word at a
  // time and compared without building a key.
  std::uint64_t h = std::hash<std::string_view>{}(text);
  std::uint32_t bits;
  std::memcpy(&bits, &font_size, sizeof bits);
  h = mix(h, bits);
  for (const FontRun& r : runs) h = mix(mix(h, r.len), r.font_id);
  // Different keys may share a hash, so an entry counts as found only when the size, text and runs
  // are equal as well.
  auto matches = [&](const CachedLine& e) { return e.font_size == font_size && e.text == text && e.runs == runs; };
  if (auto it = m_lines.find(h); it != m_lines.end() && matches(it->second)) return it->second;
  if (auto it = m_previous_lines.find(h); it != m_previous_lines.end() && matches(it->second)) {
    auto node = m_previous_lines.extract(it);
    // insert doesn't replace an entry already under its key, so a colliding one has to go first.
    // The extracted node moves over without copying its text or runs.
    m_lines.erase(h);
    return m_lines.insert(std::move(node)).position->second;
  }
  CachedLine entry{std::string(text), font_size, runs,
                   std::make_shared<const LineLayout>(m_platform->layout_line(text, font_size, runs)),
                   std::make_shared<LineWraps>()};
  return m_lines.insert_or_assign(h, std::move(entry)).first->second;
}

ShapedLine WindowTextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
  // A member buffer, so its storage is reused from line to line. layout_line copies the runs when
  // it makes an entry.
  m_font_runs.clear();
  ShapedLine line;
  line.text = std::string(text);
  line.decorations.reserve(runs.size());
  for (const TextRun& run : runs) {
    FontId id = resolve_font(run.font);
    // A run of a different style in the same font shapes with its neighbours.
    if (!m_font_runs.empty() && m_font_runs.back().font_id == id) {
      // Two runs of 3 and 4 bytes that differ only in colour become one font run of 7, yet keep
      // two decorations. Recolouring a text therefore finds the same cached layout.
      m_font_runs.back().len += run.len;
    } else {
      m_font_runs.push_back({run.len, id});
    }
    line.decorations.push_back({run.len, run.color, run.background, run.underline, run.strikethrough});
  }
  const CachedLine& entry = layout_line(text, font_size, m_font_runs);
  // Shared, so the line stays usable after its entry leaves the cache. Wraps found through one
  // line serve the others with the same text, size and fonts.
  line.layout = entry.layout;
  line.wraps = entry.wraps;
  return line;
}

void WindowTextSystem::rewrap(WrappedLine& line, std::optional<float> wrap_width) {
  // Cleared first, because widest_row takes a line without boundaries to be a single row.
  line.wrap_boundaries.clear();
  line.truncated = false;
  line.truncated_at.reset();
  auto& wraps = line.unwrapped.wraps;
  if (!wraps) wraps = std::make_shared<LineWraps>();
  if (!wrap_width || line.unwrapped.width() <= *wrap_width) {
    if (!wraps->unwrapped_widest) wraps->unwrapped_widest = widest_row(line);
    line.widest = *wraps->unwrapped_widest;
    return;
  }
  auto& recent = wraps->recent;
  const auto same_width = [&](const LineWraps::AtWidth& w) { return w.width == *wrap_width; };
  // Widths are matched exactly; the list is short enough to scan.
  if (auto it = std::find_if(recent.begin(), recent.end(), same_width); it != recent.end()) {
    line.wrap_boundaries = it->boundaries;
    line.widest = it->widest;
    return;
  }
  // Break opportunities depend on the text alone, so they are found at the first wrap and kept for
  // other widths.
  if (!wraps->breaks) wraps->breaks = m_platform->line_break_opportunities(line.unwrapped.text);
  line.wrap_boundaries = wrap_line(line.unwrapped, *wraps->breaks, *wrap_width);
  line.widest = widest_row(line);
  // The oldest width goes out first; finding a width again doesn't renew it.
  if (recent.size() == LineWraps::k_kept) recent.erase(recent.begin());
  recent.push_back({*wrap_width, line.wrap_boundaries, line.widest});
}

std::vector<WrappedLine> WindowTextSystem::shape_text(std::string_view text, float font_size,
                                                      std::span<const TextRun> runs, std::optional<float> wrap_width) {
  std::vector<WrappedLine> lines;
  if (text.find('\n') == std::string_view::npos) {
    // One paragraph: the runs as they are.
    WrappedLine& line = lines.emplace_back();
    line.unwrapped = shape_line(text, font_size, runs);
    rewrap(line, wrap_width);
    return lines;
  }
  std::size_t run_ix = 0;
  std::size_t run_used = 0;  // bytes of runs[run_ix] given to earlier paragraphs
  std::size_t start = 0;
  std::vector<TextRun> paragraph_runs;
  // Each pass shapes one paragraph, and the runs are consumed in step with the text. For "ab\ncd"
  // with runs of 4 and 1 bytes, "ab" takes 2 bytes of the first run, the line feed takes a third,
  // and "cd" gets the remaining 1 followed by the second run's 1.
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view paragraph = text.substr(start, end - start);

    // Cut the runs to the paragraph; an empty paragraph keeps the font of
    // the run it sits in, so its row has that font's height.
    paragraph_runs.clear();
    std::size_t need = paragraph.size();
    while (need > 0 && run_ix < runs.size()) {
      std::size_t take = std::min(need, runs[run_ix].len - run_used);
      TextRun piece = runs[run_ix];
      piece.len = take;
      if (take > 0) paragraph_runs.push_back(std::move(piece));
      need -= take;
      run_used += take;
      if (run_used == runs[run_ix].len) {
        ++run_ix;
        run_used = 0;
      }
    }
    if (paragraph_runs.empty() && !runs.empty()) {
      // Once the runs are used up, as after a final line feed, the last run supplies the font.
      TextRun piece = runs[std::min(run_ix, runs.size() - 1)];
      piece.len = 0;
      paragraph_runs.push_back(std::move(piece));
    }

    WrappedLine line;
    line.unwrapped = shape_line(paragraph, font_size, paragraph_runs);
    rewrap(line, wrap_width);
    lines.push_back(std::move(line));

    // Tested before stepping over the line feed, so "ab\n" yields two lines, the second one empty.
    if (end == text.size()) break;
    start = end + 1;
    // The line feed's byte belongs to a run too.
    if (run_ix < runs.size()) {
      if (++run_used == runs[run_ix].len) {
        ++run_ix;
        run_used = 0;
      }
    }
  }
  return lines;
}

namespace {

// Whether the style gives the run (as run_for_style makes it), read from
// the style without making one.
bool is_style_run(const TextRun& run, const TextStyle& style) {
  // The length isn't compared: it follows from the text, and style_run is stored with length 0.
  return run.font.family == style.font_family && run.font.weight == weight_of(style.font_weight) &&
         run.font.style == (style.italic ? FontStyle::Italic : FontStyle::Normal) && run.color == style.color;
}

}  // namespace

bool TextShapes::matches(const TextShapeKey& key) const {
  // The style is compared even when the key has runs of its own, because the ellipsis takes its
  // font and colour from style_run when no run is left to copy. For a plain entry the stored runs
  // were made from the style, so comparing them would add nothing.
  return font_size == key.font_size && wraps == key.wraps && max_rows == key.max_rows && ellipsis == key.ellipsis &&
         plain == key.runs.empty() && text == key.text && is_style_run(style_run, *key.style) &&
         (plain || std::ranges::equal(runs, key.runs));
}

const std::shared_ptr<const ShapedText>* TextShapes::find(float width) const {
  // One uncut, unwrapped shaping answers for every width from whole_width up. The pointer returned
  // refers into this object, and a later keep may replace or erase what it points to.
  if (whole && width >= whole_width) return &whole;
  for (const auto& [at, shaped] : at_widths) {
    if (at == width) return &shaped;
  }
  return nullptr;
}

const std::shared_ptr<const ShapedText>& TextShapes::keep(float width, std::shared_ptr<const ShapedText> shaped) {
  // Wider than every paragraph, nothing wraps, and the cut of a row clamp
  // or an ellipsis is the same at every such width unless it shortens a
  // row to make room for the ellipsis.
  float widest = 0;
  // Has to be read before shaped is moved from. With paragraphs 80 and 120 wide, an uncut shaping
  // made at 200 is kept as whole from 120 up, and find(150) then returns it.
  for (const WrappedLine& line : shaped->lines) widest = std::max(widest, line.layout().width);
  if (!shaped->cut && width >= widest) {
    whole = std::move(shaped);
    whole_width = widest;
    return whole;
  }
  // Makes room by dropping the width that was added first.
  if (at_widths.size() == k_kept) at_widths.erase(at_widths.begin());
  return at_widths.emplace_back(width, std::move(shaped)).second;
}

const std::shared_ptr<TextShapes>& WindowTextSystem::text_shapes(const TextShapeKey& key) {
  // Every text element asks once a frame: the hash takes the text and what
  // is cheap to read of the rest, and a match compares the whole key.
  std::uint64_t h = std::hash<std::string_view>{}(key.text);
  h = mix(h, std::bit_cast<std::uint32_t>(key.font_size));
  h = mix(h, static_cast<std::size_t>(key.style->font_weight));
  for (const TextRun& r : key.runs) h = mix(mix(h, r.len), std::bit_cast<std::uint32_t>(r.font.weight));
  // The shift by two leaves the low bits to the flags: one row, no wrapping and an ellipsis give 4
  // | 0 | 1 = 5.
  h = mix(h, key.max_rows << 2 | static_cast<std::size_t>(key.wraps) << 1 | static_cast<std::size_t>(key.ellipsis));
  if (auto it = m_texts.find(h); it != m_texts.end() && it->second->matches(key)) return it->second;
  if (auto it = m_previous_texts.find(h); it != m_previous_texts.end() && it->second->matches(key)) {
    // Moving the node keeps the entry's serial and its shapings, so a text unchanged since the
    // last frame gives the same layout content key.
    auto node = m_previous_texts.extract(it);
    m_texts.erase(h);
    return m_texts.insert(std::move(node)).position->second;
  }
  auto entry = std::make_shared<TextShapes>();
  // A new entry gets a new number, which the text element mixes into its content key.
  entry->serial = ++m_last_serial;
  // Copied, since the key only views the caller's text.
  entry->text = std::string(key.text);
  entry->font_size = key.font_size;
  entry->plain = key.runs.empty();
  if (entry->plain) {
    entry->runs.push_back(run_for_style(*key.style, key.text.size()));
  } else {
    entry->runs.assign(key.runs.begin(), key.runs.end());
  }
  entry->style_run = run_for_style(*key.style, 0);
  entry->wraps = key.wraps;
  entry->max_rows = key.max_rows;
  entry->ellipsis = key.ellipsis;
  return m_texts.insert_or_assign(h, std::move(entry)).first->second;
}

void WindowTextSystem::finish_frame() {
  // Swapped, so that the maps keep their buckets from frame to frame.
  std::swap(m_previous_lines, m_lines);
  m_lines.clear();
  std::swap(m_previous_texts, m_texts);
  m_texts.clear();
}

}  // namespace veska::quirn
