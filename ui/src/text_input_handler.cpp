/*
 * Answers a text service's questions about a text input and carries its edits into the input, with
 * every position counted in UTF-16 units on the outside and in UTF-8 bytes inside the draft. Plain
 * questions read the entity through m_app, while edits and geometry run inside with_input, which
 * hands over a mutable input and its context. The handler stores no text of its own, so each
 * answer reflects the draft at the time of the call.
 */
#include "veska/ui/text_input_handler.hpp"

#include <utility>

#include "veska/protocol/unicode.hpp"

namespace veska::ui {

// The range is converted to bytes and then back to units, so `adjusted` reports the range the
// returned text covers, which need not equal the one asked for.
std::string text_for_range(const TextInput& input, quirn::Utf16Range range, quirn::Utf16Range* adjusted) {
  const protocol::DraftText& draft = input.draft();
  const protocol::ByteRange bytes = draft.byte_range_from_utf16({range.start, range.end});
  const protocol::Utf16Range units = draft.utf16_range(bytes.start, bytes.end);
  if (adjusted != nullptr) *adjusted = {units.start, units.end};
  if (!input.masked()) return draft.text().substr(bytes.start, bytes.end - bytes.start);
  // One bullet stands for each UTF-16 unit, not each character, so the result is as long as the
  // adjusted range. A letter followed by an emoji outside the basic plane spans units 0 to 3 and
  // gives three bullets.
  std::string bullets;
  for (std::size_t i = units.start; i < units.end; ++i) bullets += "\u2022";
  return bullets;
}

TextInputHandler::TextInputHandler(quirn::App& app, quirn::Entity<TextInput> input, InputWindow window,
                                   std::optional<quirn::Bounds> bounds)
    : m_app(app), m_input(std::move(input)), m_window(std::move(window)), m_bounds(bounds) {}

std::optional<quirn::Utf16Selection> TextInputHandler::selected_text_range() {
  return selected_text_range_when(quirn::ReadOnlyQuery::Refuse);
}

std::optional<quirn::Utf16Selection> TextInputHandler::selected_text_range_when(quirn::ReadOnlyQuery query) {
  const TextInput& input = m_app.read(m_input);
  // A read-only input has a selection but reports none unless the caller's query allows it.
  if (input.is_read_only() && query == quirn::ReadOnlyQuery::Refuse) return std::nullopt;
  const protocol::DraftText& draft = input.draft();
  const protocol::Utf16Range units = draft.utf16_range(draft.selection_start(), draft.selection_end());
  // The range runs from the lower to the higher end, so the flag is what tells at which end the
  // cursor sits.
  return quirn::Utf16Selection{{units.start, units.end}, draft.cursor_at_start()};
}

std::optional<quirn::Utf16Range> TextInputHandler::marked_text_range() {
  const protocol::DraftText& draft = m_app.read(m_input).draft();
  if (!draft.marked()) return std::nullopt;
  const protocol::Utf16Range units = draft.utf16_range(draft.marked()->start, draft.marked()->end);
  return quirn::Utf16Range{units.start, units.end};
}

std::optional<std::string> TextInputHandler::text_for_range(quirn::Utf16Range range, quirn::Utf16Range* adjusted) {
  return ui::text_for_range(m_app.read(m_input), range, adjusted);
}

void TextInputHandler::replace_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text) {
  with_input([&](TextInput& input, TextInput::Cx& cx) {
    input.input_method_replace(false, range, text, std::nullopt, m_window, cx);
  });
}

void TextInputHandler::replace_and_mark_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text,
                                                      std::optional<quirn::Utf16Range> selection) {
  with_input([&](TextInput& input, TextInput::Cx& cx) {
    input.input_method_replace(true, range, text, selection, m_window, cx);
  });
}

void TextInputHandler::unmark_text() {
  with_input([&](TextInput& input, TextInput::Cx& cx) { input.input_method_unmark(m_window, cx); });
}

void TextInputHandler::set_selection(quirn::Utf16Selection selection) {
  with_input([&](TextInput& input, TextInput::Cx& cx) {
    input.select_utf16_range(selection.range.start, selection.range.end, m_window, cx);
  });
}

std::optional<quirn::Bounds> TextInputHandler::bounds_for_range(quirn::Utf16Range range) {
  if (!m_bounds || m_window.text_system == nullptr) return std::nullopt;
  // This needs an update rather than a read, because ime_caret_bounds may lay the text out.
  return with_input([&](TextInput& input, TextInput::Cx&) {
    return input.ime_caret_bounds(range, *m_bounds, *m_window.text_system);
  });
}

std::optional<std::size_t> TextInputHandler::character_index_for_point(quirn::Point point) {
  // No check of m_bounds here: the input measures the point against its own painted bounds.
  if (m_window.text_system == nullptr) return std::nullopt;
  return with_input(
      [&](TextInput& input, TextInput::Cx&) { return input.ime_index_for_point(point, *m_window.text_system); });
}

void TextInputHandler::replace_with_clipboard(std::optional<quirn::Utf16Range> range,
                                              std::string_view clipboard_text) {
  // A pasted item without text leaves the field as it is.
  if (clipboard_text.empty()) return;
  replace_text_in_range(range, clipboard_text);
}

std::size_t TextInputHandler::text_length() {
  const protocol::DraftText& draft = m_app.read(m_input).draft();
  // The length is in UTF-16 units, not bytes: a two-byte "é" counts as 1.
  return draft.utf16_range(0, draft.text().size()).end;
}

bool TextInputHandler::accepts_text_input() { return !m_app.read(m_input).is_read_only(); }

}  // namespace veska::ui
