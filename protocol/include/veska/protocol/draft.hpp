#pragma once

/// The editable text model behind every text input: the text, the formatting
/// spans of a message draft, the selection, the input-method composition, undo
/// and redo, and a revision counter the widget keys its layout on. It knows
/// nothing of rendering, focus or events; the widget calls one operation per
/// user action. Offsets are UTF-8 byte offsets; UTF-16 code units appear only
/// in the functions for the platform's input method.
///
/// Only ever used on the interface thread, and never shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/text_format.hpp"

namespace veska::protocol {

/// The most bytes a draft ever holds.
inline constexpr std::size_t k_draft_max_bytes = 16384;
/// The most undo steps kept.
inline constexpr std::size_t k_draft_history_max = 32;

/// The edit would make the text longer than 16384 bytes or than the input's
/// own limit. Carries nothing: the widget reports it as its too-long event.
struct DraftTooLong {
  bool operator==(const DraftTooLong&) const = default;
};

/// A byte range [start, end) of the text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

/// A range in UTF-16 code units, as the input method speaks them.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Utf16Range&) const = default;
};

/// A full copy of the editable state, for undo, redo and the state a
/// composition started from.
struct DraftSnapshot {
  std::string text;
  std::vector<TextFormat> spans;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  bool cursor_at_start = false;
};

/// Whether line breaks and tabs stay (multi-line inputs) or become spaces.
enum class DraftLines : std::uint8_t { Single, Multi };
enum class RecordUndo : std::uint8_t { No, Yes };
enum class CaretDirection : std::uint8_t { Backward, Forward };
enum class CaretStep : std::uint8_t { Grapheme, Word };
enum class ExtendSelection : std::uint8_t { No, Yes };

/// An edit's outcome: whether anything visible changed, or the refusal.
using DraftEdit = std::expected<bool, DraftTooLong>;

class DraftText {
 public:
  /// An empty text with the caret at 0. `limit` is the input's own maximum in
  /// UTF-16 code units, if it has one.
  DraftText(std::optional<std::size_t> limit, DraftLines lines);

  // ---- whole text ----------------------------------------------------------

  /// Replaces everything without history and without refusal: the text is
  /// normalised and cut at the last whole grapheme cluster within 16384
  /// bytes; spans, composition and histories are cleared; caret at the end.
  /// False when the kept text is longer than `limit` (it is kept all the same).
  bool reset_text(std::string_view text);
  /// A fresh model holding `text` (never cut), keeping only the revision
  /// moving; on refusal nothing changes.
  [[nodiscard]] std::expected<void, DraftTooLong> set_text(std::string_view text);
  /// An empty text; always fits.
  void clear();
  /// From now on the text is a secret (a password, a code): no undo or redo
  /// step is kept, the text's storage never moves, and every buffer that held
  /// the text or a part of it is overwritten with zero bytes before it is
  /// released. There is no way back.
  void keep_secret();
  /// Overwrites the text and every state the model keeps of it with zero
  /// bytes and leaves it empty, the caret at 0.
  void wipe();

  // ---- editing -------------------------------------------------------------

  /// Replaces the byte range (clamped, moved back onto characters, ordered) by
  /// the normalised text; the caret goes after it. True when the text, the
  /// spans or a composition changed.
  [[nodiscard]] DraftEdit replace_range(std::size_t start, std::size_t end, std::string_view text);
  /// Installs new formatting. False, changing nothing, when it equals the
  /// current spans, a composition is active, or the spans do not fit the text.
  bool set_spans(std::vector<TextFormat> spans, RecordUndo record);
  /// Applies formatting to a selected range, first joining the range's lines:
  /// each white-space run holding a line feed becomes one space, and the
  /// range and the spans move with the text. False when a composition is
  /// active, the range is invalid or the mapped spans do not fit.
  bool set_spans_joining_lines(std::vector<TextFormat> spans, std::size_t start, std::size_t end);

  // ---- input-method composition and history --------------------------------

  /// Sets the marked text over `range16` (else the marked range, else the
  /// selection); `selected16` is the selection inside the raw new text. The
  /// whole composition becomes one undo step when it ends.
  [[nodiscard]] std::expected<void, DraftTooLong> replace_and_mark(std::optional<Utf16Range> range16,
                                                                   std::string_view text,
                                                                   std::optional<Utf16Range> selected16);
  /// Inserts text without marking it, over `range16` (else the marked range,
  /// else the selection); ends any composition.
  [[nodiscard]] DraftEdit replace_in_utf16_range(std::optional<Utf16Range> range16, std::string_view text);
  /// Commits the composition as one undo step (none when nothing changed).
  /// Returns whether a composition was active.
  bool finish_undo_group();
  /// Restores the state from before the composition. False when none.
  bool cancel_composition();
  bool undo();
  bool redo();

  // ---- offsets for the input method ----------------------------------------

