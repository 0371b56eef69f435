// The text input's keyboard commands: their registration, the default
// bindings and the handlers. The registrations live in this file so that the
// linker keeps them with `bind_text_input_keys`.

#include <array>
#include <expected>
#include <string_view>
#include <utility>

#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"

#include "veska/base/log.hpp"

namespace veska::ui {

namespace text_input {
// The action list calls this once for each name it holds, so an action added to that list is
// registered here without further edits. It expands inside text_input, the namespace the handlers
// below reach as ti.
#define VESKA_UI_REGISTER_TEXT_INPUT_ACTION(Name) VESKA_QUIRN_ACTION(Name);
VESKA_UI_TEXT_INPUT_ACTIONS(VESKA_UI_REGISTER_TEXT_INPUT_ACTION)
#undef VESKA_UI_REGISTER_TEXT_INPUT_ACTION
}  // namespace text_input

namespace {

/// UTF-8 bytes one UTF-16 unit of normalised text can come from at most
/// (three Hangul jamo compose into one syllable; a little room above).
constexpr std::size_t k_paste_bytes_per_unit = 16;

constexpr log::Logger k_paste_log{"ui"};

// Writes through a volatile pointer, because plain stores to a buffer about to be cleared and
// freed could be dropped as dead. The loop runs to capacity, not size, since text that was longer
// earlier can leave bytes beyond the current end.
void wipe_paste_copy(std::string& text) noexcept {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.capacity(); ++i) bytes[i] = 0;
  text.clear();
  text.shrink_to_fit();
}

constexpr std::string_view k_context = "VeskaTextInput";

// Holds a function that makes the action rather than the action itself, so the table needs no
// action objects until bind_text_input_keys calls it.
struct DefaultBinding {
  std::string_view keystroke;
  quirn::AnyAction (*action)();
};

template <class A>
quirn::AnyAction make() {
  return A{};
}

namespace ti = text_input;

// The size must follow the number of rows. One row too many fails to compile, but one too few
// leaves a last entry with a null action pointer, which bind_text_input_keys would call. Paste has
// three rows because the V key types the Cyrillic em, upper or lower case, on a Russian layout.
const std::array<DefaultBinding, 37> k_default_bindings{{
    {"backspace", &make<ti::Backspace>},
    {"delete", &make<ti::Delete>},
    {"ctrl-backspace", &make<ti::WordBackspace>},
    {"ctrl-delete", &make<ti::WordDelete>},
    {"left", &make<ti::Left>},
    {"right", &make<ti::Right>},
    {"shift-left", &make<ti::SelectLeft>},
    {"shift-right", &make<ti::SelectRight>},
    {"ctrl-left", &make<ti::WordLeft>},
    {"ctrl-right", &make<ti::WordRight>},
    {"ctrl-shift-left", &make<ti::SelectWordLeft>},
    {"ctrl-shift-right", &make<ti::SelectWordRight>},
    {"up", &make<ti::Up>},
    {"down", &make<ti::Down>},
    {"shift-up", &make<ti::SelectUp>},
    {"shift-down", &make<ti::SelectDown>},
    {"home", &make<ti::Home>},
    {"end", &make<ti::End>},
    {"shift-home", &make<ti::SelectHome>},
    {"shift-end", &make<ti::SelectEnd>},
    {"ctrl-home", &make<ti::DocumentHome>},
    {"ctrl-end", &make<ti::DocumentEnd>},
    {"ctrl-shift-home", &make<ti::SelectDocumentHome>},
    {"ctrl-shift-end", &make<ti::SelectDocumentEnd>},
    {"ctrl-a", &make<ti::SelectAll>},
    {"ctrl-v", &make<ti::Paste>},
    {"ctrl-М", &make<ti::Paste>},
    {"ctrl-м", &make<ti::Paste>},
    {"ctrl-c", &make<ti::Copy>},
    {"ctrl-x", &make<ti::Cut>},
    {"ctrl-z", &make<ti::Undo>},
    {"ctrl-y", &make<ti::Redo>},
    {"ctrl-shift-z", &make<ti::Redo>},
    {"enter", &make<ti::Submit>},
    {"ctrl-enter", &make<ti::SubmitExplicit>},
    {"shift-enter", &make<ti::Newline>},
    {"escape", &make<ti::Cancel>},
}};

}  // namespace

