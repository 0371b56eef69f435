#include "veska/protocol/draft.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/base/text.hpp"

namespace veska::protocol {
namespace {

constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

/// Overwrites the whole storage, spare capacity included (it may hold an
/// earlier, longer text), through a volatile pointer, so the compiler cannot
/// drop the stores as dead before the buffer is freed; the text is emptied.
void wipe_storage(std::string& text) noexcept {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.capacity(); ++i) bytes[i] = '\0';
  text.clear();
}

/// The most bytes a text of `limit` UTF-16 units can take: three for each
/// unit of the Basic Multilingual Plane, four for each pair of the others.
std::size_t most_bytes_for(std::optional<std::size_t> limit) {
  if (!limit || *limit > k_draft_max_bytes / 3) return k_draft_max_bytes;
  return 3 * *limit;
}

// The UTF-16 length of well-formed UTF-8: one unit per character, two for the
// four-byte ones. Counting lead bytes keeps the limit test of every keystroke
// a plain pass over the bytes.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    units += static_cast<std::size_t>((value & 0xC0) != 0x80) + static_cast<std::size_t>(value >= 0xF0);
  }
  return units;
}

/// Line breaks and tabs made what the input keeps, and ill-formed bytes made
/// U+FFFD so the model only ever holds well-formed UTF-8. None when the
/// result would pass `room` bytes; nothing is ever cut.
std::optional<std::string> normalize_line_breaks(std::string_view text, std::size_t room, bool multiline) {
  std::string out;
  out.reserve(std::min(room, text.size()));
  const std::string_view line_feed = multiline ? "\n" : " ";
  for (std::size_t offset = 0; offset < text.size();) {
    const auto c = base::decode_utf8(text, offset);
    std::string_view piece = text.substr(offset, c.length);
    std::size_t taken = c.length;
    if (!c.valid) {
      piece = k_replacement_character;
    } else if (c.value == U'\r') {
      piece = line_feed;
      if (offset + 1 < text.size() && text[offset + 1] == '\n') taken = 2;
    } else if ((c.value == U'\n' || c.value == U'\t') && !multiline) {
      piece = " ";
    }
    if (out.size() + piece.size() > room) return std::nullopt;
    out.append(piece);
    offset += taken;
  }
  return out;
}

/// The byte offset of the first character whose UTF-16 units would pass
/// `units`; the text's size when none does.
std::size_t byte_offset_of_utf16(std::string_view text, std::size_t units) {
  std::size_t counted = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto c = base::decode_utf8(text, offset);
    const std::size_t width = c.valid && c.value > 0xFFFF ? 2 : 1;
    if (counted + width > units) return offset;
    counted += width;
    offset += c.length;
  }
  return text.size();
}

bool holds_non_white_space(std::string_view segment) {
  for (std::size_t offset = 0; offset < segment.size();) {
    const auto c = decode_char_at(segment, offset);
    if (!is_white_space(c.value)) return true;
    offset += c.length;
  }
  return false;
}

/// A run of white space holding a line feed, which joining lines collapses
/// into one space.
struct LineBreakRun {
  std::size_t start = 0;
  std::size_t end = 0;
};

std::vector<LineBreakRun> line_break_runs(std::string_view text, std::size_t start, std::size_t end) {
  std::vector<LineBreakRun> runs;
  std::size_t offset = start;
  while (offset < end) {
    auto c = decode_char_at(text, offset);
    if (!is_white_space(c.value)) {
      offset += c.length;
      continue;
    }
    const std::size_t run_start = offset;
    bool holds_line_feed = false;
    while (offset < end) {
      c = decode_char_at(text, offset);
      if (!is_white_space(c.value)) break;
      holds_line_feed = holds_line_feed || c.value == U'\n';
      offset += c.length;
    }
    if (holds_line_feed) runs.push_back({run_start, std::min(offset, end)});
  }
  return runs;
}

