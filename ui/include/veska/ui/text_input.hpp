#pragma once

/// `TextInput`: the one editable text field of the interface (forms, search
/// fields, dialogs, the message composer). An entity of the application; the
/// screens call its operations inside an update and subscribe to its events.
///
/// The text, its spans, the selection, the input-method composition, the
/// limits and the undo history live in the embedded `DraftText`; the input
/// asks the model for every change and reacts to its outcome (events, the
/// caret blink, the scroll-to-caret request, platform notifications).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/protocol/draft.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/quirn/paint_visibility.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class ElementContext;
class WindowTextSystem;
class AnyElement;
}  // namespace veska::quirn

namespace veska::ui {

class EditorLayout;
class TextAccessibility;

/// What kind of field an input is. The values are fixed: layout and view
/// branch on them. `Large` has no constructor; layout and view recognise it.
enum class TextInputMode : std::uint8_t {
  DigitCode = 0,
  Code = 1,
  SingleLine = 2,
  MultiLine = 3,
  Search = 4,
  Message = 5,
  Large = 6,
};

/// The input's events, delivered to subscribers after the update that sent them.
enum class TextInputEvent : std::uint8_t { Submitted = 0, Changed = 1, Rejected = 2 };
/// Sent after every caret or selection move (never after an edit).
struct TextInputSelectionMoved {
  friend bool operator==(const TextInputSelectionMoved&, const TextInputSelectionMoved&) = default;
};

/// The outcome of one call of the draft model.
enum class EditOutcome : std::uint8_t { Unchanged = 0, Changed = 1, Rejected = 2 };
[[nodiscard]] EditOutcome edit_outcome(const protocol::DraftEdit& edit);

/// What an operation needs of the window the input is shown in: whether its
/// focused element is this input, whether it holds this input's handler for
/// the platform's input method, and the channel to the platform window.
struct InputWindow {
  bool focused = false;
  bool text_input_target = false;
  std::function<void(quirn::TextInputChange)> notify_platform;
  /// The window's text system, for row-wise caret moves in a painted input.
  quirn::WindowTextSystem* text_system = nullptr;
};

/// What assistive technology hears while the caret is in a quote.
inline constexpr std::string_view k_quote_exit_hint = "Дважды нажмите Enter после текста, чтобы выйти из цитаты";

/// The code kinds of `new_code` and `set_code_format`.
inline constexpr int k_code_kind_digits = 0;
inline constexpr int k_code_kind_any = 1;

/// The incoming text as the mode lets it in: the text itself (no copy) in
/// every mode but `DigitCode`, where only ASCII digits stay (written into
/// `storage`); none when nothing is left of a non-empty text.
[[nodiscard]] std::optional<std::string_view> filter_for_mode(TextInputMode mode, std::string_view text,
                                                              std::string& storage);
/// "Введите код" for kind 1, else `length` en dashes.
[[nodiscard]] std::string code_placeholder(int kind, std::size_t length);

/// The longest prefix of whole grapheme clusters of the normalised `text`
/// within the draft's byte ceiling (what a saved draft over the ceiling keeps).
[[nodiscard]] std::string cut_to_draft_ceiling(std::string_view text, protocol::DraftLines lines);

/// The clipboard item's text as a paste takes it: the text entries joined,
/// else the listed file paths one after another.
[[nodiscard]] std::string clipboard_paste_text(const quirn::ClipboardContent& item);

class TextInput {
 public:
  // ---- construction ----------------------------------------------------------

  /// A `SingleLine` field without a length limit.
  [[nodiscard]] static TextInput create(std::string id, std::string label, std::string placeholder);
  /// A code field: kind 0 `DigitCode` (ASCII digits only), kind 1 `Code`,
  /// limited to `length` UTF-16 code units.
  [[nodiscard]] static TextInput new_code(std::string id, std::string label, int kind, std::size_t length);
  /// The composer's field: `Message`, multi-line, no limit of its own.
  [[nodiscard]] static TextInput new_message_input(std::string id, std::string placeholder);
  /// A field holding `text` (normalised, cut at a whole grapheme cluster
  /// within the byte ceiling; a text over `limit` is kept as it is).
  [[nodiscard]] static TextInput with_value(std::string id, std::string label, std::string placeholder,
                                            bool multiline, std::optional<std::size_t> limit, std::string_view text);