// Makes a fresh action for each row, ties each binding to k_context and hands the keymap the whole
// set in one call.
void bind_text_input_keys(quirn::Keymap& keymap) {
  std::vector<quirn::KeyBinding> bindings;
  bindings.reserve(k_default_bindings.size());
  for (const DefaultBinding& binding : k_default_bindings) {
    bindings.push_back(quirn::KeyBinding::builtin(binding.keystroke, binding.action(), k_context));
  }
  keymap.add_bindings(std::move(bindings));
}

// ---- handlers ----------------------------------------------------------------------------

void TextInput::delete_adjacent(bool forward, bool by_word, const InputWindow& window, Cx& cx) {
  // perform already stops read-only inputs; the check here covers a direct call.
  if (m_read_only) return;
  finish_edit(edit_outcome(m_draft.delete_adjacent(
                  forward ? protocol::CaretDirection::Forward : protocol::CaretDirection::Backward,
                  by_word ? protocol::CaretStep::Word : protocol::CaretStep::Grapheme)),
              window, cx);
}

void TextInput::cut(const InputWindow& window, Cx& cx) {
  // A secret's cut is refused whole: the text it would take stays where it is.
  if (m_read_only || m_draft.secret() || m_draft.selection_start() == m_draft.selection_end()) return;
  // The copy has to come first, because replace_range removes the selected text.
  copy_selection(cx);
  const protocol::ByteRange range = edit_range();
  finish_edit(edit_outcome(m_draft.replace_range(range.start, range.end, "")), window, cx);
}

// Reads the clipboard, filters the text for the input's mode and replaces the edit range. A read
// error is logged and an empty clipboard is passed over silently; neither reaches finish_edit.
void TextInput::paste(const InputWindow& window, Cx& cx) {
  if (m_read_only) return;
  std::expected<std::optional<quirn::ClipboardContent>, quirn::Error> read = cx.app().platform().read_clipboard_entry();
  if (!read) {
    k_paste_log.warn("reading the clipboard for a paste: ", read.error().message());
    return;
  }
  std::optional<quirn::ClipboardContent>& item = *read;
  if (!item) return;
  std::string text = clipboard_paste_text(*item);
  std::string storage;
  EditOutcome outcome = EditOutcome::Unchanged;
  bool edited = false;
  if (const std::optional<std::string_view> filtered = filter_for_mode(m_mode, text, storage);
      filtered && !text.empty()) {
    // Far more bytes than the limit can hold in any normal form: refused
    // before the text model reads it (a pasted megabyte in a password field).
    const std::optional<std::size_t> limit = m_draft.limit();
    // Set for a refused paste too, so finish_edit hears of the rejection. It stays false when the
    // filter yields nothing or the clipboard text is empty.
    edited = true;
    // With a limit of 64 units, 1024 bytes still go to the model and 1025 are rejected. An input
    // without a limit skips the test.
    if (limit && filtered->size() > k_paste_bytes_per_unit * *limit) {
      outcome = EditOutcome::Rejected;
    } else {
      const protocol::ByteRange range = edit_range();
      outcome = edit_outcome(m_draft.replace_range(range.start, range.end, *filtered));
    }
  }
  // A secret's copies outside the model go before the edit is announced.
  if (m_draft.secret()) {
    // The filtered view may point into text or storage, so the wipe must wait until replace_range
    // has read it.
    wipe_paste_copy(text);
    wipe_paste_copy(storage);
    for (quirn::ClipboardEntry& entry : item->entries) {
      if (auto* plain = std::get_if<quirn::ClipboardText>(&entry)) wipe_paste_copy(plain->text);
    }
  }
  if (edited) finish_edit(outcome, window, cx);
}

// A single-line input ignores the call, so shift-enter there changes nothing although perform
// still takes the key.
void TextInput::insert_line_break(const InputWindow& window, Cx& cx) {
  if (!m_draft.multiline()) return;
  finish_edit(edit_outcome(m_draft.replace_range(m_draft.selection_start(), m_draft.selection_end(), "\n")), window,
              cx);
}

// Returns false when there was no composition to cancel, which perform passes on so that its
// caller can see escape was not used here.
bool TextInput::cancel(const InputWindow& window, Cx& cx) {
  if (!m_draft.cancel_composition()) return false;
  finish_edit(EditOutcome::Changed, window, cx);
  return true;
}