enum class RangeEdge : std::uint8_t { Start, End };

/// Where an offset lands once every run has become one space: outside the
/// runs it moves back by what the runs before it lost; inside one, a start
/// lands on the space and an end just after it.
std::uint64_t map_through_runs(const std::vector<LineBreakRun>& runs, std::uint64_t offset, RangeEdge edge) {
  std::uint64_t removed = 0;
  for (const auto& run : runs) {
    if (run.end <= offset) {
      removed += run.end - run.start - 1;
    } else if (run.start < offset) {
      return run.start - removed + (edge == RangeEdge::End ? 1 : 0);
    } else {
      break;
    }
  }
  return offset - removed;
}

}  // namespace

DraftText::DraftText(std::optional<std::size_t> limit, DraftLines lines)
    : m_limit(limit), m_multiline(lines == DraftLines::Multi) {}

// ---- whole text --------------------------------------------------------------

bool DraftText::reset_text(std::string_view text) {
  auto normalized = normalize_line_breaks(text, std::numeric_limits<std::size_t>::max(), m_multiline);
  VESKA_VERIFY(normalized.has_value());
  if (normalized->size() > k_draft_max_bytes) {
    normalized->resize(protocol::grapheme_floor(*normalized, k_draft_max_bytes));
  }
  take_text(std::move(*normalized));
  m_spans.clear();
  m_marked.reset();
  if (m_composition_base) release(m_composition_base->text);
  m_composition_base.reset();
  m_undo_history.clear();
  m_redo_history.clear();
  m_selection_start = m_selection_end = m_text.size();
  m_cursor_at_start = false;
  ++m_revision;
  return !m_limit || utf16_length(m_text) <= *m_limit;
}

std::expected<void, DraftTooLong> DraftText::set_text(std::string_view text) {
  DraftText fresh(m_limit, m_multiline ? DraftLines::Multi : DraftLines::Single);
  if (m_secret) fresh.keep_secret();
  const auto edit = fresh.replace_range(0, 0, text);
  if (!edit) return std::unexpected(edit.error());
  fresh.m_undo_history.clear();
  fresh.m_revision = m_revision + 1;
  // The buffers the assignment frees hold nothing of a secret any more.
  if (m_secret) wipe();
  *this = std::move(fresh);
  return {};
}

void DraftText::clear() {
  const auto cleared = set_text({});
  VESKA_VERIFY(cleared.has_value());
}

void DraftText::keep_secret() {
  if (m_secret) return;
  m_secret = true;
  for (DraftSnapshot& step : m_undo_history) release(step.text);
  for (DraftSnapshot& step : m_redo_history) release(step.text);
  m_undo_history.clear();
  m_redo_history.clear();
  // Room for the longest text the limit lets in, so that typing never moves
  // the text and leaves its earlier storage behind unwiped.
  reserve_secret(most_bytes_for(m_limit));
}

void DraftText::wipe() {
  wipe_storage(m_text);
  for (DraftSnapshot& step : m_undo_history) wipe_storage(step.text);
  for (DraftSnapshot& step : m_redo_history) wipe_storage(step.text);
  if (m_composition_base) wipe_storage(m_composition_base->text);
  m_undo_history.clear();
  m_redo_history.clear();
  m_composition_base.reset();
  m_spans.clear();
  m_marked.reset();
  m_selection_start = m_selection_end = 0;
  m_cursor_at_start = false;
  ++m_revision;
}

void DraftText::release(std::string& text) const noexcept {
  if (m_secret) wipe_storage(text);
}

void DraftText::reserve_secret(std::size_t size) {
  if (size <= m_text.capacity()) return;
  std::string room;
  room.reserve(size);
  room.assign(m_text);
  wipe_storage(m_text);
  m_text.swap(room);
}

void DraftText::take_text(std::string&& text) {
  if (!m_secret) {
    m_text = std::move(text);
    return;
  }
  // Copied into the storage the secret already has, so the old buffer is not freed unwiped.
  reserve_secret(text.size());
  m_text.assign(text);
  release(text);
}

