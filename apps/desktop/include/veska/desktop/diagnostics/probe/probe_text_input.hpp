#pragma once

/// The probe window's own one-line message field: a small editor apart from
/// the widget library's input, with a hard limit of 16 KiB of text, grapheme
/// steps, a selection, an input-method composition and a horizontal scroll.
/// It answers the window's input-method seam itself, so typing and
/// composition reach it directly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/action.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/quirn/text.hpp"

namespace veska::desktop::diagnostics::probe {

namespace hardware_probe_input {

// X(type) for the fourteen commands of the field.
#define VESKA_PROBE_INPUT_ACTIONS(X)                                                                            \
  X(Backspace) X(Delete) X(Left) X(Right) X(SelectLeft) X(SelectRight) X(SelectAll) X(Home) X(End)              \
  X(ShowCharacterPalette) X(Paste) X(Cut) X(Copy) X(Submit)

#define VESKA_PROBE_DECLARE_INPUT_ACTION(Name)                                      \
  struct Name {                                                                     \
    static constexpr std::string_view k_action_name = "hardware_probe_input::" #Name; \
    friend bool operator==(const Name&, const Name&) = default;                     \
  };
VESKA_PROBE_INPUT_ACTIONS(VESKA_PROBE_DECLARE_INPUT_ACTION)
#undef VESKA_PROBE_DECLARE_INPUT_ACTION

}  // namespace hardware_probe_input

/// The key context the field declares; its bindings apply only inside it.
inline constexpr std::string_view k_probe_input_context = "TextInput";

/// The field's thirteen bindings, in the order they are added.
[[nodiscard]] std::vector<quirn::KeyBinding> probe_input_bindings();

/// What the field tells the probe window.
enum class ProbeInputEvent : std::uint8_t {
  /// Enter outside a composition.
  Submit = 0,
  /// An edit was refused whole: its result would pass 16 KiB.
  TextLimitReached = 1,
};

/// A byte range of the field's text, start ≤ end.
struct ProbeByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  [[nodiscard]] bool empty() const { return start == end; }
  friend bool operator==(const ProbeByteRange&, const ProbeByteRange&) = default;
};

/// The field's one line, shaped in pieces laid side by side: a keystroke
/// reshapes one piece, and nothing walks or copies the line's thousands of
/// glyphs but the few the field shows.
struct ProbeFieldLine {
  struct Piece {
    quirn::ShapedLine shaped;
    /// Where the piece starts on the line, and its first byte in the text.
    float x = 0;
    std::size_t byte = 0;
  };
  std::shared_ptr<const std::string> text;
  std::vector<Piece> pieces;
  float width = 0;

  /// The position of the first glyph at or beyond byte `index`; the line's
  /// width when none is.
  [[nodiscard]] float x_of(std::size_t index) const;
  /// The byte offset nearest to `x`, as a caret takes it.
  [[nodiscard]] std::size_t closest_index(float x) const;
  /// The byte index of the last glyph that starts at or before `x`.
  [[nodiscard]] std::size_t glyph_at_or_before(float x) const;
  /// The line as one shaped line holding only the glyphs that start in
  /// [from, to), with the whole line's width and decorations.
  [[nodiscard]] quirn::ShapedLine visible(float from, float to,
                                          const std::vector<quirn::DecorationRun>& decorations) const;
};

class ProbeTextInput {
 public:
  using Cx = quirn::Context<ProbeTextInput>;
  static constexpr std::size_t k_max_text_bytes = 16'384;

  ProbeTextInput(std::string placeholder, quirn::FocusHandle focus);

  [[nodiscard]] const std::string& text() const { return *m_text; }
  /// The text as the last edit left it, shared with whoever keeps it.
  [[nodiscard]] const std::shared_ptr<const std::string>& shared_text() const { return m_text; }
  [[nodiscard]] const quirn::FocusHandle& focus_handle() const { return m_focus; }
  [[nodiscard]] ProbeByteRange selection() const { return m_selection; }
  [[nodiscard]] std::optional<ProbeByteRange> composition() const { return m_composition; }
  [[nodiscard]] float scroll_x() const { return m_scroll_x; }
  /// The caret: the selection's start when reversed, else its end.
  [[nodiscard]] std::size_t caret_offset() const { return m_reversed ? m_selection.start : m_selection.end; }

  /// Empties the field, its selection, composition, scroll and last paint.
  void clear(Cx& cx);

  /// One of the fourteen commands. Copy, Cut and Paste use the platform's clipboard.
  void perform(const quirn::AnyAction& action, Cx& cx);