  /// Puts `text` in place of the selection as the first undo step, without
  /// filter or events. A text over the byte ceiling keeps its longest prefix
  /// of whole grapheme clusters that fits, so a saved draft is never lost.
  [[nodiscard]] TextInput with_text(std::string_view text) &&;
  [[nodiscard]] TextInput read_only(bool flag) &&;
  /// A secret field (a password, a code proving who the user is): masked,
  /// with no undo or redo history, copy and cut refused, and its text kept
  /// in storage that is wiped before it is released.
  [[nodiscard]] TextInput secret() &&;

  // ---- operations on a live input ----------------------------------------------

  using Cx = quirn::Context<TextInput>;

  /// A fresh model holding `text`: sends `Changed` (also for the same
  /// text) or `Rejected`; clears the error and the scroll either way.
  void set_text(std::string_view text, const InputWindow& window, Cx& cx);
  /// Brings the field in line with stored state without events. A text over
  /// the byte ceiling keeps its longest fitting prefix of whole clusters.
  void replace_text_quietly(std::string_view text, Cx& cx);
  /// Switches between code kinds and lengths; empties the field.
  void set_code_format(int kind, std::size_t length, Cx& cx);
  /// Overwrites the text and every copy the field keeps of it with zero
  /// bytes and empties it, without events: for a secret's field that closes.
  void wipe(Cx& cx);
  /// Replaces the whole text as one undoable edit.
  void set_value(std::string_view text, const InputWindow& window, Cx& cx);
  void replace_selection(std::string_view text, const InputWindow& window, Cx& cx);
  /// Replaces the bytes [start, end); a reversed range, one past the end or
  /// one inside a character is ignored.
  void replace_range_text(std::size_t start, std::size_t end, std::string_view text, const InputWindow& window,
                          Cx& cx);
  /// The input method's replacement: plain (commits) or marking the new
  /// text as composed, with a selection inside it. Ranges in UTF-16 units.
  void input_method_replace(bool mark, std::optional<quirn::Utf16Range> range, std::string_view text,
                            std::optional<quirn::Utf16Range> selected, const InputWindow& window, Cx& cx);
  /// Installs formatting spans as one undoable edit (the composer's
  /// formatting commands); false when the model refuses them.
  bool set_spans(std::vector<protocol::TextFormat> spans, const InputWindow& window, Cx& cx);
  /// Installs formatting that adds a link over [start, end), first joining
  /// that range's lines (each white-space run with a line feed becomes one
  /// space) as one undoable edit; false when the model refuses.
  bool set_spans_joining_lines(std::vector<protocol::TextFormat> spans, std::size_t start, std::size_t end,
                               const InputWindow& window, Cx& cx);
  /// Ends a composition keeping its text.
  void input_method_unmark(const InputWindow& window, Cx& cx);
  /// Commits a pending undo group (an unfinished composition) to the
  /// history; when one was pending the text counts as changed: `Changed` is
  /// sent and the input redraws. Answers whether one was pending.
  bool finish_undo_group(Cx& cx);
  void select_utf16_range(std::size_t start, std::size_t end, const InputWindow& window, Cx& cx);
  void move_caret(bool forward, bool extend, bool by_word, const InputWindow& window, Cx& cx);
  /// To the start or end of the caret's visual row, or of the whole text.
  /// Before the first paint, and in a single-line input, rows are the whole text.
  void move_to_row_edge(bool to_end, bool extend, bool whole_text, const InputWindow& window, Cx& cx);
  /// One visual row up or down at the preferred x (kept across consecutive
  /// moves); only a painted multi-line input has rows.
  void move_vertically(bool down, bool extend, const InputWindow& window, Cx& cx);
  void copy_selection(Cx& cx) const;
  /// The common tail of every edit: events, blink, affinity, notifications.
  void finish_edit(EditOutcome outcome, const InputWindow& window, Cx& cx);
  /// Shows the caret for a full blink phase, then blinks on the dispatcher's clock.
  void restart_blink(Cx& cx);
  /// Drops the blink loop, leaving the caret shown (focus lost, read-only).
  void stop_blink();
  /// A key reached the focused input: a resting caret blinks again, a
  /// blinking one counts its rest time from now.
  void note_key(Cx& cx);
  /// One blink step of the loop started at `epoch`: false once a newer loop
  /// runs or the input became read-only, which ends the older one, or once
  /// the caret rests (shown, after the rest time without input). The caret
  /// shows or hides through its paint visibility, so a blink draws the
  /// caret's pixels again without rendering any view.
  bool toggle_caret_for(std::uint64_t epoch, quirn::Instant now);

