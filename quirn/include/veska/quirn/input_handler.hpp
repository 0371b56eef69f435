#pragma once

/// The input-method seam: how typed and composed text reaches the focused
/// editor. Every range is in UTF-16 code units of the editor's text, the
/// unit input methods count in on every platform; the editor converts to its
/// own UTF-8 offsets with the helpers below.
///
/// The element that takes text registers its handler while it paints, for
/// that frame, with its bounds; the window feeds it typed text and
/// compositions and places the input method's window at the caret.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

/// A half-open range of UTF-16 code units.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  [[nodiscard]] std::size_t length() const { return end - start; }
  [[nodiscard]] bool empty() const { return start == end; }
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

/// The selection as the input method sees it.
struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;
  friend bool operator==(const Utf16Selection&, const Utf16Selection&) = default;
};

/// Decodes the UTF-8 character at byte `i` into `c`; answers its length. A
/// byte that does not start a well-formed character reads as U+FFFD, one byte long.
[[nodiscard]] std::size_t decode_utf8_at(std::string_view utf8, std::size_t i, char32_t& c);

/// UTF-16 units of a UTF-8 text (4-byte characters count two).
[[nodiscard]] std::size_t utf16_length(std::string_view utf8);
/// The UTF-16 offset of a UTF-8 byte offset; an offset inside a character
/// counts from that character's start, one past the end is clamped.
[[nodiscard]] std::size_t utf8_to_utf16_offset(std::string_view utf8, std::size_t byte_offset);
/// The UTF-8 byte offset of a UTF-16 offset; an offset between the halves of
/// a surrogate pair, or past the end, moves to the next character boundary.
[[nodiscard]] std::size_t utf16_to_utf8_offset(std::string_view utf8, std::size_t utf16_offset);
/// Test seam: the two range conversions are for the test editor, which keeps
/// UTF-8 text behind the UTF-16 seam; the text input converts offsets itself.
[[nodiscard]] Utf16Range utf8_to_utf16_range(std::string_view utf8, std::size_t start, std::size_t end);
/// Byte offsets of a UTF-16 range (start and end clamped, start ≤ end).
struct Utf8Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf8Range&, const Utf8Range&) = default;
};
[[nodiscard]] Utf8Range utf16_to_utf8_range(std::string_view utf8, Utf16Range range);
/// Decodes UTF-16 units; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view units);

/// What changed in the focused editor, as the platform window is told.
enum class TextInputChange : std::uint8_t { Selection = 2, Text = 3 };

/// Whether a selection query wants an answer from an editor that takes no
/// typed text: a screen reader reading a read-only field does, an input
/// method placing its window does not.
enum class ReadOnlyQuery : std::uint8_t { Refuse, Answer };

/// The focused editor's side of the seam.
class InputHandler {
 public:
  virtual ~InputHandler() = default;

  /// The selection, or none while the editor is read-only.
  [[nodiscard]] virtual std::optional<Utf16Selection> selected_text_range() = 0;
  /// The selection; with `Answer`, a read-only editor gives it too.
  [[nodiscard]] virtual std::optional<Utf16Selection> selected_text_range_when(ReadOnlyQuery query) {
    (void)query;
    return selected_text_range();
  }
  /// The text being composed, if any.
  [[nodiscard]] virtual std::optional<Utf16Range> marked_text_range() = 0;
  /// The text of `range` (clamped), and the range actually read.
  [[nodiscard]] virtual std::optional<std::string> text_for_range(Utf16Range range, Utf16Range* adjusted) = 0;
  /// Replaces `range`, or the marked text, or else the selection, with
  /// `text`, and clears the mark: typed text and a committed composition.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  /// Replaces the same way, then marks `text` as being composed and selects
  /// `selection` inside it (offsets relative to its start), or places the
  /// caret at its end when none is given.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> selection) = 0;
  /// Pastes the clipboard's text in place of `range` (or the selection).
  virtual void replace_with_clipboard(std::optional<Utf16Range> range, std::string_view clipboard_text) {
    replace_text_in_range(range, clipboard_text);
  }
  /// Ends a composition, keeping its text.
  virtual void unmark_text() = 0;
  /// Framework API for a platform whose input method moves the selection; no
  /// backend calls it so far (the text input's handler implements it).
  virtual void set_selection(Utf16Selection selection) { (void)selection; }
  /// The rectangle of a range in window coordinates (logical pixels).
  [[nodiscard]] virtual std::optional<Bounds> bounds_for_range(Utf16Range range) = 0;
  /// The text index nearest to a point in window coordinates.
  [[nodiscard]] virtual std::optional<std::size_t> character_index_for_point(Point point) {
    (void)point;
    return std::nullopt;
  }
  [[nodiscard]] virtual std::size_t text_length() = 0;
  /// Whether the element takes typed text now (false when read-only).
  [[nodiscard]] virtual bool accepts_text_input() { return true; }
};

}  // namespace veska::quirn
