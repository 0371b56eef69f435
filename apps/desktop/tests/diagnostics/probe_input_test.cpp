// The probe window's own message field, driven through the window: keys,
// typed text, the clipboard, input-method compositions and the pointer, and
// what the window's view does with what the field sends.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "veska/quirn/clipboard.hpp"

#include "probe_window.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

/// Puts `text` on the test platform's clipboard.
void clip(ProbeWindow& probe, std::string text) {
  quirn::ClipboardContent content;
  content.entries.emplace_back(quirn::ClipboardText{std::move(text), std::nullopt});
  probe.platform->write_to_clipboard(std::move(content));
}

std::string clipboard_text(ProbeWindow& probe) {
  const auto content = probe.platform->read_from_clipboard();
  if (!content || content->entries.empty()) return "<empty>";
  const auto* text = std::get_if<quirn::ClipboardText>(&content->entries[0]);
  return text != nullptr ? text->text : "<not text>";
}

struct EditCase {
  std::string name;
  /// Typed first, one key press a character.
  std::string typed;
  /// Pressed next, as bindings write them.
  std::vector<std::string> keys;
  std::string text;
  /// UTF-16 units.
  quirn::Utf16Range selection;
  bool reversed = false;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class ProbeInputEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(ProbeInputEdits, KeysEditTheFieldByGraphemes) {
  const EditCase& c = GetParam();
  ProbeWindow probe;
  probe.window->type_text(c.typed);
  for (const std::string& key : c.keys) probe.window->keystroke(key);
  EXPECT_EQ(probe.field_text(), c.text);
  const quirn::Utf16Selection selection = probe.field_selection();
  EXPECT_EQ(selection.range, c.selection) << selection.range.start << ".." << selection.range.end;
  EXPECT_EQ(selection.reversed, c.reversed);
}

// 👨‍👩‍👧 is five code points in one cluster, eight UTF-16 units; "е́" a letter
// and its combining accent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeInputEdits,
    ::testing::Values(
        EditCase{"BackspaceTakesAFamilyEmojiWhole", "a👨‍👩‍👧", {"backspace"}, "a", {1, 1}, true},
        EditCase{"LeftAndDeleteStepOverTheFamily", "a👨‍👩‍👧b", {"left", "left", "delete"}, "ab", {1, 1}},
        EditCase{"CombiningMarksAreOneStep", "же\u0301", {"left", "backspace"}, "е\u0301", {0, 0}, true},
        EditCase{"LeftBeforeASurrogatePair", "a😀", {"left"}, "a😀", {1, 1}},
        EditCase{"ShiftLeftSelectsReversed", "hello", {"shift-left", "shift-left"}, "hello", {3, 5}, true},
        EditCase{"BackspaceTakesTheSelection", "hello", {"shift-left", "shift-left", "backspace"}, "hel", {3, 3}, true},
        EditCase{"LeftCollapsesToTheStart", "hello", {"shift-left", "shift-left", "left"}, "hello", {3, 3}, true},
        EditCase{"RightCollapsesToTheEnd", "hello", {"home", "shift-right", "shift-right", "right"}, "hello", {2, 2}},
        EditCase{"SelectAllOfNothing", "", {"ctrl-a"}, "", {0, 0}},
        EditCase{"SelectAllIsNotReversed", "привет", {"shift-left", "ctrl-a"}, "привет", {0, 6}},
        EditCase{"HomeAndEnd", "bc", {"home", "delete", "end", "backspace"}, "", {0, 0}, true},
        EditCase{"BackspaceAtTheStartAndDeleteAtTheEnd", "ab", {"end", "delete", "home", "backspace"}, "ab", {0, 0}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(ProbeInput, CopyCutAndPasteGoThroughTheClipboardOnOneLine) {
  ProbeWindow probe;
  probe.window->type_text("один");
  probe.window->keystroke("ctrl-a");
  probe.window->keystroke("ctrl-c");
  EXPECT_EQ(clipboard_text(probe), "один");
  probe.window->keystroke("end");
  probe.window->keystroke("ctrl-v");
  EXPECT_EQ(probe.field_text(), "одинодин");
  probe.window->keystroke("ctrl-a");
  probe.window->keystroke("ctrl-x");
  EXPECT_EQ(probe.field_text(), "");
  EXPECT_EQ(clipboard_text(probe), "одинодин");
  // Line feeds become spaces; a carriage return stays.
  clip(probe, "раз\nдва\r");
  probe.window->keystroke("ctrl-v");
  EXPECT_EQ(probe.field_text(), "раз два\r");
  // Nothing selected: copy and cut leave the clipboard alone.
  probe.window->keystroke("ctrl-x");
  EXPECT_EQ(clipboard_text(probe), "раз\nдва\r");
  EXPECT_EQ(probe.field_text(), "раз два\r");
}

/// The text and colour of the status line.
std::string status_of(ProbeWindow& probe) {
  const std::string dump = probe.window->dump();
  const std::size_t at = dump.find("div#probe-status ");
  if (at == std::string::npos) return "<none>";
  const std::size_t text = dump.find("text \"", at);
  const std::size_t end = dump.find('"', text + 6);
  const std::size_t colour = dump.find("color=", end);
  return dump.substr(text + 6, end - text - 6) + " " + dump.substr(colour + 6, 9);
}

TEST(ProbeInput, AnEditPastSixteenKibibytesIsRefusedWhole) {
  ProbeWindow probe;
  // 20 000 bytes into the empty field: nothing goes in.
  clip(probe, std::string(20'000, 'a'));
  probe.window->keystroke("ctrl-v");
  EXPECT_EQ(probe.field_text(), "");
  EXPECT_EQ(status_of(probe), "Лимит текста в стенде — 16 КиБ #F3A3AAFF");

  clip(probe, std::string(16'383, 'a'));
  probe.window->keystroke("ctrl-v");
  probe.window->type_text("я");
  EXPECT_EQ(probe.field_text().size(), 16'383u) << "a two-byte letter does not fit in one byte";
  probe.window->type_text("b");
  ASSERT_EQ(probe.field_text().size(), 16'384u);
  probe.window->type_text("c");
  EXPECT_EQ(probe.field_text().size(), 16'384u);
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{16'384, 16'384}));
  // Over a one-byte selection a one-byte character grows nothing.
  probe.window->keystroke("shift-left");
  probe.window->type_text("c");
  EXPECT_EQ(probe.field_text(), std::string(16'383, 'a') + "c");
}

TEST(ProbeInput, ACompositionIsReplacedWholeAndHoldsBackEnter) {
  ProbeWindow probe;
  probe.window->type_text("ab");
  probe.window->keystroke("left");
  probe.window->set_composition("при", quirn::Utf16Range{1, 2});
  EXPECT_EQ(probe.field_text(), "aприb");
  EXPECT_EQ(probe.window->cx().input_handler()->marked_text_range(), (quirn::Utf16Range{1, 4}));
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{2, 3}));
  const std::string composing = probe.window->dump();
  EXPECT_NE(composing.find("composition 1..7"), std::string::npos) << composing;
  // Enter while composing submits nothing; Backspace takes the composition.
  probe.window->keystroke("enter");
  EXPECT_EQ(probe.field_text(), "aприb");
  probe.window->keystroke("backspace");
  EXPECT_EQ(probe.field_text(), "ab");
  EXPECT_FALSE(probe.window->cx().input_handler()->marked_text_range().has_value());

  probe.window->set_composition("д");
  probe.window->set_composition("да");
  probe.window->commit_composition("да!");
  EXPECT_EQ(probe.field_text(), "aда!b");
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{4, 4}));
  // A 64 KiB composition is refused whole.
  probe.window->set_composition(std::string(65'536, 'x'));
  EXPECT_EQ(probe.field_text(), "aда!b");
  EXPECT_EQ(status_of(probe), "Лимит текста в стенде — 16 КиБ #F3A3AAFF");
}

/// The field's text element's bounds in the last frame.
quirn::Bounds field_bounds(ProbeWindow& probe) {
  const std::string dump = probe.window->dump();
  const std::size_t at = dump.find("  probe-input ");
  float x = 0, y = 0, w = 0, h = 0;
  if (at != std::string::npos) std::sscanf(dump.c_str() + at + 14, "%f,%f %fx%f", &x, &y, &w, &h);
  return {{x, y}, {w, h}};
}

TEST(ProbeInput, APressPlacesTheCaretAndADragSelects) {
  ProbeWindow probe;
  probe.window->type_text("abcdef");
  const quirn::Bounds field = field_bounds(probe);
  ASSERT_GT(field.size.width, 0) << probe.window->dump();
  const float middle_y = field.origin.y + field.size.height / 2;
  // Left of the text, far right of it, above and below the field.
  probe.window->click({field.origin.x + 1, middle_y});
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{0, 0}));
  probe.window->click({field.origin.x + field.size.width - 2, middle_y});
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{6, 6}));
  probe.window->mouse_down({field.origin.x + 1, field.origin.y - 0.5F});
  probe.window->mouse_up({field.origin.x + 1, field.origin.y - 0.5F});
  // Above the text element but inside the box: the start.
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{0, 0}));
  // A drag from the start to the far right selects everything, and ends
  // with the button released outside the field.
  probe.window->mouse_down({field.origin.x + 1, middle_y});
  probe.window->mouse_move({field.origin.x + field.size.width - 2, middle_y}, quirn::MouseButton::Left);
  probe.window->mouse_up({600, 300});
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{0, 6}));
  probe.window->mouse_move({field.origin.x + 1, middle_y});
  EXPECT_EQ(probe.field_selection().range, (quirn::Utf16Range{0, 6})) << "the drag ended";
  // The character under a point, for the input method.
  quirn::InputHandler* handler = probe.window->cx().input_handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->character_index_for_point({field.origin.x + 1, middle_y}), 0u);
  EXPECT_EQ(handler->character_index_for_point({field.origin.x + field.size.width - 2, middle_y}), std::nullopt);
  EXPECT_EQ(handler->character_index_for_point({field.origin.x + 1, field.origin.y - 5}), std::nullopt);
}