  /// The layout at `width` (raised to 1 px): the current one or one of the
  /// last four built while the text, mode and width match, else a new one.
  [[nodiscard]] std::shared_ptr<const EditorLayout> layout(float width, quirn::WindowTextSystem& text_system);
  [[nodiscard]] std::uint64_t layout_builds() const { return m_layout_builds; }
  /// Drops every kept layout (changes their key does not see).
  void drop_layouts();

  // ---- measure and scroll -----------------------------------------------------------

  /// The field's text area size: the known width, else the available one,
  /// else 240 px; three rows in `MultiLine`, the content height between 20
  /// and `max_height` when wrapping, else one row.
  [[nodiscard]] quirn::Size measure(std::optional<float> known_width, std::optional<float> available_width,
                                    quirn::WindowTextSystem& text_system);
  /// Before painting at `bounds`: scrolls the caret into view when asked,
  /// keeps the scroll within the content and records the painted bounds.
  /// Answers the text origin (bounds origin minus the scroll) and the layout.
  std::pair<quirn::Point, std::shared_ptr<const EditorLayout>> prepaint_scroll(quirn::Bounds bounds, bool focused,
                                                                               quirn::WindowTextSystem& text_system);

  // ---- pointer ---------------------------------------------------------------------

  /// A left-button press over the input (window coordinates): a jump or drag
  /// of the scrollbar, or a caret placed (extending with Shift); two clicks
  /// select a word segment, three the whole text. Starts a pointer selection.
  void on_mouse_down(quirn::Point position, std::size_t click_count, bool shift, const InputWindow& window, Cx& cx);
  /// The pointer moved with the button held, or was released there.
  void drag_to(quirn::Point point, const InputWindow& window, Cx& cx);
  /// Ends both drags; a pointer selection ending empty restarts the blink.
  void end_drags(const InputWindow& window, Cx& cx);
  void select_to_point(quirn::Point point, const InputWindow& window, Cx& cx);
  /// The scroll a drag beyond the text area asks for: a third of the
  /// distance beyond the edge, at most 18 px a frame. (changed, new scroll y)
  [[nodiscard]] std::pair<bool, float> autoscroll_target(float pointer_y) const;
  /// One autoscroll step, run on the window's next frame while needed.
  void autoscroll_step(const InputWindow& window, Cx& cx);
  /// A wheel turn in pixels (or lines, counted in rows); false when the
  /// text cannot scroll that way, so the wheel goes on to outer elements.
  bool on_scroll_wheel(float delta_y, bool in_lines, Cx& cx);
  /// Where the context menu opens (none while read-only or composing); a
  /// point over an empty selection places the caret there first.
  [[nodiscard]] std::optional<quirn::Point> prepare_context_menu(std::optional<quirn::Point> point,
                                                                 const InputWindow& window, Cx& cx);
  [[nodiscard]] bool thumb_dragging() const { return m_thumb_drag.has_value(); }
  /// Test seam: for the tests of the drag's autoscroll.
  [[nodiscard]] bool autoscroll_scheduled() const { return m_autoscroll_scheduled; }

  /// Runs the handler of one `text_input` action. False only for Cancel
  /// without a composition: the keystroke goes on to outer contexts.
  bool perform(const quirn::AnyAction& action, const InputWindow& window, Cx& cx);

  /// Sets the scrollbar-hovered flag from a pointer over the input (redraws when it changes).
  void update_scrollbar_hover(quirn::Point position, Cx& cx);
  /// The pointer entered (true) or left the input; leaving clears the scrollbar hover.
  void set_hovered(bool hovered, Cx& cx);
  [[nodiscard]] bool hovered() const { return m_hovered; }
  [[nodiscard]] bool scrollbar_hovered() const { return m_scrollbar_hovered; }

  // ---- the view, the input method's geometry, accessibility ------------------------

  /// The whole field: label, the focusable input box holding the text
  /// element, and the error line. Keeps drags, the high-contrast cache and
  /// the blink in step with the window first.
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, Cx& app_cx);
  /// The input's keyboard focus: screens focus the field through it. Made
  /// on first use from the application's focus map.
  [[nodiscard]] const quirn::FocusHandle& focus_handle(quirn::App& app);
  [[nodiscard]] const std::optional<quirn::FocusHandle>& focus_handle() const { return m_focus_handle; }