  /// UTF-16 lengths of the text before `start` and before `end`.
  [[nodiscard]] Utf16Range utf16_range(std::size_t start, std::size_t end) const;
  /// Byte offsets of UTF-16 offsets (one inside a surrogate pair lands before
  /// the character), clamped and ordered.
  [[nodiscard]] ByteRange byte_range_from_utf16(Utf16Range range16) const;

  // ---- cursor, words and deletion ------------------------------------------

  /// Moves the cursor by a grapheme cluster or a word. Without extend a
  /// non-empty selection only collapses to its end (forward) or start.
  void move_cursor(CaretDirection direction, ExtendSelection extend, CaretStep step);
  /// Places the cursor at an offset (a click), optionally extending.
  void move_to(std::size_t offset, ExtendSelection extend);
  /// Selects the word-boundary segment around the cursor.
  void select_word_at_cursor();
  /// The next (or previous) start of a word-boundary segment holding
  /// something other than white space, on a grapheme boundary.
  [[nodiscard]] std::size_t word_boundary(std::size_t offset, CaretDirection direction) const;
  /// The start of the grapheme cluster holding `offset`; the length past it.
  [[nodiscard]] std::size_t grapheme_floor(std::size_t offset) const;
  /// Deletes the selection, or one grapheme cluster or word beside the caret.
  [[nodiscard]] DraftEdit delete_adjacent(CaretDirection direction, CaretStep step);

  // ---- state -----------------------------------------------------------------

  [[nodiscard]] const std::string& text() const noexcept { return m_text; }
  [[nodiscard]] const std::vector<TextFormat>& spans() const noexcept { return m_spans; }
  [[nodiscard]] std::size_t selection_start() const noexcept { return m_selection_start; }
  [[nodiscard]] std::size_t selection_end() const noexcept { return m_selection_end; }
  [[nodiscard]] bool cursor_at_start() const noexcept { return m_cursor_at_start; }
  /// The active end of the selection.
  [[nodiscard]] std::size_t cursor() const noexcept { return m_cursor_at_start ? m_selection_start : m_selection_end; }
  [[nodiscard]] const std::optional<ByteRange>& marked() const noexcept { return m_marked; }
  [[nodiscard]] std::uint64_t revision() const noexcept { return m_revision; }
  [[nodiscard]] std::optional<std::size_t> limit() const noexcept { return m_limit; }
  [[nodiscard]] bool multiline() const noexcept { return m_multiline; }
  [[nodiscard]] bool secret() const noexcept { return m_secret; }
  [[nodiscard]] std::size_t undo_depth() const noexcept { return m_undo_history.size(); }
  [[nodiscard]] std::size_t redo_depth() const noexcept { return m_redo_history.size(); }

 private:
  enum class LimitTest : std::uint8_t { Skip, Apply };

  [[nodiscard]] std::expected<std::string, DraftTooLong> normalize_insertion(std::size_t start, std::size_t end,
                                                                            std::string_view text,
                                                                            LimitTest limit_test) const;
  void splice(std::size_t start, std::size_t end, std::string_view replacement);
  void push_undo(DraftSnapshot snapshot);
  [[nodiscard]] DraftSnapshot snapshot() const;
  void restore(DraftSnapshot snapshot);
  [[nodiscard]] ByteRange input_method_range(std::optional<Utf16Range> range16) const;
  void place_selection(std::size_t anchor, std::size_t target);
  [[nodiscard]] std::size_t clamp_to_char(std::size_t offset) const;
  /// A secret's snapshot or scratch text, wiped before it goes.
  void release(std::string& text) const noexcept;
  /// Room for `size` bytes without the secret's storage moving later.
  void reserve_secret(std::size_t size);
  /// Makes `text` the text: moved in, or for a secret copied into its own storage and wiped.
  void take_text(std::string&& text);

  std::optional<std::size_t> m_limit;
  std::optional<ByteRange> m_marked;
  std::string m_text;
  std::vector<TextFormat> m_spans;
  std::size_t m_selection_start = 0;
  std::size_t m_selection_end = 0;
  bool m_cursor_at_start = false;
  std::deque<DraftSnapshot> m_undo_history;
  std::deque<DraftSnapshot> m_redo_history;
  std::optional<DraftSnapshot> m_composition_base;
  std::uint64_t m_revision = 0;
  bool m_multiline = false;
  bool m_secret = false;
};

/// The UTF-16 length of the text before `offset`, for callers holding a plain
/// string. A character above U+FFFF counts 2.
std::size_t utf16_len_before(std::string_view text, std::size_t offset);

/// For a raw text from the platform, the offset in its normalised form of the
/// first character whose UTF-16 units would pass `units`: each CR LF pair of
/// the raw text before it counts one byte there.
std::size_t insertion_offset_from_utf16(std::string_view raw, std::size_t units);

/// Whole seconds from `now` to `deadline`, rounded up; 0 once it has passed.
/// The caller reads `now` from its own clock.
std::uint64_t seconds_until(std::chrono::steady_clock::time_point deadline,
                            std::chrono::steady_clock::time_point now);

}  // namespace veska::protocol