// ---- editing -----------------------------------------------------------------

std::expected<std::string, DraftTooLong> DraftText::normalize_insertion(std::size_t start, std::size_t end,
                                                                       std::string_view text,
                                                                       LimitTest limit_test) const {
  const std::size_t remaining = m_text.size() - (end - start);
  const std::size_t room = remaining < k_draft_max_bytes ? k_draft_max_bytes - remaining : 0;
  // Normalising at most halves a text (every CR LF pair becoming one byte),
  // so anything longer than twice the room cannot fit: refused before any
  // work or allocation.
  if (text.size() > 2 * room) return std::unexpected(DraftTooLong{});
  auto normalized = normalize_line_breaks(text, room, m_multiline);
  if (!normalized) return std::unexpected(DraftTooLong{});
  if (limit_test == LimitTest::Apply && m_limit) {
    const std::string_view current = m_text;
    const std::size_t units = utf16_length(current.substr(0, start)) + utf16_length(current.substr(end)) +
                              utf16_length(*normalized);
    // An over-long text (a reset may leave one) may still be made strictly
    // shorter; an edit that keeps its length is refused.
    if (units > *m_limit && units >= utf16_length(current)) return std::unexpected(DraftTooLong{});
  }
  return std::move(*normalized);
}

DraftEdit DraftText::replace_range(std::size_t start, std::size_t end, std::string_view text) {
  start = clamp_to_char(start);
  end = clamp_to_char(end);
  if (start > end) std::swap(start, end);
  auto normalized = normalize_insertion(start, end, text, LimitTest::Apply);
  if (!normalized) return std::unexpected(normalized.error());

  const bool was_composing = m_composition_base.has_value();
  DraftSnapshot prior = was_composing ? std::move(*m_composition_base) : snapshot();
  m_composition_base.reset();

  // Enter on the empty line that ends a quote ends the quote before that
  // line: the new line break lies outside it.
  if (*normalized == "\n" && start == end && start > 0 && m_text[start - 1] == '\n') {
    for (auto& span : m_spans) {
      if (span.style.kind == FormatStyle::Kind::Quote && span.end == start && span.start + 1 < start) {
        span.end = start - 1;
      }
    }
  }
  splice(start, end, *normalized);
  const std::size_t caret = clamp_to_char(start + normalized->size());
  release(*normalized);

  m_selection_start = m_selection_end = caret;
  m_cursor_at_start = false;
  m_marked.reset();
  ++m_revision;
  if (m_text != prior.text || m_spans != prior.spans) {
    push_undo(std::move(prior));
    return true;
  }
  release(prior.text);
  // Ending a composition is a visible change even when it leaves the text
  // as it was.
  return was_composing;
}

void DraftText::splice(std::size_t start, std::size_t end, std::string_view replacement) {
  const std::size_t length = replacement.size();
  if (end - start == length && std::string_view(m_text).substr(start, length) == replacement) return;
  const auto diff = static_cast<std::int64_t>(length) - static_cast<std::int64_t>(end - start);
  const auto shift = [diff](std::uint64_t offset) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + diff); };

  // Each span is adjusted in list order; the survivors keep their order.
  const auto adjust = [&](TextFormat& span) {
    if (start == end) {
      const std::size_t point = start;
      if (span.style.kind == FormatStyle::Kind::Quote && span.start <= point && point <= span.end) {
        span.end += length;  // an insertion at either edge of a quote joins it
      } else if (span.end > point) {
        if (span.start >= point) span.start += length;  // typing right before a span does not join it
        span.end += length;
      }
      return true;
    }
    if (span.end <= start) return true;
    if (span.start >= end) {
      span.start = shift(span.start);
      span.end = shift(span.end);
    } else if (span.start <= start && span.end >= end) {
      span.end = shift(span.end);  // the new text takes the covering span's style
    } else if (span.start < start && span.end < end) {
      span.end = start;
    } else if (span.start >= start && span.end <= end) {
      return false;  // it lay inside the replaced range
    } else {
      span.start = start + length;
      span.end = shift(span.end);
    }
    return span.start < span.end;
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_spans.size(); ++i) {
    if (!adjust(m_spans[i])) continue;
    if (kept != i) m_spans[kept] = std::move(m_spans[i]);
    ++kept;
  }
  m_spans.resize(kept);
  if (m_secret) reserve_secret(m_text.size() - (end - start) + length);
  m_text.replace(start, end - start, replacement);
}