bool TextInput::perform(const quirn::AnyAction& action, const InputWindow& window, Cx& cx) {
  const std::string_view name = action.name();
  // The tag's value is ignored; only its type picks which action to test for.
  const auto is = [&](auto tag) { return action.get<decltype(tag)>() != nullptr; };

  // Cancel and Copy come before the read-only check, so both still work in a read-only input.
  if (is(ti::Cancel{})) return cancel(window, cx);
  if (is(ti::Copy{})) {
    copy_selection(cx);
    return true;
  }
  // Every other command leaves a read-only input alone, yet takes the key.
  if (m_read_only) return true;

  // The sixteen caret moves along the text: (forward or to the end, extend,
  // by word or to the whole text's edge).
  struct CaretMove {
    std::string_view name;
    // row_edge picks the method, and far changes meaning with it: a word for move_caret, the whole
    // text for move_to_row_edge. Ctrl-shift-end has all four set, so it calls move_to_row_edge
    // forward, extending, to the end of the text.
    bool row_edge, forward, extend, far;
  };
  static constexpr std::array<CaretMove, 16> k_caret_moves{{
      {ti::Left::k_action_name, false, false, false, false},
      {ti::Right::k_action_name, false, true, false, false},
      {ti::SelectLeft::k_action_name, false, false, true, false},
      {ti::SelectRight::k_action_name, false, true, true, false},
      {ti::WordLeft::k_action_name, false, false, false, true},
      {ti::WordRight::k_action_name, false, true, false, true},
      {ti::SelectWordLeft::k_action_name, false, false, true, true},
      {ti::SelectWordRight::k_action_name, false, true, true, true},
      {ti::Home::k_action_name, true, false, false, false},
      {ti::End::k_action_name, true, true, false, false},
      {ti::SelectHome::k_action_name, true, false, true, false},
      {ti::SelectEnd::k_action_name, true, true, true, false},
      {ti::DocumentHome::k_action_name, true, false, false, true},
      {ti::DocumentEnd::k_action_name, true, true, false, true},
      {ti::SelectDocumentHome::k_action_name, true, false, true, true},
      {ti::SelectDocumentEnd::k_action_name, true, true, true, true},
  }};
  for (const CaretMove& m : k_caret_moves) {
    if (name != m.name) continue;
    if (m.row_edge) {
      move_to_row_edge(m.forward, m.extend, m.far, window, cx);
    } else {
      move_caret(m.forward, m.extend, m.far, window, cx);
    }
    return true;
  }
  if (is(ti::Up{}) || is(ti::Down{}) || is(ti::SelectUp{}) || is(ti::SelectDown{})) {
    // The flags are down and extend: shift-up passes false and true.
    move_vertically(is(ti::Down{}) || is(ti::SelectDown{}), is(ti::SelectUp{}) || is(ti::SelectDown{}), window, cx);
    return true;
  }
  if (is(ti::SelectAll{})) {
    // The first move drops the old selection and puts its fixed end at 0; the second extends from
    // there, leaving the caret at the end of the text. movement_tail runs once, after both.
    m_draft.move_to(0, protocol::ExtendSelection::No);
    m_draft.move_to(m_draft.text().size(), protocol::ExtendSelection::Yes);
    movement_tail(window, cx);
  } else if (is(ti::Backspace{}) || is(ti::Delete{}) || is(ti::WordBackspace{}) || is(ti::WordDelete{})) {
    delete_adjacent(is(ti::Delete{}) || is(ti::WordDelete{}), is(ti::WordBackspace{}) || is(ti::WordDelete{}),
                    window, cx);
  } else if (is(ti::Cut{})) {
    cut(window, cx);
  } else if (is(ti::Paste{})) {
    paste(window, cx);
  } else if (is(ti::Undo{})) {
    // With nothing to undo, finish_edit still runs, told that the text is unchanged.
    finish_edit(m_draft.undo() ? EditOutcome::Changed : EditOutcome::Unchanged, window, cx);
  } else if (is(ti::Redo{})) {
    finish_edit(m_draft.redo() ? EditOutcome::Changed : EditOutcome::Unchanged, window, cx);
  } else if (is(ti::Submit{}) || is(ti::SubmitExplicit{}) || is(ti::Newline{})) {
    // While the draft has marked text, the enter keys are taken but neither submit nor break the
    // line.
    if (m_draft.marked()) return true;
    bool line_break = is(ti::Newline{}) || m_mode == TextInputMode::MultiLine;
    // Only plain enter is turned into a line break inside a quote; ctrl-enter still submits a
    // message from there. In MultiLine mode both break the line.
    if (is(ti::Submit{}) && m_mode == TextInputMode::Message && head_in_quote()) line_break = true;
    if (line_break) {
      insert_line_break(window, cx);
    } else {
      cx.emit(TextInputEvent::Submitted);
    }
  }
  // Also reached by an action that no branch matched, so true means the key was taken, not that
  // something changed.
  return true;
}

}  // namespace veska::ui