TEST(ProbeInput, ALongLineScrollsToKeepTheCaretInside) {
  ProbeWindow probe;
  probe.window->type_text(std::string(200, 'w'));
  const std::string end = probe.window->dump();
  const quirn::Bounds field = field_bounds(probe);
  const std::size_t caret = end.find("caret ", end.find("probe-input "));
  ASSERT_NE(caret, std::string::npos) << end;
  float x = 0;
  std::sscanf(end.c_str() + caret + 6, "%f", &x);
  EXPECT_FLOAT_EQ(x, field.origin.x + field.size.width - 12) << end;
  EXPECT_NE(end.find(" scroll="), std::string::npos) << end;
  probe.window->keystroke("home");
  const std::string home = probe.window->dump();
  EXPECT_EQ(home.find(" scroll="), std::string::npos) << home;
}

// A long line is shaped in pieces between words: every character still
// sits where one shaping of the whole line puts it (the test's font has one
// advance for all).
TEST(ProbeInput, ALongLineOfWordsPlacesEveryCharacterInTurn) {
  ProbeWindow probe;
  std::string text;
  while (text.size() < 3000) text += "слово word ";
  quirn::InputHandler* handler = probe.window->cx().input_handler();
  ASSERT_NE(handler, nullptr);
  handler->replace_text_in_range(std::nullopt, text);
  probe.window->run_until_idle();
  handler = probe.window->cx().input_handler();
  ASSERT_NE(handler, nullptr);
  const std::size_t length = handler->text_length();
  const auto first = handler->bounds_for_range({0, 1});
  const auto second = handler->bounds_for_range({1, 2});
  ASSERT_TRUE(first && second);
  const float advance = second->origin.x - first->origin.x;
  ASSERT_GT(advance, 0);
  for (std::size_t i = 0; i < length; ++i) {
    const auto at = handler->bounds_for_range({i, i + 1});
    ASSERT_TRUE(at) << i;
    ASSERT_NEAR(at->origin.x - first->origin.x, static_cast<float>(i) * advance, 0.01) << "character " << i;
  }
}

