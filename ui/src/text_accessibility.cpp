/*
 * Cuts an editor's laid-out text into runs for the accessibility tree and translates between byte
 * offsets and positions in those runs. update comes first: it shifts the runs when the same layout
 * has merely moved and rebuilds them otherwise. build_run_nodes then gives the runs ids and writes
 * their nodes. offset_of finds a run by those ids, so after a rebuild it answers nothing until
 * build_run_nodes has run again.
 */
#include "veska/ui/text_accessibility.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/draft.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/ui/editor_layout.hpp"

namespace veska::ui {

namespace {

/// A cluster this long or longer is given as its scalar values instead, so
/// a run's character lengths fit in a byte each.
constexpr std::size_t k_max_cluster_bytes = 256;

/// Starts of the word-boundary segments holding something other than white space.
std::unordered_set<std::size_t> word_starts_of(std::string_view text) {
  std::unordered_set<std::size_t> starts;
  const std::vector<std::size_t> segments = protocol::word_segment_starts(text);
  // For "ab cd" the segments start at 0, 2 and 3; the one at 2 is a space, so the word starts are
  // 0 and 3.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t end = i + 1 < segments.size() ? segments[i + 1] : text.size();
    for (std::size_t at = segments[i]; at < end;) {
      const protocol::DecodedChar c = protocol::decode_char_at(text, at);
      if (!protocol::is_white_space(c.value)) {
        starts.insert(segments[i]);
        break;
      }
      at += c.length;
    }
  }
  return starts;
}

}  // namespace

quirn::AccessibleRect accessible_range_bounds(const EditorLayout& layout, const std::string& text, quirn::Point origin,
                                              float scale, std::size_t start, std::size_t end) {
  // Both offsets must lie between characters: inside the two bytes of "Ж", offset 1 floors to 0,
  // differs and ends in fatal.
  if (protocol::floor_char_boundary(text, start) != std::min(start, text.size()) ||
      protocol::floor_char_boundary(text, end) != std::min(end, text.size())) {
    quirn::fatal("an accessible range inside a character");
  }
  // Where a line wraps, one offset has two caret places. The start takes the beginning of the
  // lower row and the end takes the close of the upper one, so a range that ends at the wrap stays
  // on its own row.
  const quirn::Point p0 = layout.caret_position(start, true);
  const quirn::Point p1 = layout.caret_position(end, false);
  float width = 0;
  if (start < end) {
    if (text[end - 1] == '\n') {
      width = k_selected_line_feed_width;
    } else if (p0.y == p1.y) {
      width = std::max(p1.x - p0.x, 0.0F);
    } else {
      width = std::max(layout.width() - p0.x, 0.0F);
    }
  }
  quirn::AccessibleRect rect;
  rect.left = (static_cast<double>(p0.x) + origin.x) * scale;
  rect.top = (static_cast<double>(p0.y) + origin.y) * scale;
  rect.right = rect.left + static_cast<double>(width) * scale;
  rect.bottom = rect.top + static_cast<double>(layout.line_height()) * scale;
  return rect;
}

void TextAccessibility::update(const std::shared_ptr<const EditorLayout>& layout, const protocol::DraftText& draft,
                               quirn::Point origin, float scale) {
  const bool reversed = draft.cursor_at_start();
  // The focus is the end that moves: a selection of 2 to 7 with the cursor at its start has anchor
  // 7 and focus 2.
  m_anchor = reversed ? draft.selection_end() : draft.selection_start();
  m_focus = reversed ? draft.selection_start() : draft.selection_end();
  // The same layout object is taken to mean the same text and geometry, and holding it in
  // m_key_layout keeps its address from being reused. A new scale rebuilds, since the character
  // widths were scaled too.
  if (layout == m_key_layout && scale == m_key_scale) {
    const double dx = (static_cast<double>(origin.x) - m_key_origin.x) * scale;
    const double dy = (static_cast<double>(origin.y) - m_key_origin.y) * scale;
    if (dx != 0 || dy != 0) {
      for (AccessibleTextRun& run : m_runs) {
        run.bounds.left += dx;
        run.bounds.right += dx;
        run.bounds.top += dy;
        run.bounds.bottom += dy;
      }
    }
  } else {
    rebuild(*layout, draft, origin, scale);
  }
  m_key_layout = layout;
  m_key_origin = origin;
  m_key_scale = scale;
}

void TextAccessibility::rebuild(const EditorLayout& layout, const protocol::DraftText& draft, quirn::Point origin,
                                float scale) {
  const std::string& text = draft.text();
  const Geometry geometry{&layout, &text, origin, scale};
  const std::unordered_set<std::size_t> word_starts = word_starts_of(text);
  m_runs.clear();
  const std::vector<std::size_t> stops = protocol::grapheme_stops(text);
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    const std::size_t start = stops[i];
    const std::size_t end = stops[i + 1];
    if (end - start < k_max_cluster_bytes) {
      push_cluster(start, std::string_view(text).substr(start, end - start), word_starts.contains(start), geometry);
      continue;
    }
    for (std::size_t at = start; at < end;) {
      const std::size_t length = protocol::decode_char_at(text, at).length;
      push_cluster(at, std::string_view(text).substr(at, length), word_starts.contains(at), geometry);
      at += length;
    }
  }
  // Gives the caret a place after a final line feed or in empty text: "a\n" yields a run at 0 and
  // an empty one at 2.
  if (m_runs.empty() || text.ends_with('\n')) {
    AccessibleTextRun trailing;
    trailing.start = text.size();
    trailing.bounds = accessible_range_bounds(layout, text, origin, scale, text.size(), text.size());
    m_runs.push_back(std::move(trailing));
  }
  m_run_ids.clear();
  m_revision = draft.revision();
  ++m_builds;
}

