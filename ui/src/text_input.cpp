/*
 * Carries out the editing of a text field: the DraftText in m_draft holds text, selection and
 * spans, and the methods here decide whether a change may go in and announce it. Text from
 * set_value, the replace methods and the input method passes filter_for_mode, then the draft, and
 * the EditOutcome goes to finish_edit; caret moves end in movement_tail. These two tails see to
 * the blink, the platform notices, the events and the redraw. Offsets into the draft are UTF-8
 * bytes, while input methods speak UTF-16. A blink loop is tied to m_blink_epoch, so a newer loop
 * retires an older one.
 */
#include "veska/ui/text_input.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "veska/protocol/unicode.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/text_accessibility.hpp"

namespace veska::ui {

namespace {

using protocol::ByteRange;
using protocol::DraftLines;
using protocol::DraftText;

// The caret's timings: it shows and hides for a phase each, and after
// `k_blink_rest_after` without input it rests, shown solid, until the next
// key, click or focus change (what GTK desktops do by default), so an idle
// window stops waking for it.
constexpr auto k_blink_phase = std::chrono::milliseconds(530);
constexpr auto k_blink_rest_after = std::chrono::seconds(10);

std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

bool on_char_boundary(std::string_view text, std::size_t offset) {
  return offset == 0 || offset == text.size() || protocol::floor_char_boundary(text, offset) == offset;
}

// g++12: coroutine parameters by value in a free function, not a lambda.
quirn::Task<void> blink_loop(quirn::WeakEntity<TextInput> input, quirn::AsyncApp app, std::uint64_t epoch) {
  // The weak handle lets the input go away while the timer waits: update_entity then gives
  // nothing, and the loop ends. It ends too when toggle_caret_for returns false.
  for (;;) {
    co_await app.foreground().timer(k_blink_phase);
    auto keep = app.update_entity(input, [epoch](TextInput& self, TextInput::Cx& cx) {
      return self.toggle_caret_for(epoch, cx.app().foreground_executor().now());
    });
    if (!keep || !*keep) co_return;
  }
}

}  // namespace

// A draft edit has two layers: no value means the draft refused it, and the bool inside says
// whether it changed anything.
EditOutcome edit_outcome(const protocol::DraftEdit& edit) {
  if (!edit) return EditOutcome::Rejected;
  return *edit ? EditOutcome::Changed : EditOutcome::Unchanged;
}

// Returns a view of the input when nothing was dropped and a view of storage otherwise, so storage
// must outlive the result, and input_method_replace can tell the two apart by address. In
// DigitCode "12-34" gives "1234" and "abc" gives nothing. Empty text counts as all digits and
// passes, which lets a digit field be cleared.
std::optional<std::string_view> filter_for_mode(TextInputMode mode, std::string_view text, std::string& storage) {
  if (mode != TextInputMode::DigitCode) return text;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  bool all_digits = true;
  for (char c : text) all_digits = all_digits && is_digit(c);
  if (all_digits) return text;
  storage.clear();
  for (char c : text) {
    if (is_digit(c)) storage.push_back(c);
  }
  if (storage.empty()) return std::nullopt;
  return std::string_view(storage);
}

std::string code_placeholder(int kind, std::size_t length) {
  if (kind == k_code_kind_any) return "Введите код";
  std::string dashes;
  for (std::size_t i = 0; i < length; ++i) dashes += "\u2013";
  return dashes;
}

// The scratch draft has no limit of its own, so the cut follows the draft's ceiling alone, under
// the same line rule.
std::string cut_to_draft_ceiling(std::string_view text, DraftLines lines) {
  DraftText scratch(std::nullopt, lines);
  scratch.reset_text(text);
  return scratch.text();
}

std::string clipboard_paste_text(const quirn::ClipboardContent& item) {
  std::string text;
  for (const quirn::ClipboardEntry& entry : item.entries) {
    if (const auto* plain = std::get_if<quirn::ClipboardText>(&entry)) text += plain->text;
  }
  // Paths count only when no text entry held anything, and they are joined with nothing between
  // them.
  if (!text.empty()) return text;
  for (const quirn::ClipboardEntry& entry : item.entries) {
    if (const auto* listed = std::get_if<quirn::ClipboardPaths>(&entry)) {
      for (const std::string& path : listed->paths) text += path;
    }
  }
  return text;
}

// ---- construction -----------------------------------------------------------------

TextInput::TextInput(std::string id, std::string label, std::string placeholder, TextInputMode mode,
                     std::optional<std::size_t> limit, DraftLines lines)
    : m_draft(limit, lines),
      m_mode(mode),
      m_id(shared(std::move(id))),
      m_label(shared(std::move(label))),
      m_placeholder(shared(std::move(placeholder))),
      m_accessible_text(std::make_shared<TextAccessibility>()) {}

TextInput TextInput::create(std::string id, std::string label, std::string placeholder) {
  return TextInput(std::move(id), std::move(label), std::move(placeholder), TextInputMode::SingleLine, std::nullopt,
                   DraftLines::Single);
}

TextInput TextInput::new_code(std::string id, std::string label, int kind, std::size_t length) {
  const TextInputMode mode = kind == k_code_kind_any ? TextInputMode::Code : TextInputMode::DigitCode;
  TextInput input(std::move(id), std::move(label), code_placeholder(kind, length), mode, length, DraftLines::Single);
  input.m_code_length = length;
  return input;
}

TextInput TextInput::new_message_input(std::string id, std::string placeholder) {
  return TextInput(std::move(id), "Введите сообщение", std::move(placeholder), TextInputMode::Message, std::nullopt,
                   DraftLines::Multi);
}

TextInput TextInput::with_value(std::string id, std::string label, std::string placeholder, bool multiline,
                                std::optional<std::size_t> limit, std::string_view text) {
  TextInput input(std::move(id), std::move(label), std::move(placeholder),
                  multiline ? TextInputMode::MultiLine : TextInputMode::SingleLine, limit,
                  multiline ? DraftLines::Multi : DraftLines::Single);
  (void)input.m_draft.reset_text(text);  // a text over the limit is kept on purpose
  return input;
}

// Replaces the marked text or the selection, and passes on the temporary it was called on. Empty
// text leaves the field as built.
TextInput TextInput::with_text(std::string_view text) && {
  if (text.empty()) return std::move(*this);
  const ByteRange range = edit_range();
  protocol::DraftEdit edit = m_draft.replace_range(range.start, range.end, text);
  if (!edit && text.size() > protocol::k_draft_max_bytes) {
    // A saved draft over the ceiling keeps what fits rather than vanishing:
    // the next change of the composer would otherwise save over it.
    const std::string kept = cut_to_draft_ceiling(text, m_draft.multiline() ? DraftLines::Multi : DraftLines::Single);
    (void)m_draft.replace_range(range.start, range.end, kept);
  }
  return std::move(*this);
}

TextInput TextInput::read_only(bool flag) && {
  m_read_only = flag;
  return std::move(*this);
}

TextInput TextInput::secret() && {
  // The masking of every password field, plus a model that keeps no copies.
  m_masked = true;
  m_draft.keep_secret();
  return std::move(*this);
}

// ---- whole-text operations -----------------------------------------------------------

void TextInput::set_text(std::string_view text, const InputWindow& window, Cx& cx) {
  // Runs on a read-only field too and skips the mode filter, unlike set_value. Scroll and error
  // are reset even when the draft refuses the text.
  const bool fits = m_draft.set_text(text).has_value();
  m_scroll_x = 0;
  m_scroll_y = 0;
  m_error_text.reset();
  // Changed also when the text is the same: the screens picked a value.
  finish_edit(fits ? EditOutcome::Changed : EditOutcome::Rejected, window, cx);
}

// Emits no TextInputEvent, so a listener that acts on changes does not take this for typing; the
// resets that finish_edit would do are therefore repeated here.
void TextInput::replace_text_quietly(std::string_view text, Cx& cx) {
  if (m_read_only) return;
  if (!m_draft.set_text(text) && text.size() > protocol::k_draft_max_bytes) {
    const std::string kept = cut_to_draft_ceiling(text, m_draft.multiline() ? DraftLines::Multi : DraftLines::Single);
    (void)m_draft.set_text(kept);
  }
  m_scroll_x = 0;
  m_scroll_y = 0;
  m_error_text.reset();
  drop_layouts();
  m_scroll_to_caret = true;
  m_preferred_x.reset();
  cx.notify();
}

void TextInput::wipe(Cx& cx) {
  m_draft.wipe();
  // The kept layouts were shaped from the text (revealed, they hold it as is).
  drop_layouts();
  m_scroll_x = 0;
  m_scroll_y = 0;
  m_error_text.reset();
  m_scroll_to_caret = true;
  m_preferred_x.reset();
  cx.notify();
}

void TextInput::set_label(std::string label, Cx& cx) {
  if (*m_label == label) return;
  m_label = shared(std::move(label));
  cx.notify();
}

void TextInput::set_code_format(int kind, std::size_t length, Cx& cx) {
  const TextInputMode mode = kind == k_code_kind_any ? TextInputMode::Code : TextInputMode::DigitCode;
  const bool code_mode = m_mode == TextInputMode::DigitCode || m_mode == TextInputMode::Code;
  // An unchanged format returns here, so repeated calls do not lose the code typed so far; a new
  // one starts from an empty draft.
  if (code_mode && m_mode == mode && m_code_length == length) return;
  m_mode = mode;
  m_code_length = length;
  m_placeholder = shared(code_placeholder(kind, length));
  // Read before the draft is replaced, since a new DraftText has to be told again to keep secret.
  // The old text is wiped while it can still be reached.
  const bool secret = m_draft.secret();
  if (secret) m_draft.wipe();
  m_draft = DraftText(length, DraftLines::Single);
  if (secret) m_draft.keep_secret();
  drop_layouts();
  m_scroll_x = 0;
  m_scroll_y = 0;
  m_scroll_to_caret = true;
  cx.notify();
}

// ---- edits at a place ------------------------------------------------------------------

void TextInput::set_value(std::string_view text, const InputWindow& window, Cx& cx) {
  if (m_read_only) return;
  std::string storage;
  const std::optional<std::string_view> filtered = filter_for_mode(m_mode, text, storage);
  if (!filtered) return;
  const ByteRange whole =
      m_draft.byte_range_from_utf16({0, m_draft.utf16_range(0, m_draft.text().size()).end});
  finish_edit(edit_outcome(m_draft.replace_range(0, whole.end, *filtered)), window, cx);
}

void TextInput::replace_selection(std::string_view text, const InputWindow& window, Cx& cx) {
  // While a composition is marked its range belongs to the input method, so an edit from elsewhere
  // is dropped.
  if (m_read_only || m_draft.marked()) return;
  std::string storage;
  const std::optional<std::string_view> filtered = filter_for_mode(m_mode, text, storage);
  // Nothing left after the filter, as with "x" in a digit code, means no edit and no Rejected
  // event either.
  if (!filtered) return;
  finish_edit(edit_outcome(m_draft.replace_range(m_draft.selection_start(), m_draft.selection_end(), *filtered)),
              window, cx);
}

void TextInput::replace_range_text(std::size_t start, std::size_t end, std::string_view text,
                                   const InputWindow& window, Cx& cx) {
  if (m_read_only || m_draft.marked()) return;
  const std::string& current = m_draft.text();
  // A bad range is ignored without an event. In "Ж", offset 1 is within the two bytes and is
  // turned away, while 0 and 2 pass.
  if (start > end || end > current.size() || !on_char_boundary(current, start) || !on_char_boundary(current, end)) {
    return;
  }
  std::string storage;
  const std::optional<std::string_view> filtered = filter_for_mode(m_mode, text, storage);
  if (!filtered) return;
  const protocol::Utf16Range range16 = m_draft.utf16_range(start, end);
  const ByteRange range = m_draft.byte_range_from_utf16(range16);
  finish_edit(edit_outcome(m_draft.replace_range(range.start, range.end, *filtered)), window, cx);
}

void TextInput::input_method_replace(bool mark, std::optional<quirn::Utf16Range> range, std::string_view text,
                                     std::optional<quirn::Utf16Range> selected, const InputWindow& window,
                                     Cx& cx) {
  if (m_read_only || !window.focused) return;
  std::string storage;
  const std::optional<std::string_view> filtered = filter_for_mode(m_mode, text, storage);
  if (!filtered) return;
  const auto to_draft = [](std::optional<quirn::Utf16Range> r) -> std::optional<protocol::Utf16Range> {
    if (!r) return std::nullopt;
    return protocol::Utf16Range{r->start, r->end};
  };
  EditOutcome outcome = EditOutcome::Unchanged;
  // No range and no text is taken as the input method dropping its composition.
  if (!range && filtered->empty()) {
    outcome = m_draft.cancel_composition() ? EditOutcome::Changed : EditOutcome::Unchanged;
  } else if (filtered->data() == text.data()) {
    // The same address means the filter dropped nothing, so the `selected` range still fits the
    // text.
    if (!mark) {
      outcome = edit_outcome(m_draft.replace_in_utf16_range(to_draft(range), *filtered));
    } else {
      outcome = m_draft.replace_and_mark(to_draft(range), *filtered, to_draft(selected)).has_value()
                    ? EditOutcome::Changed
                    : EditOutcome::Rejected;
    }
  } else {
    // The digit filter changed the text: it goes in plainly, ending any composition.
    outcome = edit_outcome(m_draft.replace_in_utf16_range(to_draft(range), *filtered));
  }
  finish_edit(outcome, window, cx);
}

bool TextInput::set_spans(std::vector<protocol::TextFormat> spans, const InputWindow& window, Cx& cx) {
  if (m_read_only || !m_draft.set_spans(std::move(spans), protocol::RecordUndo::Yes)) return false;
  finish_edit(EditOutcome::Changed, window, cx);
  return true;
}

bool TextInput::set_spans_joining_lines(std::vector<protocol::TextFormat> spans, std::size_t start, std::size_t end,
                                        const InputWindow& window, Cx& cx) {
  if (m_read_only || !m_draft.set_spans_joining_lines(std::move(spans), start, end)) return false;
  finish_edit(EditOutcome::Changed, window, cx);
  return true;
}

void TextInput::input_method_unmark(const InputWindow& window, Cx& cx) {
  finish_undo_group(cx);
  notify_platform(window, quirn::TextInputChange::Text);
}

bool TextInput::finish_undo_group(Cx& cx) {
  if (!m_draft.finish_undo_group()) return false;
  cx.emit(TextInputEvent::Changed);
  cx.notify();
  return true;
}

// ---- selection and caret -----------------------------------------------------------------

void TextInput::select_utf16_range(std::size_t start, std::size_t end, const InputWindow& window, Cx& cx) {
  if (m_read_only) return;
  const ByteRange range = m_draft.byte_range_from_utf16({start, end});
  const std::string& text = m_draft.text();
  // An offset inside a character moves back to its start, and the two ends are put in order, so a
  // reversed range selects the same text. Moving to the low end and extending to the high one
  // leaves the cursor at the high end.
  const std::size_t low = protocol::floor_char_boundary(text, std::min(range.start, text.size()));
  const std::size_t high = protocol::floor_char_boundary(text, std::min(range.end, text.size()));
  m_draft.move_to(std::min(low, high), protocol::ExtendSelection::No);
  m_draft.move_to(std::max(low, high), protocol::ExtendSelection::Yes);
  m_scroll_to_caret = true;
  if (!m_pointer_drag && window.focused) restart_blink(cx);
  notify_platform(window, quirn::TextInputChange::Selection);
  cx.emit(TextInputSelectionMoved{});
  cx.notify();
}

void TextInput::move_caret(bool forward, bool extend, bool by_word, const InputWindow& window, Cx& cx) {
  if (m_read_only) return;
  m_draft.move_cursor(forward ? protocol::CaretDirection::Forward : protocol::CaretDirection::Backward,
                      extend ? protocol::ExtendSelection::Yes : protocol::ExtendSelection::No,
                      by_word ? protocol::CaretStep::Word : protocol::CaretStep::Grapheme);
  m_caret_at_row_start = true;
  m_preferred_x.reset();
  movement_tail(window, cx);
}

std::shared_ptr<const EditorLayout> TextInput::painted_layout(const InputWindow& window) {
  // Before the first paint there is no width to lay out for, so callers must be ready for a null
  // result.
  if (!m_painted_bounds || window.text_system == nullptr) return nullptr;
  return layout(m_painted_bounds->size.width, *window.text_system);
}

void TextInput::place_caret(std::size_t target, bool extend) {
  const std::string& text = m_draft.text();
  target = protocol::floor_char_boundary(text, std::min(target, text.size()));
  m_draft.move_to(target, extend ? protocol::ExtendSelection::Yes : protocol::ExtendSelection::No);
}

void TextInput::move_to_row_edge(bool to_end, bool extend, bool whole_text, const InputWindow& window, Cx& cx) {
  if (m_read_only) return;
  std::shared_ptr<const EditorLayout> laid_out;
  // Rows matter only in a multi-line field; otherwise, and with no layout or just the
  // placeholder's, the edges are those of the whole text.
  if (!whole_text && m_draft.multiline()) laid_out = painted_layout(window);
  if (!laid_out || laid_out->is_placeholder()) {
    place_caret(to_end ? m_draft.text().size() : 0, extend);
    m_caret_at_row_start = true;
  } else {
    // Rows are kept in display offsets, which need not equal the draft's, so the cursor is
    // converted on the way in and the row's edge on the way out.
    const std::size_t d = laid_out->to_display(m_draft.cursor());
    const VisualRow& row = laid_out->rows()[laid_out->row_for(d, m_caret_at_row_start)];
    place_caret(laid_out->to_source(to_end ? row.end : row.start), extend);
    // At a wrap the end of one row and the start of the next are the same offset. If a row wraps
    // at 10, going to its end draws the caret at 10 on the upper row, and going to the start of
    // the lower row draws 10 there.
    m_caret_at_row_start = !to_end;
  }
  m_preferred_x.reset();
  movement_tail(window, cx);
}

void TextInput::move_vertically(bool down, bool extend, const InputWindow& window, Cx& cx) {
  if (m_read_only || !m_draft.multiline()) return;
  const std::shared_ptr<const EditorLayout> laid_out = painted_layout(window);
  if (!laid_out) return;
  const quirn::Point caret = laid_out->caret_position(m_draft.cursor(), m_caret_at_row_start);
  // Kept from the first vertical move on, so passing through a short row does not lose the column.
  if (!m_preferred_x) m_preferred_x = caret.x;
  const float line = laid_out->line_height();
  // Held to the first and last row: with lines of 20 and content of 60, y stays within 0 and 40,
  // and going up from 0 gives -20 and then 0. The inner max keeps the upper bound from falling
  // below the lower, which std::clamp requires.
  const float y = std::clamp(caret.y + (down ? line : -line), 0.0F, std::max(laid_out->content_height() - line, 0.0F));
  const auto [offset, at_row_start] = laid_out->hit_test(*m_preferred_x, y);
  place_caret(offset, extend);
  m_caret_at_row_start = at_row_start;
  movement_tail(window, cx);
}

void TextInput::movement_tail(const InputWindow& window, Cx& cx) {
  m_scroll_to_caret = true;
  // During a pointer drag each move would start another blink loop, so the restart is skipped.
  if (!m_pointer_drag && window.focused && !m_read_only) restart_blink(cx);
  notify_platform(window, quirn::TextInputChange::Selection);
  cx.emit(TextInputSelectionMoved{});
  cx.notify();
}

void TextInput::copy_selection(Cx& cx) const {
  if (m_masked || m_draft.selection_start() == m_draft.selection_end()) return;
  const std::string& text = m_draft.text();
  quirn::ClipboardContent item;
  item.entries.emplace_back(quirn::ClipboardText{
      text.substr(m_draft.selection_start(), m_draft.selection_end() - m_draft.selection_start()), std::nullopt});
  cx.app().platform().write_to_clipboard(std::move(item));
}

// ---- the tail of edits, events and the blink ------------------------------------------------

void TextInput::finish_edit(EditOutcome outcome, const InputWindow& window, Cx& cx) {
  // A refused edit leaves caret side, scroll and blink as they were; the event is its sole trace
  // here.
  if (outcome == EditOutcome::Rejected) {
    cx.emit(TextInputEvent::Rejected);
    return;
  }
  m_scroll_to_caret = true;
  if (window.focused && !m_read_only) restart_blink(cx);
  m_caret_at_row_start = true;
  m_preferred_x.reset();
  notify_platform(window, quirn::TextInputChange::Text);
  notify_platform(window, quirn::TextInputChange::Selection);
  // An Unchanged outcome still gets the resets, both platform notices and a redraw, but no Changed
  // event.
  if (outcome == EditOutcome::Changed) cx.emit(TextInputEvent::Changed);
  cx.notify();
}

void TextInput::notify_platform(const InputWindow& window, quirn::TextInputChange change) const {
  if (window.focused && window.text_input_target && window.notify_platform) window.notify_platform(change);
}

void TextInput::restart_blink(Cx& cx) {
  m_caret.set_shown(true);
  m_caret_resting = false;
  m_blink_input_at = cx.app().foreground_executor().now();
  // A loop started earlier that wakes after this finds its epoch out of date and ends, so two
  // loops do not toggle the same caret.
  const std::uint64_t epoch = ++m_blink_epoch;
  m_blink_task = cx.spawn([epoch](quirn::WeakEntity<TextInput> weak, quirn::AsyncApp app) {
    return blink_loop(std::move(weak), std::move(app), epoch);
  });
}

void TextInput::stop_blink() {
  m_blink_task.reset();
  m_caret_resting = false;
  m_caret.set_shown(true);
}

void TextInput::note_key(Cx& cx) {
  if (!m_blink_task) return;
  // After resting, the loop has ended though m_blink_task is still set, so the flag is what asks
  // for a new one. While blinking, a key just moves the rest time on and leaves the phase alone.
  if (m_caret_resting) {
    restart_blink(cx);
  } else {
    m_blink_input_at = cx.app().foreground_executor().now();
  }
}

bool TextInput::toggle_caret_for(std::uint64_t epoch, quirn::Instant now) {
  if (m_blink_epoch != epoch || m_read_only) return false;
  // Only the caret's pixels change: the windows that painted it draw them
  // again from their last scene, and no view renders or lays out for it.
  m_caret.set_shown(!m_caret.shown());
  // The blink rests at its last shown phase that begins within the rest
  // time: the caret stays shown and no timer follows.
  if (m_caret.shown() && now + k_blink_phase - m_blink_input_at >= k_blink_rest_after) {
    // With no input after a restart, the caret is shown on the even toggles. The 16th at 8480 ms
    // gives 9010 with its phase and blinks on; the 18th at 9540 ms gives 10070, passes 10 seconds
    // and rests.
    m_caret_resting = true;
    return false;
  }
  return true;
}

ByteRange TextInput::edit_range() const {
  // A composition takes precedence over the selection, so new text replaces the marked part.
  if (m_draft.marked()) return *m_draft.marked();
  return {m_draft.selection_start(), m_draft.selection_end()};
}

bool TextInput::head_in_quote() const {
  const std::size_t head = m_draft.cursor();
  for (const protocol::TextFormat& span : m_draft.spans()) {
    // Both ends count: with a quote over 3 to 8, a head at 3 or at 8 is inside and at 9 is not.
    if (span.style.kind == protocol::FormatStyle::Kind::Quote && span.start <= head && head <= span.end) return true;
  }
  return false;
}

}  // namespace veska::ui