TEST(ProbeInput, UtfSixteenOffsetsOfALongLineLandOnItsCharacters) {
  // Emoji (two UTF-16 units each) and Cyrillic at every byte phase, so that
  // characters of each length run across the counting's 64-byte blocks.
  std::string text;
  for (int i = 0; text.size() < 2000; ++i) text += std::string(static_cast<std::size_t>(i % 5), 'a') + "👋ж ";
  // The bytes before each UTF-16 offset, a half pair counting as nothing.
  std::vector<std::size_t> byte_at;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    byte_at.push_back(at);
    if (length == 4) byte_at.push_back(at);
    at += length;
  }
  byte_at.push_back(text.size());

  ProbeWindow probe;
  quirn::InputHandler* handler = probe.window->cx().input_handler();
  ASSERT_NE(handler, nullptr);
  handler->replace_text_in_range(std::nullopt, text);
  probe.window->run_until_idle();
  handler = probe.window->cx().input_handler();
  ASSERT_NE(handler, nullptr);
  ASSERT_EQ(handler->text_length(), byte_at.size() - 1);
  ASSERT_EQ(handler->selected_text_range()->range.start, byte_at.size() - 1);
  for (std::size_t unit = 0; unit < byte_at.size(); ++unit) {
    quirn::Utf16Range adjusted{};
    const std::optional<std::string> read = handler->text_for_range({0, unit}, &adjusted);
    ASSERT_TRUE(read) << unit;
    ASSERT_EQ(read->size(), byte_at[unit]) << "UTF-16 offset " << unit;
    // Inside a pair the range ends before its character.
    const std::size_t landed = unit > 0 && byte_at[unit] == byte_at[unit - 1] ? unit - 1 : unit;
    ASSERT_EQ(adjusted.end, landed) << "UTF-16 offset " << unit;
  }
}