  // The window's input-method seam; every range in UTF-16 units.
  [[nodiscard]] quirn::Utf16Selection selection_utf16() const;
  [[nodiscard]] std::optional<quirn::Utf16Range> composition_utf16() const;
  /// The text of `range`; `adjusted` gets the range actually read.
  [[nodiscard]] std::string text_in_range(quirn::Utf16Range range, quirn::Utf16Range* adjusted) const;
  /// Typed and committed text, deletions, cut and paste: replaces `range`,
  /// else the composition, else the selection.
  void insert_text(std::optional<quirn::Utf16Range> range, std::string_view text, Cx& cx);
  /// One composition step: replaces like `insert_text` and marks the new
  /// text; `selection` is inside the new text.
  void compose_text(std::optional<quirn::Utf16Range> range, std::string_view text,
                    std::optional<quirn::Utf16Range> selection, Cx& cx);
  void end_composition(Cx& cx);
  /// Where `range` lies on the last painted line, for the input method's window.
  [[nodiscard]] std::optional<quirn::Bounds> range_bounds(quirn::Utf16Range range, quirn::Bounds element) const;
  /// The UTF-16 offset of the character under a window point.
  [[nodiscard]] std::optional<std::size_t> index_at_point(quirn::Point point) const;
  /// A clipboard item the window hands over; its line feeds stay.
  void insert_clipboard_item(std::string_view text, Cx& cx);

  // The pointer.
  void mouse_down(quirn::Point position, bool shift, Cx& cx);
  void mouse_move(quirn::Point position, Cx& cx);
  void mouse_up(Cx& cx);
  /// The caret offset a press at `position` gives.
  [[nodiscard]] std::size_t index_for_pointer(quirn::Point position) const;

  /// The outer box with the key context, the commands and the pointer, and the text element.
  quirn::AnyElement render(quirn::ElementContext& cx, Cx& input_cx);

  // The text element's frame.
  [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }
  void set_scroll_x(float scroll_x);
  void set_painted(ProbeFieldLine line, quirn::Bounds bounds);

 private:
  void move_caret(std::size_t offset, Cx& cx);
  void extend_selection(std::size_t offset, Cx& cx);
  /// Whether the text may become `added` bytes with `target` taken out; says
  /// so to the window when not.
  bool within_limit(ProbeByteRange target, std::size_t added, Cx& cx);
  [[nodiscard]] ProbeByteRange target_of(std::optional<quirn::Utf16Range> range) const;
  void replace(ProbeByteRange target, std::string_view text);
  void copy_selection(quirn::App& app) const;

  quirn::FocusHandle m_focus;
  /// Replaced whole by every edit.
  std::shared_ptr<const std::string> m_text;
  std::string m_placeholder;
  ProbeByteRange m_selection;
  bool m_reversed = false;
  std::optional<ProbeByteRange> m_composition;
  std::optional<ProbeFieldLine> m_last_line;
  std::optional<quirn::Bounds> m_last_bounds;
  float m_scroll_x = 0;
  bool m_dragging = false;
};

/// The field's answers to the window's input-method questions, each in an
/// update of the field. The text element registers one while the field is
/// focused.
class ProbeInputHandler final : public quirn::InputHandler {
 public:
  ProbeInputHandler(quirn::App& app, quirn::Entity<ProbeTextInput> input, quirn::Bounds bounds);

  [[nodiscard]] std::optional<quirn::Utf16Selection> selected_text_range() override;
  [[nodiscard]] std::optional<quirn::Utf16Range> marked_text_range() override;
  [[nodiscard]] std::optional<std::string> text_for_range(quirn::Utf16Range range, quirn::Utf16Range* adjusted) override;
  void replace_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text,
                                      std::optional<quirn::Utf16Range> selection) override;
  void replace_with_clipboard(std::optional<quirn::Utf16Range> range, std::string_view clipboard_text) override;
  void unmark_text() override;
  [[nodiscard]] std::optional<quirn::Bounds> bounds_for_range(quirn::Utf16Range range) override;
  [[nodiscard]] std::optional<std::size_t> character_index_for_point(quirn::Point point) override;
  [[nodiscard]] std::size_t text_length() override;

 private:
  quirn::App& m_app;
  quirn::Entity<ProbeTextInput> m_input;
  quirn::Bounds m_bounds;
};

/// The element inside the field's box: shapes the line, keeps the caret in
/// view, paints selection, line and caret and registers the input handler.
class ProbeInputElement final : public quirn::Element {
 public:
  explicit ProbeInputElement(quirn::Entity<ProbeTextInput> input) : m_input(std::move(input)) {}

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override;
  void prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) override;
  void paint(quirn::Bounds bounds, quirn::ElementContext& cx) override;

 private:
  struct Frame {
    ProbeFieldLine line;
    std::vector<quirn::DecorationRun> decorations;
    quirn::Point origin;
    std::optional<quirn::Bounds> caret;
    std::optional<quirn::Bounds> selection;
    bool placeholder = false;
  };
  quirn::Entity<ProbeTextInput> m_input;
  quirn::Style m_style;
  std::optional<Frame> m_frame;
};

}  // namespace veska::desktop::diagnostics::probe