bool DraftText::set_spans(std::vector<TextFormat> spans, RecordUndo record) {
  if (spans == m_spans || m_composition_base || !are_valid_formats_for(spans, m_text)) return false;
  if (record == RecordUndo::Yes) push_undo(snapshot());
  m_spans = std::move(spans);
  ++m_revision;
  return true;
}

bool DraftText::set_spans_joining_lines(std::vector<TextFormat> spans, std::size_t start, std::size_t end) {
  if (m_composition_base || end > m_text.size() || start > end || !is_char_boundary(m_text, start) ||
      !is_char_boundary(m_text, end)) {
    return false;
  }
  if (std::string_view(m_text).substr(start, end - start).find('\n') == std::string_view::npos) {
    return set_spans(std::move(spans), RecordUndo::Yes);
  }
  const auto runs = line_break_runs(m_text, start, end);
  std::string joined;
  joined.reserve(m_text.size());
  std::size_t copied = 0;
  for (const auto& run : runs) {
    joined.append(m_text, copied, run.start - copied);
    joined.push_back(' ');
    copied = run.end;
  }
  joined.append(m_text, copied);
  for (auto& span : spans) {
    span.start = map_through_runs(runs, span.start, RangeEdge::Start);
    span.end = map_through_runs(runs, span.end, RangeEdge::End);
  }
  if (!are_valid_formats_for(spans, joined)) return false;

  push_undo(snapshot());
  const auto new_start = static_cast<std::size_t>(map_through_runs(runs, start, RangeEdge::Start));
  const auto new_end = static_cast<std::size_t>(map_through_runs(runs, end, RangeEdge::End));
  take_text(std::move(joined));
  m_spans = std::move(spans);
  m_selection_start = clamp_to_char(std::min(new_start, new_end));
  m_selection_end = clamp_to_char(std::max(new_start, new_end));
  m_cursor_at_start = false;
  ++m_revision;
  return true;
}

// ---- composition and history -------------------------------------------------

ByteRange DraftText::input_method_range(std::optional<Utf16Range> range16) const {
  if (range16) return byte_range_from_utf16(*range16);
  if (m_marked) return *m_marked;
  return {m_selection_start, m_selection_end};
}

std::expected<void, DraftTooLong> DraftText::replace_and_mark(std::optional<Utf16Range> range16,
                                                              std::string_view text,
                                                              std::optional<Utf16Range> selected16) {
  const ByteRange range = input_method_range(range16);
  auto normalized = normalize_insertion(range.start, range.end, text, LimitTest::Apply);
  if (!normalized) return std::unexpected(normalized.error());
  std::size_t selected_start = normalized->size();
  std::size_t selected_end = normalized->size();
  if (selected16) {
    selected_start = insertion_offset_from_utf16(text, selected16->start);
    selected_end = insertion_offset_from_utf16(text, selected16->end);
  }
  // The state before the first marked text is what the whole composition
  // undoes to.
  if (!m_composition_base) m_composition_base = snapshot();
  splice(range.start, range.end, *normalized);
  m_marked = ByteRange{range.start, range.start + normalized->size()};
  release(*normalized);
  const std::size_t first = clamp_to_char(range.start + selected_start);
  const std::size_t second = clamp_to_char(range.start + selected_end);
  m_selection_start = std::min(first, second);
  m_selection_end = std::max(first, second);
  m_cursor_at_start = false;
  ++m_revision;
  return {};
}