TEST(ProbeInput, EnterAddsTheTrimmedTextToTheHistory) {
  ProbeWindow probe;
  probe.window->type_text("  проверка ");
  quirn::TestWindow::expect_golden("probe_window_typed", probe.window->dump());
  quirn::TestWindow::expect_golden("probe_window_typed_a11y", probe.window->dump_accessibility());
  probe.window->keystroke("enter");
  const std::string sent = probe.window->dump();
  EXPECT_NE(sent.find("\"10001 сообщение · синтетические данные\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("text \"Вы · 10001\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("text \"проверка\""), std::string::npos) << sent;
  EXPECT_EQ(status_of(probe), "Добавлено в тестовую историю. На сервер ничего не отправлено. #B8BAC0FF");
  EXPECT_EQ(probe.field_text(), "");

  // Spaces alone are refused and stay in the field.
  probe.window->type_text("   ");
  probe.window->click(probe.centre_of("send"));
  EXPECT_EQ(status_of(probe), "Введите сообщение #F3A3AAFF");
  EXPECT_EQ(probe.field_text(), "   ") << "the button gives the keyboard back to the field";

  // The button sends as Enter does, and the field keeps the keyboard.
  probe.window->keystroke("ctrl-a");
  probe.window->type_text("ок");
  probe.window->click(probe.centre_of("send"));
  EXPECT_NE(probe.window->dump().find("text \"Вы · 10002\""), std::string::npos);
  probe.window->type_text("x");
  EXPECT_EQ(probe.field_text(), "x");
}

TEST(ProbeInput, NothingIsSentWhileTheHistoryIsRebuilt) {
  ProbeWindow probe;
  probe.window->type_text("во время");
  probe.window->click(probe.centre_of("history-10k"));
  // The press on the button took the keyboard; a press on the field gives it back.
  EXPECT_EQ(probe.field_text(), "<the field is not focused>");
  probe.window->click(probe.centre_of("probe-input"));
  probe.window->keystroke("enter");
  probe.window->click(probe.centre_of("send"));
  EXPECT_EQ(probe.field_text(), "во время");
  probe.wait_for_outcome();
  EXPECT_NE(probe.window->dump().find("\"10000 сообщений · синтетические данные\""), std::string::npos);
  // Once the run is over, Enter sends again.
  probe.window->keystroke("enter");
  EXPECT_NE(probe.window->dump().find("\"10001 сообщение · синтетические данные\""), std::string::npos);
}

TEST(ProbeInput, AFullHistoryKeepsItsSizeWhenOneIsSent) {
  ProbeWindow probe;
  probe.window->click(probe.centre_of("history-100k"));
  probe.wait_for_outcome();
  probe.window->click(probe.centre_of("probe-input"));
  probe.window->type_text("последнее");
  probe.window->keystroke("enter");
  const std::string dump = probe.window->dump();
  EXPECT_NE(dump.find("\"100000 сообщений · синтетические данные\""), std::string::npos) << dump.substr(dump.find("list "), 300);
  EXPECT_NE(dump.find("text \"Вы · 100001\""), std::string::npos) << dump;
  probe.window->click(probe.centre_of("history-start"));
  EXPECT_NE(probe.window->dump().find("\"Тестовый участник · 2\""), std::string::npos) << probe.window->dump();
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