  /// Where the input method's window goes for a UTF-16 range: 2 px wide and
  /// one row tall at the caret position of the range's start, in window
  /// coordinates (`bounds` are the text element's).
  [[nodiscard]] quirn::Bounds ime_caret_bounds(quirn::Utf16Range range, quirn::Bounds bounds,
                                               quirn::WindowTextSystem& text_system);
  /// The UTF-16 index under a window point (0 before the first paint).
  [[nodiscard]] std::size_t ime_index_for_point(quirn::Point point, quirn::WindowTextSystem& text_system);

  /// The accessible text, shared with the node provider of the input's node.
  [[nodiscard]] const std::shared_ptr<TextAccessibility>& accessible_text() const { return m_accessible_text; }
  /// A client's "scroll into view" on a text run: `revision` and `run` (in
  /// physical pixels) as the frame registering the handler saw them. The
  /// bottom-edge hint brings the run's bottom (or right) to the input's;
  /// otherwise its top (or left) goes to the input's.
  void scroll_run_into_view(std::uint64_t revision, quirn::AccessibleRect run, float scale,
                            std::optional<quirn::ScrollHint> hint, Cx& cx);
  /// A client's "set text selection": ignored on a read-only input, for an
  /// older text, unknown runs or characters out of range (false then; the
  /// caller focuses the input otherwise).
  bool select_from_accessibility(quirn::TextSelection selection, const InputWindow& window, Cx& cx);
  /// A client's "set value": the whole text replaced as one edit.
  void set_value_from_accessibility(std::string_view text, const InputWindow& window, Cx& cx);
  /// The node the input's box declares: role (a password input when
  /// masked), automation id, name, value (none when masked), placeholder, and as description the quote hint or
  /// the error; disabled when read-only, invalid with an error.
  [[nodiscard]] quirn::AccessibilityNode accessibility_node() const;

  // ---- state -------------------------------------------------------------------

  [[nodiscard]] const protocol::DraftText& draft() const { return m_draft; }
  [[nodiscard]] const std::string& text() const { return m_draft.text(); }
  [[nodiscard]] TextInputMode mode() const { return m_mode; }
  /// Screens make a `create` field a `Search` one, or the caption a `Message` one.
  void set_mode(TextInputMode mode) { m_mode = mode; }
  /// Test seam: for the tests of the code modes.
  [[nodiscard]] std::size_t code_length() const { return m_code_length; }
  [[nodiscard]] const std::string& id() const { return *m_id; }
  [[nodiscard]] const std::string& label() const { return *m_label; }
  /// Replaces the label; the input renders again.
  void set_label(std::string label, Cx& cx);
  [[nodiscard]] const std::string& placeholder() const { return *m_placeholder; }
  [[nodiscard]] const std::optional<std::string>& error_text() const { return m_error_text; }
  void set_error_text(std::optional<std::string> text) { m_error_text = std::move(text); }
  [[nodiscard]] bool is_read_only() const { return m_read_only; }
  [[nodiscard]] bool masked() const { return m_masked; }
  void set_masked(bool masked) { m_masked = masked || m_draft.secret(); }
  /// Test seam: for the tests of masked inputs.
  [[nodiscard]] bool is_secret() const { return m_draft.secret(); }
  [[nodiscard]] bool reveal() const { return m_reveal; }
  void set_reveal(bool reveal) {
    if (m_masked && reveal != m_reveal) drop_layouts();
    m_reveal = reveal;
  }
  [[nodiscard]] bool high_contrast() const { return m_high_contrast; }
  void set_high_contrast(bool high_contrast) {
    if (high_contrast != m_high_contrast) drop_layouts();
    m_high_contrast = high_contrast;
  }
  void set_show_label(bool show) { m_show_label = show; }
  [[nodiscard]] float max_height() const { return m_max_height; }
  [[nodiscard]] bool caret_visible() const { return m_caret.shown(); }
  /// The blink phase as painting reads it: the caret is painted under it.
  [[nodiscard]] const quirn::PaintVisibility& caret_visibility() const { return m_caret; }
  /// Whether the caret blinks: false when unfocused, read-only or resting.
  /// Test seam: for the tests of the caret's blink.
  [[nodiscard]] bool blinking() const { return m_blink_task.has_value() && !m_caret_resting; }
  [[nodiscard]] bool caret_at_row_start() const { return m_caret_at_row_start; }
  /// Test seam: for the tests of vertical caret moves.
  [[nodiscard]] std::optional<float> preferred_x() const { return m_preferred_x; }
  [[nodiscard]] quirn::Point scroll() const { return {m_scroll_x, m_scroll_y}; }
  /// Test seam: for the tests that start from a scrolled input.
  void set_scroll(quirn::Point scroll) {
    m_scroll_x = scroll.x;
    m_scroll_y = scroll.y;
  }
  [[nodiscard]] bool pointer_dragging() const { return m_pointer_drag.has_value(); }
  /// The text area as the last frame painted it, in window coordinates.
  [[nodiscard]] const std::optional<quirn::Bounds>& painted_bounds() const { return m_painted_bounds; }
  /// Test seam: for the tests that place the input without painting it.
  void set_painted_bounds(quirn::Bounds bounds) { m_painted_bounds = bounds; }
  /// Whether the head lies in a quote span, both ends counted.
  [[nodiscard]] bool head_in_quote() const;