DraftEdit DraftText::replace_in_utf16_range(std::optional<Utf16Range> range16, std::string_view text) {
  const ByteRange range = input_method_range(range16);
  return replace_range(range.start, range.end, text);
}

bool DraftText::finish_undo_group() {
  const bool had_base = m_composition_base.has_value();
  const bool had_marked = m_marked.has_value();
  if (had_base) {
    DraftSnapshot base = std::move(*m_composition_base);
    m_composition_base.reset();
    if (base.text != m_text || base.spans != m_spans) push_undo(std::move(base));
  }
  m_marked.reset();
  // Only a change is a new revision: leaving a chat closes its composer's
  // group every time, and a bump without one would throw away the layouts
  // kept for the unchanged text.
  if (had_base || had_marked) ++m_revision;
  return had_base;
}

bool DraftText::cancel_composition() {
  if (!m_composition_base) return false;
  DraftSnapshot base = std::move(*m_composition_base);
  m_composition_base.reset();
  restore(std::move(base));
  m_marked.reset();
  ++m_revision;
  return true;
}

bool DraftText::undo() {
  if (cancel_composition()) return true;
  if (m_undo_history.empty()) return false;
  DraftSnapshot previous = std::move(m_undo_history.back());
  m_undo_history.pop_back();
  m_redo_history.push_back(snapshot());
  restore(std::move(previous));
  ++m_revision;
  return true;
}

bool DraftText::redo() {
  if (m_composition_base || m_redo_history.empty()) return false;
  DraftSnapshot next = std::move(m_redo_history.back());
  m_redo_history.pop_back();
  // Straight back onto the undo history: redo never drops an undo step, and
  // undo and redo together never hold more than the cap.
  m_undo_history.push_back(snapshot());
  restore(std::move(next));
  ++m_revision;
  return true;
}

void DraftText::push_undo(DraftSnapshot snapshot) {
  if (m_secret) {
    release(snapshot.text);
    return;
  }
  if (m_undo_history.size() >= k_draft_history_max) m_undo_history.pop_front();
  m_undo_history.push_back(std::move(snapshot));
  m_redo_history.clear();
}

DraftSnapshot DraftText::snapshot() const {
  return {m_text, m_spans, m_selection_start, m_selection_end, m_cursor_at_start};
}

void DraftText::restore(DraftSnapshot snapshot) {
  take_text(std::move(snapshot.text));
  m_spans = std::move(snapshot.spans);
  m_selection_start = snapshot.selection_start;
  m_selection_end = snapshot.selection_end;
  m_cursor_at_start = snapshot.cursor_at_start;
}

// ---- offsets -----------------------------------------------------------------

Utf16Range DraftText::utf16_range(std::size_t start, std::size_t end) const {
  return {utf16_len_before(m_text, start), utf16_len_before(m_text, end)};
}

ByteRange DraftText::byte_range_from_utf16(Utf16Range range16) const {
  const std::size_t first = clamp_to_char(byte_offset_of_utf16(m_text, range16.start));
  const std::size_t second = clamp_to_char(byte_offset_of_utf16(m_text, range16.end));
  return {std::min(first, second), std::max(first, second)};
}

std::size_t DraftText::clamp_to_char(std::size_t offset) const { return floor_char_boundary(m_text, offset); }

// ---- cursor, words and deletion ------------------------------------------------

void DraftText::place_selection(std::size_t anchor, std::size_t target) {
  m_selection_start = std::min(anchor, target);
  m_selection_end = std::max(anchor, target);
  m_cursor_at_start = target < anchor;
}