void TextAccessibility::push_cluster(std::size_t offset, std::string_view bytes, bool word_start,
                                     const Geometry& geometry) {
  const quirn::AccessibleRect rect = accessible_range_bounds(*geometry.layout, *geometry.text, geometry.origin,
                                                             geometry.scale, offset, offset + bytes.size());
  // A run stays on one row, ends at a line feed and is capped in length; the cap must keep its
  // character indexes within the byte they are cast to below.
  if (m_runs.empty() || m_runs.back().bounds.top != rect.top ||
      m_runs.back().character_count() >= k_max_run_characters || m_runs.back().text.ends_with('\n')) {
    AccessibleTextRun run;
    run.start = offset;
    run.bounds = rect;
    m_runs.push_back(std::move(run));
  }
  AccessibleTextRun& run = m_runs.back();
  if (word_start) run.word_starts.push_back(static_cast<std::uint8_t>(run.character_count()));
  run.character_positions.push_back(static_cast<float>(rect.left - run.bounds.left));
  run.character_widths.push_back(static_cast<float>(std::max(rect.right - rect.left, 0.0)));
  if (!std::isnan(rect.right)) run.bounds.right = std::max(run.bounds.right, rect.right);
  run.text.append(bytes);
  run.character_ends.push_back(run.text.size());
}

void TextAccessibility::build_run_nodes(quirn::AccessibilityTreeBuilder& builder, std::uint64_t input_node,
                                        const std::function<void(std::size_t)>& while_open) {
  const std::size_t n = m_runs.size();
  if (n == 0) return;
  m_run_ids.clear();
  // The ids come in a pass of their own because next_on_line needs the id of a run not yet pushed.
  for (std::size_t i = 0; i < n; ++i) m_run_ids.push_back(quirn::derived_node_id(input_node, "editor-run", i));
  for (std::size_t i = 0; i < n; ++i) {
    const AccessibleTextRun& run = m_runs[i];
    quirn::AccessibilityNode& node = builder.push(m_run_ids[i], quirn::AccessibilityRole::TextRun);
    node.actions.push_back(quirn::AccessibilityAction::ScrollIntoView);
    node.value = run.text;
    node.bounds = run.bounds;
    // Counts on a leading 0 in character_ends: for "a" and "Ж" the ends are 0, 1, 3 and the
    // lengths 1 and 2.
    for (std::size_t k = 1; k < run.character_ends.size(); ++k) {
      node.character_lengths.push_back(static_cast<std::uint8_t>(run.character_ends[k] - run.character_ends[k - 1]));
    }
    node.character_positions = run.character_positions;
    node.character_widths = run.character_widths;
    node.word_starts = run.word_starts;
    if (i > 0 && m_runs[i - 1].bounds.top == run.bounds.top) node.previous_on_line = m_run_ids[i - 1];
    if (i + 1 < n && m_runs[i + 1].bounds.top == run.bounds.top) node.next_on_line = m_run_ids[i + 1];
    if (while_open) while_open(i);
    builder.pop();
  }
  // With the runs popped, the current node is the one the caller had open, which must be the
  // input's. The selection needs the ids filled above.
  quirn::AccessibilityNode& input = builder.current();
  input.clips_children = true;
  input.text_selection = quirn::TextSelection{text_position(m_anchor), text_position(m_focus)};
}

quirn::TextPosition TextAccessibility::text_position(std::size_t offset) const {
  if (m_runs.empty()) return {};
  // Finds the last run starting at or before the offset, then the last character end not past it.
  // With runs at 0 and 6 and ends 0, 1, 3 in the second, offset 8 is 2 bytes in and gives index 1,
  // the start of the character it falls in.
  const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), offset,
                                      [](std::size_t value, const AccessibleTextRun& run) { return value < run.start; });
  const std::size_t index = after == m_runs.begin() ? 0 : static_cast<std::size_t>(after - m_runs.begin()) - 1;
  const AccessibleTextRun& run = m_runs[index];
  const std::size_t d = std::min(offset - std::min(offset, run.start), run.text.size());
  const auto end = std::upper_bound(run.character_ends.begin(), run.character_ends.end(), d);
  const std::size_t k = static_cast<std::size_t>(end - run.character_ends.begin()) - 1;
  return {index < m_run_ids.size() ? m_run_ids[index] : 0, k};
}

std::optional<std::size_t> TextAccessibility::offset_of(const quirn::TextPosition& position) const {
  const auto it = std::find(m_run_ids.begin(), m_run_ids.end(), position.node);
  if (it == m_run_ids.end()) return std::nullopt;
  const AccessibleTextRun& run = m_runs[static_cast<std::size_t>(it - m_run_ids.begin())];
  // character_ends has one entry more than there are characters, so the index after the last one
  // is valid and gives the run's end.
  if (position.character_index >= run.character_ends.size()) return std::nullopt;
  return run.start + run.character_ends[position.character_index];
}

}  // namespace veska::ui