 private:
  TextInput(std::string id, std::string label, std::string placeholder, TextInputMode mode,
            std::optional<std::size_t> limit, protocol::DraftLines lines);

  void movement_tail(const InputWindow& window, Cx& cx);
  /// The layout at the painted width, when the input was painted and the window lends its text system.
  [[nodiscard]] std::shared_ptr<const EditorLayout> painted_layout(const InputWindow& window);
  /// Moves the caret to `target` (limited, on a character), extending from the anchor or not.
  void place_caret(std::size_t target, bool extend);
  struct Scrollbar {
    float max_scroll, thumb, track, thumb_top;
  };
  /// The scrollbar of a painted multi-line input whose content is taller than its bounds.
  [[nodiscard]] std::optional<Scrollbar> scrollbar() const;
  [[nodiscard]] std::pair<std::size_t, bool> hit_painted(quirn::Point point, const InputWindow& window);
  void schedule_autoscroll(const InputWindow& window, Cx& cx);
  void notify_platform(const InputWindow& window, quirn::TextInputChange change) const;
  /// The composition range when one is active, else the selection.
  [[nodiscard]] protocol::ByteRange edit_range() const;
  void delete_adjacent(bool forward, bool by_word, const InputWindow& window, Cx& cx);
  void paste(const InputWindow& window, Cx& cx);
  void cut(const InputWindow& window, Cx& cx);
  void insert_line_break(const InputWindow& window, Cx& cx);
  bool cancel(const InputWindow& window, Cx& cx);

  protocol::DraftText m_draft;
  TextInputMode m_mode;
  std::size_t m_code_length = 0;
  std::shared_ptr<const std::string> m_id;
  std::shared_ptr<const std::string> m_label;
  std::shared_ptr<const std::string> m_placeholder;
  std::optional<std::string> m_error_text;
  bool m_read_only = false;
  bool m_masked = false;
  bool m_reveal = false;
  bool m_show_label = true;
  float m_max_height = 200.0F;
  quirn::PaintVisibility m_caret;
  std::uint64_t m_blink_epoch = 0;
  std::optional<quirn::Task<void>> m_blink_task;
  /// The blink loop ended after the rest time: the caret is shown solid.
  bool m_caret_resting = false;
  /// The last key, click or focus change the rest time counts from.
  quirn::Instant m_blink_input_at{};
  /// The window's activation at the last render: its return wakes a resting caret.
  bool m_blink_window_active = false;
  bool m_scroll_to_caret = true;
  bool m_caret_at_row_start = true;
  std::optional<float> m_preferred_x;
  float m_scroll_x = 0;
  float m_scroll_y = 0;
  std::optional<quirn::Point> m_pointer_drag;
  /// Pointer y and scroll y when the scrollbar drag started.
  std::optional<std::pair<float, float>> m_thumb_drag;
  bool m_autoscroll_scheduled = false;
  bool m_high_contrast = false;
  bool m_hovered = false;
  bool m_scrollbar_hovered = false;
  std::optional<quirn::FocusHandle> m_focus_handle;
  std::shared_ptr<TextAccessibility> m_accessible_text;
  std::optional<quirn::Bounds> m_painted_bounds;
  std::shared_ptr<const EditorLayout> m_current_layout;
  std::deque<std::shared_ptr<const EditorLayout>> m_layout_cache;
  std::uint64_t m_layout_builds = 0;
};

/// Adds the 37 default bindings of the text input, in context "VeskaTextInput".
void bind_text_input_keys(quirn::Keymap& keymap);

}  // namespace veska::ui