void DraftText::move_cursor(CaretDirection direction, ExtendSelection extend, CaretStep step) {
  const bool forward = direction == CaretDirection::Forward;
  if (m_selection_start != m_selection_end && extend == ExtendSelection::No) {
    const std::size_t caret = forward ? m_selection_end : m_selection_start;
    place_selection(caret, caret);
    return;
  }
  const std::size_t from = cursor();
  std::size_t target = 0;
  if (step == CaretStep::Word) {
    target = word_boundary(from, direction);
  } else if (forward) {
    target = next_grapheme_boundary(m_text, from);
  } else {
    target = prev_grapheme_boundary(m_text, from);
  }
  move_to(target, extend);
}

void DraftText::move_to(std::size_t offset, ExtendSelection extend) {
  const std::size_t target = clamp_to_char(offset);
  const std::size_t anchor = m_cursor_at_start ? m_selection_end : m_selection_start;
  place_selection(extend == ExtendSelection::Yes ? anchor : target, target);
}

void DraftText::select_word_at_cursor() {
  if (m_text.empty()) {
    place_selection(0, 0);
    return;
  }
  const std::size_t at = std::min(cursor(), m_text.size() - 1);
  const auto starts = word_segment_starts(m_text);
  std::size_t start = 0;
  std::size_t end = m_text.size();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : m_text.size();
    if (starts[i] <= at && at < next) {
      start = starts[i];
      end = next;
      break;
    }
  }
  m_selection_start = clamp_to_char(start);
  m_selection_end = clamp_to_char(end);
  m_cursor_at_start = false;
}

std::size_t DraftText::word_boundary(std::size_t offset, CaretDirection direction) const {
  const std::string_view text = m_text;
  const auto starts = word_segment_starts(text);
  const auto segment_at = [&](std::size_t i) {
    const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : text.size();
    return text.substr(starts[i], next - starts[i]);
  };
  if (direction == CaretDirection::Forward) {
    std::size_t value = text.size();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] > offset && holds_non_white_space(segment_at(i))) {
        value = starts[i];
        break;
      }
    }
    const std::size_t floor = grapheme_floor(value);
    return floor < value ? next_grapheme_boundary(text, value) : floor;
  }
  std::size_t value = 0;
  for (std::size_t i = starts.size(); i-- > 0;) {
    if (starts[i] < offset && holds_non_white_space(segment_at(i))) {
      value = starts[i];
      break;
    }
  }
  return grapheme_floor(value);
}

std::size_t DraftText::grapheme_floor(std::size_t offset) const { return protocol::grapheme_floor(m_text, offset); }

DraftEdit DraftText::delete_adjacent(CaretDirection direction, CaretStep step) {
  if (m_selection_start != m_selection_end) return replace_range(m_selection_start, m_selection_end, {});
  const std::size_t caret = m_selection_start;
  std::size_t other = 0;
  if (step == CaretStep::Word) {
    other = word_boundary(caret, direction);
  } else if (direction == CaretDirection::Forward) {
    other = next_grapheme_boundary(m_text, caret);
  } else {
    other = prev_grapheme_boundary(m_text, caret);
  }
  return replace_range(std::min(caret, other), std::max(caret, other), {});
}

// ---- free functions --------------------------------------------------------------

std::size_t utf16_len_before(std::string_view text, std::size_t offset) {
  return utf16_length(text.substr(0, floor_char_boundary(text, offset)));
}

std::size_t insertion_offset_from_utf16(std::string_view raw, std::size_t units) {
  const std::size_t offset = byte_offset_of_utf16(raw, units);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 1 < offset; ++i) {
    if (raw[i] == '\r' && raw[i + 1] == '\n') ++pairs;
  }
  return offset - pairs;
}

std::uint64_t seconds_until(std::chrono::steady_clock::time_point deadline,
                            std::chrono::steady_clock::time_point now) {
  if (deadline <= now) return 0;
  const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  constexpr std::int64_t k_second = 1'000'000'000;
  return static_cast<std::uint64_t>((remaining + k_second - 1) / k_second);
}

}  // namespace veska::protocol
