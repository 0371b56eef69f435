/*
 * Drives text inputs through edits, clipboard traffic, input method calls and simulated key
 * presses, then checks text, selection and the exact order of events. The fixture owns an app on a
 * test platform and one current input; edits go through its update helper, while key presses are
 * matched against a real keymap and dispatched over an outer panel level and an input level. What
 * the input emits and what the outer panel receives land as strings in one shared log, so a single
 * comparison covers both which events came and their order. Since that log outlives each input,
 * table tests must empty it between rows.
 */
#include "veska/ui/text_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/key_dispatch.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/ui/text_input_actions.hpp"
#include "veska/ui/text_input_handler.hpp"

namespace veska::ui {

// An outer command bound to Escape, for keys that the input lets pass.
struct CloseOuterPanel {
  static constexpr std::string_view k_action_name = "text_input_test::CloseOuterPanel";
};
VESKA_QUIRN_ACTION(CloseOuterPanel);

namespace {

using namespace std::chrono_literals;

// The second member stays empty, and the clipboard tests compare whole contents with ==. A copy
// made by the input must therefore write exactly one text item with that member unset to match.
quirn::ClipboardContent plain(std::string text) { return {{quirn::ClipboardText{std::move(text), std::nullopt}}}; }
using protocol::FormatStyle;
using protocol::TextFormat;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Members are initialised in declaration order, and this order matters: app is created from
// platform, so platform has to come first. The subscriptions are declared last and so are
// destroyed first, while the log and the app that their callbacks rely on still exist. GoogleTest
// builds a new fixture for each test, so clipboard, clock and log never carry over from one test
// to another.
class TextInputTest : public ::testing::Test {
 protected:
  // Escape ends up bound twice, once for the input's own context and once for the surrounding
  // "VeskaUi" context. That lets the tests tell an Escape the input used from one it let pass.
  TextInputTest() {
    bind_text_input_keys(keymap);
    keymap.add_bindings({quirn::KeyBinding::builtin("escape", CloseOuterPanel{}, "VeskaUi")});
  }

  // Makes the given value the current input. Text set on the value before this call leaves no
  // trace in the log, because the subscriptions start only after the insertion. The log is not
  // emptied here, and subscriptions to earlier inputs stay in the vector. Both event types write
  // to the same log, so their relative order can be checked.
  void make(TextInput value) {
    input = app->insert_entity(std::move(value));
    subscriptions.push_back(app->subscribe(input, [this](const quirn::Entity<TextInput>&, const TextInputEvent& e,
                                                         quirn::App&) {
      // Indexed by the enumerator's integer value, so the names must stand in the order of
      // TextInputEvent. An enumerator without a name here would read past the end of the array.
      static constexpr const char* k_names[] = {"Submitted", "Changed", "Rejected"};
      log.emplace_back(k_names[static_cast<int>(e)]);
    }));
    subscriptions.push_back(app->subscribe(
        input, [this](const quirn::Entity<TextInput>&, const TextInputSelectionMoved&, quirn::App&) {
          log.emplace_back("Moved");
        }));
  }

  // Passes on whatever fn returns, which the key listener needs for the result of perform. Events
  // sent by fn have reached the log by the time this returns; select counts on that when it clears
  // the log straight afterwards.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update([&](quirn::App& a) {
      return a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) { return fn(t, cx); });
    });
  }

  const TextInput& state() { return app->read(input); }
  std::string text() { return state().text(); }
  std::pair<std::size_t, std::size_t> selection() {
    return {state().draft().selection_start(), state().draft().selection_end()};
  }
  // Takes UTF-16 offsets, whereas selection() reports byte offsets; the two agree only while the
  // text before them is ASCII. Clearing the log drops the "Moved" this causes, so a test that
  // calls it before pressing keys sees only the events of those keys.
  void select(std::size_t start, std::size_t end) {
    update([&](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(start, end, window, cx); });
    log.clear();
  }

  /// Presses a key written as a binding is ("ctrl-shift-left"; "ctrl-М" as
  /// the Russian layout reports it) in a focused input inside an outer panel.
  void press(std::string_view written) {
    auto stroke = quirn::Keystroke::parse(written);
    // A failed ASSERT returns from press alone; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(stroke.has_value()) << written;
    quirn::KeyDownEvent event;
    event.key_press.modifiers = stroke->modifiers;
    // The capital letter is put in by hand, so the event carries it whatever form parse gave the
    // key. The Cyrillic letter shares its physical key with V, so us_key becomes "v" and a paste
    // binding can be found under a Russian layout. For other keys both fields hold the same name.
    event.key_press.key = written.ends_with("М") ? "М" : stroke->key;
    event.us_key = stroke->key == "м" ? "v" : stroke->key;
    // Levels run from the outermost to the innermost: index 0 is the panel, index 1 the input. The
    // input is offered a key first, and the panel gets it only if the input lets it propagate.
    std::vector<quirn::KeyDispatchLevel> path(2);
    path[0].context = *quirn::KeyContext::parse("VeskaUi");
    path[0].action_listeners.push_back(quirn::action_listener<CloseOuterPanel>(
        [this](const CloseOuterPanel&, quirn::ActionEvent&) { log.emplace_back("outer escape"); }));
    path[1].context = *quirn::KeyContext::parse("VeskaTextInput");
// The action list macro applies this to each action name, giving the input level one listener per
// action. An action added to that list gets its listener here without further work.
#define VESKA_TEST_LISTENER(Name) path[1].action_listeners.push_back(listener<text_input::Name>());
    VESKA_UI_TEXT_INPUT_ACTIONS(VESKA_TEST_LISTENER)
#undef VESKA_TEST_LISTENER
    (void)quirn::dispatch_key_down(event, path, keymap, nullptr, nullptr);
  }

  template <class A>
  quirn::ActionListener listener() {
    // perform reports whether the input took the action. When it returns false the event is
    // propagated, and this is the only way a key pressed here reaches the outer panel's listener.
    return quirn::action_listener<A>([this](const A& action, quirn::ActionEvent& event) {
      const bool taken =
          update([&](TextInput& t, TextInput::Cx& cx) { return t.perform(quirn::AnyAction(action), window, cx); });
      if (!taken) event.propagate();
    });
  }

  std::vector<std::string> log;
  std::vector<int> platform_notes;
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Keymap keymap;
  // Notes meant for the platform are kept as plain integers in order of arrival. Edits receive
  // this window on each call, so changing its focused flag in the middle of a test affects the
  // next edit.
  InputWindow window{true, true, [this](quirn::TextInputChange c) { platform_notes.push_back(static_cast<int>(c)); }};
  quirn::Entity<TextInput> input;
  std::vector<quirn::Subscription> subscriptions;
};

TEST(TextInputNames, TheActionsAreRegisteredAndTheBindingsFollowTheTable) {
  const quirn::ActionType* left = quirn::find_action_type("text_input::Left");
  const quirn::ActionType* cancel = quirn::find_action_type("text_input::Cancel");
  ASSERT_NE(left, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(quirn::AnyAction::build("text_input::SubmitExplicit")->name(), "text_input::SubmitExplicit");
  int registered = 0;
  // Each match adds one, since the bool converts to 0 or 1. The double colon in the prefix
  // matters: CloseOuterPanel is registered under "text_input_test::", which a bare "text_input"
  // would also count.
  for (std::string_view name : quirn::registered_action_names()) registered += name.starts_with("text_input::");
  EXPECT_EQ(registered, 34);

  quirn::Keymap keymap;
  bind_text_input_keys(keymap);
  // ASSERT stops the test on a wrong size, which keeps the fixed indexes below in range. Index 36
  // is the last of the 37 bindings, so these checks pin the start, one inner place and the end of
  // the table; inserting a binding shifts them.
  ASSERT_EQ(keymap.bindings().size(), 37U);
  EXPECT_EQ(keymap.bindings()[0].keystroke.to_string(), "backspace");
  EXPECT_EQ(keymap.bindings()[26].action.name(), "text_input::Paste");
  EXPECT_EQ(keymap.bindings()[36].action.name(), "text_input::Cancel");
  for (const quirn::KeyBinding& binding : keymap.bindings()) {
    EXPECT_TRUE(binding.predicate.matches(*quirn::KeyContext::parse("VeskaTextInput")));
    EXPECT_NE(binding.keystroke.key, "tab");  // Tab moves focus through the outer context
  }
}

TEST(TextInputFilter, DigitCodeKeepsAsciiDigitsAndOtherModesPassTheTextThrough) {
  std::string storage;
  const std::string_view typed = "12a3";
  // A non-empty text without any ASCII digit gives nullopt, while an empty text gives an empty
  // result. Callers need the difference: the first is input to ignore, the second a legitimate
  // replacement with nothing.
  EXPECT_EQ(filter_for_mode(TextInputMode::DigitCode, typed, storage), "123");
  EXPECT_EQ(filter_for_mode(TextInputMode::DigitCode, "abc", storage), std::nullopt);
  EXPECT_EQ(filter_for_mode(TextInputMode::DigitCode, "", storage), "");
  EXPECT_EQ(filter_for_mode(TextInputMode::DigitCode, "١٢", storage), std::nullopt);  // Arabic-Indic digits
  // Comparing addresses shows that the result points into the caller's own text rather than a
  // copy, so that text must outlive the result.
  EXPECT_EQ(filter_for_mode(TextInputMode::Code, typed, storage)->data(), typed.data());
  // The digit kind shows one dash per expected digit, 6 giving six and 0 giving none. The other
  // kind shows a fixed phrase whatever its length.
  EXPECT_EQ(code_placeholder(0, 6), "––––––");
  EXPECT_EQ(code_placeholder(1, 64), "Введите код");
  EXPECT_EQ(code_placeholder(0, 0), "");
}

// ---- the edit pipeline -------------------------------------------------------------------

TEST_F(TextInputTest, DigitCodeFiltersTypingRejectsTheSeventhDigitAndSwitchesFormat) {
  make(TextInput::new_code("code", "Код", k_code_kind_digits, 6));
  EXPECT_EQ(state().placeholder(), "––––––");
  EXPECT_EQ(state().mode(), TextInputMode::DigitCode);
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("12a3", window, cx); });
  EXPECT_EQ(text(), "123");
  platform->write_to_clipboard(plain("abc"));
  press("ctrl-v");  // no digit: nothing, not even an event
  platform->write_to_clipboard(plain("12-34"));
  press("ctrl-v");  // 1234 would make seven digits
  EXPECT_EQ(text(), "123");
  // Three digits plus three reach the limit of 6 exactly, which is allowed; the next digit is
  // refused. A refusal leaves the whole text as it was: "1234" pasted after "123" did not fill the
  // free places with its first three digits.
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("456", window, cx); });
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("7", window, cx); });
  EXPECT_EQ(text(), "123456");
  EXPECT_THAT(log, ElementsAre("Changed", "Rejected", "Changed", "Rejected"));
  log.clear();

  // Changing the format empties the text without sending an event. The log checked at the end
  // therefore holds just two entries, "Changed" for typing "ab" and "Rejected" for the "1" that
  // exceeds a limit of 0.
  update([&](TextInput& t, TextInput::Cx& cx) { t.set_code_format(k_code_kind_any, 64, cx); });
  EXPECT_EQ(text(), "");
  EXPECT_EQ(state().placeholder(), "Введите код");
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("ab", window, cx); });
  update([&](TextInput& t, TextInput::Cx& cx) { t.set_code_format(k_code_kind_any, 64, cx); });
  EXPECT_EQ(text(), "ab");  // the same format again changes nothing
  update([&](TextInput& t, TextInput::Cx& cx) { t.set_code_format(k_code_kind_digits, 0, cx); });
  EXPECT_EQ(state().placeholder(), "");
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("1", window, cx); });
  EXPECT_THAT(log, ElementsAre("Changed", "Rejected"));
}

TEST_F(TextInputTest, WholeTextOperationsFollowTheirRules) {
  struct Case {
    const char* what;
    TextInput input;
    std::function<void(TextInput&, TextInput::Cx&, const InputWindow&)> op;
    std::string text;
    std::vector<std::string> events;
  };
  const std::string too_long(protocol::k_draft_max_bytes + 1, 'x');
  // push_back moves each case in, where a braced list for the vector would copy it. The loop below
  // moves the input out again, which is why it takes the cases by non-const reference.
  std::vector<Case> cases;
  cases.push_back({"set_text with the same text", TextInput::create("f", "", "").with_text("abc"),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) { t.set_text("abc", w, cx); }, "abc",
                   {"Changed"}});
  // A refused set_text still has effects: the error text is cleared and the scroll offset goes
  // back to 0, although the old text stays.
  cases.push_back({"set_text over the ceiling", TextInput::create("f", "", "").with_text("abc"),
                   [&](TextInput& t, TextInput::Cx& cx, const InputWindow& w) {
                     t.set_error_text("ошибка");
                     t.set_scroll({0, 30});
                     t.set_text(too_long, w, cx);
                     EXPECT_FALSE(t.error_text());
                     EXPECT_EQ(t.scroll().y, 0);
                   },
                   "abc", {"Rejected"}});
  // Read-only binds the user, not the owner calling set_text. The quiet replacement in the next
  // case does respect it and leaves the text alone.
  cases.push_back({"set_text on a read-only input", TextInput::create("f", "", "").with_text("a").read_only(true),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) { t.set_text("b", w, cx); }, "b",
                   {"Changed"}});
  cases.push_back({"replace_text_quietly on a read-only input",
                   TextInput::create("f", "", "").with_text("a").read_only(true),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow&) { t.replace_text_quietly("b", cx); }, "a",
                   {}});
  // The limit is 10 but the initial value has 20 letters. Backspace leaves 19, still too long yet
  // accepted because the text shrinks; adding "x" would make it 20 again and is refused. Checking
  // the limit alone would leave such a field impossible to shorten step by step.
  cases.push_back({"with_value over its limit keeps the text; shorter edits pass, longer are refused",
                   TextInput::with_value("f", "", "", false, 10, "abcdefghijklmnopqrst"),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) {
                     (void)t.perform(text_input::Backspace{}, w, cx);
                     t.replace_selection("x", w, cx);
                   },
                   "abcdefghijklmnopqrs", {"Changed", "Rejected"}});
  cases.push_back({"set_value empties as one undoable edit", TextInput::create("f", "", "").with_text("abc"),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) {
                     // Emptying through set_value is its own undo step, separate from the one
                     // with_text made, so a single undo brings back "abc" and not the empty text.
                     t.set_value("", w, cx);
                     (void)t.perform(text_input::Undo{}, w, cx);
                   },
                   "abc", {"Changed", "Changed"}});
  cases.push_back({"set_value on an empty input", TextInput::create("f", "", ""),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) { t.set_value("", w, cx); }, "", {}});
  cases.push_back({"a saved draft undone right after construction", TextInput::new_message_input("m", "").with_text("черновик"),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) {
                     EXPECT_EQ(t.draft().cursor(), t.text().size());
                     (void)t.perform(text_input::Undo{}, w, cx);
                   },
                   "", {"Changed"}});
  cases.push_back({"replace_range_text inside a character is ignored", TextInput::create("f", "", "").with_text("éa"),
                   [](TextInput& t, TextInput::Cx& cx, const InputWindow& w) {
                     // Offsets are bytes, and "é" takes bytes 0 and 1. The range 1 to 2 starts
                     // inside it and 2 to 1 runs backwards, so both are dropped without even a
                     // "Rejected". Only 2 to 3, which covers the "a", is applied, hence the single
                     // "Changed".
                     t.replace_range_text(1, 2, "x", w, cx);
                     t.replace_range_text(2, 1, "x", w, cx);
                     t.replace_range_text(2, 3, "@имя", w, cx);
                   },
                   "é@имя", {"Changed"}});
  for (Case& c : cases) {
    log.clear();
    make(std::move(c.input));
    update([&](TextInput& t, TextInput::Cx& cx) { c.op(t, cx, window); });
    EXPECT_EQ(text(), c.text) << c.what;
    EXPECT_EQ(log, c.events) << c.what;
  }
}

TEST_F(TextInputTest, ADraftOverTheCeilingKeepsWholeClustersWithinIt) {
  // 16,383 ASCII bytes and then two-byte letters: the cut falls before the
  // letter that would straddle the ceiling.
  std::string draft(protocol::k_draft_max_bytes - 1, 'a');
  while (draft.size() < 20000) draft += "ж";
  make(TextInput::new_message_input("m", "").with_text(draft));
  EXPECT_EQ(text().size(), protocol::k_draft_max_bytes - 1);
  const std::string ascii(20000, 'b');
  make(TextInput::new_message_input("m", "").with_text(ascii));
  EXPECT_EQ(text(), ascii.substr(0, protocol::k_draft_max_bytes));
  // The quiet replacement shortens an overlong text to fit, as with_text does, whereas set_text
  // refuses it whole. Neither shortening is reported, so the log stays empty.
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_text_quietly(draft, cx); });
  EXPECT_EQ(text().size(), protocol::k_draft_max_bytes - 1);
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(TextInputTest, InputMethodCompositionIsOneUndoStepAndNeedsFocus) {
  make(TextInput::new_message_input("m", "").with_text("a "));
  // With mark true the text is provisional and the next call without a range replaces it; with
  // mark false it is committed. So "n", "ni" and "你" end as one character after "a ", with three
  // "Changed" events but one undo step.
  const auto ime = [&](bool mark, std::optional<quirn::Utf16Range> range, std::string_view t) {
    update([&](TextInput& input_state, TextInput::Cx& cx) {
      input_state.input_method_replace(mark, range, t, std::nullopt, window, cx);
    });
  };
  ime(true, std::nullopt, "n");
  ime(true, std::nullopt, "ni");
  ime(false, std::nullopt, "你");
  EXPECT_EQ(text(), "a 你");
  EXPECT_THAT(log, ElementsAre("Changed", "Changed", "Changed"));
  press("ctrl-z");
  EXPECT_EQ(text(), "a ");

  log.clear();
  ime(true, std::nullopt, "x");
  ime(false, std::nullopt, "");  // empty, without range: the composition is dropped
  EXPECT_EQ(text(), "a ");
  // No composition is left to drop, so an empty commit does nothing; that is why two events are
  // expected for three calls.
  ime(false, std::nullopt, "");
  EXPECT_THAT(log, ElementsAre("Changed", "Changed"));

  log.clear();
  window.focused = false;
  ime(false, std::nullopt, "z");
  EXPECT_EQ(text(), "a ");
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(TextInputTest, SelectionFromTheInputMethodIsInUtf16Units) {
  make(TextInput::create("f", "", "").with_text("aébcd"));
  // "é" is one UTF-16 unit but two bytes, so units 1 and 5 become bytes 1 and 6. The reversed pair
  // is put in order and the cursor ends at the later end. Offsets beyond the text, such as 40 and
  // 50, are clamped to its end, and each call also sends the platform one note.
  update([&](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(5, 1, window, cx); });
  EXPECT_EQ(selection(), std::make_pair(std::size_t{1}, std::size_t{6}));
  EXPECT_FALSE(state().draft().cursor_at_start());
  update([&](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(40, 50, window, cx); });
  EXPECT_EQ(selection(), std::make_pair(std::size_t{6}, std::size_t{6}));
  EXPECT_THAT(log, ElementsAre("Moved", "Moved"));
  EXPECT_THAT(platform_notes, ElementsAre(2, 2));
}

TEST_F(TextInputTest, TheCaretShowsForAFullPhaseThenBlinksAndAReadOnlyInputDoesNot) {
  make(TextInput::create("f", "", "").with_text("abc"));
  update([&](TextInput& t, TextInput::Cx& cx) { t.move_caret(false, false, false, window, cx); });
  // Lets pending work run before the clock moves, so that the phase is counted from the caret
  // movement. The caret is then visible for 0 to 530 ms, hidden until 1060 ms and visible again
  // until 1590 ms.
  platform->run_until_idle();
  platform->advance_clock(529ms);
  EXPECT_TRUE(state().caret_visible());
  platform->advance_clock(1ms);
  EXPECT_FALSE(state().caret_visible());
  platform->advance_clock(530ms);
  EXPECT_TRUE(state().caret_visible());
  // A key press restarts the phase.
  platform->advance_clock(530ms);
  // Pressed at 1590 ms, just as the caret would go dark until 2120 ms. Checking 529 ms later, at
  // 2119 ms, finds it visible only because the key restarted the phase.
  press("left");
  platform->advance_clock(529ms);
  EXPECT_TRUE(state().caret_visible());

  make(TextInput::create("f", "", "").with_text("abc").read_only(true));
  update([&](TextInput& t, TextInput::Cx& cx) { t.restart_blink(cx); });
  // A blinking caret would be in its fourth phase, from 1590 to 2120 ms, and thus hidden. Seeing
  // it at 2000 ms shows that it does not blink.
  platform->advance_clock(2000ms);
  EXPECT_TRUE(state().caret_visible());
}

// ---- keys ----------------------------------------------------------------------------------

TEST_F(TextInputTest, EveryBindingActsAsItsTableSays) {
  const auto quote = [](std::size_t start, std::size_t end) {
    return std::vector<TextFormat>{TextFormat{start, end, FormatStyle{FormatStyle::Kind::Quote, {}}}};
  };
  struct Case {
    const char* what;
    TextInputMode mode;
    std::string text;
    std::pair<std::size_t, std::size_t> select;
    std::vector<std::string> keys;
    std::string expected_text;
    std::pair<std::size_t, std::size_t> expected_selection;
    std::vector<std::string> events;
    std::vector<TextFormat> spans = {};
  };
  // The emoji with its tone takes 8 bytes, so one step right from 1 lands on 9, and one backspace
  // removes all 8 and returns to 1. The flag is likewise two code points that move and vanish
  // together.
  const std::string thumbs = "a\U0001F44D\U0001F3FDb";  // a, thumbs up with a skin tone, b
  const std::string flag = "\U0001F1EB\U0001F1EE";
  // Each key is expected to add at most one event. In the redo row six keys give five "Changed",
  // as the last ctrl-y finds nothing to redo. In the shift-left row the end of 2 to 4 goes to 3, 2
  // and then 1, crossing the fixed end, so the selection becomes 1 to 2.
  const std::vector<Case> cases = {
      {"word stop before the comma", TextInputMode::SingleLine, "hello, world", {0, 0}, {"ctrl-right"}, "hello, world", {5, 5}, {"Moved"}},
      {"word stops forward", TextInputMode::SingleLine, "hello, world", {0, 0}, {"ctrl-right", "ctrl-right", "ctrl-right"}, "hello, world", {12, 12}, {"Moved", "Moved", "Moved"}},
      {"word stops back", TextInputMode::SingleLine, "hello, world", {12, 12}, {"ctrl-left", "ctrl-left"}, "hello, world", {5, 5}, {"Moved", "Moved"}},
      {"word backspace", TextInputMode::SingleLine, "one two ", {8, 8}, {"ctrl-backspace"}, "one ", {4, 4}, {"Changed"}},
      {"word delete", TextInputMode::SingleLine, "one two", {0, 0}, {"ctrl-delete"}, "two", {0, 0}, {"Changed"}},
      {"left collapses to the start", TextInputMode::SingleLine, "abcdef", {2, 4}, {"left"}, "abcdef", {2, 2}, {"Moved"}},
      {"right collapses to the end", TextInputMode::SingleLine, "abcdef", {2, 4}, {"right"}, "abcdef", {4, 4}, {"Moved"}},
      {"word left collapses without a step", TextInputMode::SingleLine, "abcdef", {2, 4}, {"ctrl-left"}, "abcdef", {2, 2}, {"Moved"}},
      {"shift-left moves the moving end", TextInputMode::SingleLine, "abcdef", {2, 4}, {"shift-left", "shift-left", "shift-left"}, "abcdef", {1, 2}, {"Moved", "Moved", "Moved"}},
      {"select words", TextInputMode::SingleLine, "one two", {0, 0}, {"ctrl-shift-right", "ctrl-shift-left"}, "one two", {0, 0}, {"Moved", "Moved"}},
      {"skin-tone emoji is one step", TextInputMode::SingleLine, thumbs, {1, 1}, {"right", "backspace"}, "ab", {1, 1}, {"Moved", "Changed"}},
      {"flag is one step", TextInputMode::SingleLine, flag, {0, 0}, {"shift-right", "delete"}, "", {0, 0}, {"Moved", "Changed"}},
      {"backspace at the start", TextInputMode::SingleLine, "ab", {0, 0}, {"backspace"}, "ab", {0, 0}, {}},
      {"delete at the end", TextInputMode::SingleLine, "ab", {2, 2}, {"delete"}, "ab", {2, 2}, {}},
      {"home of a single line", TextInputMode::SingleLine, "abc", {2, 2}, {"home"}, "abc", {0, 0}, {"Moved"}},
      {"home and end of a single line", TextInputMode::SingleLine, "abc", {1, 1}, {"end", "shift-home"}, "abc", {0, 3}, {"Moved", "Moved"}},
      {"document edges", TextInputMode::MultiLine, "ab\ncd", {1, 1}, {"ctrl-shift-end", "ctrl-home", "shift-end", "ctrl-shift-home", "ctrl-end"}, "ab\ncd", {5, 5}, {"Moved", "Moved", "Moved", "Moved", "Moved"}},
      {"up and down without rows are taken", TextInputMode::SingleLine, "ab", {1, 1}, {"up", "down", "shift-up", "shift-down", "shift-enter"}, "ab", {1, 1}, {}},
      {"select all", TextInputMode::SingleLine, "abc", {1, 1}, {"ctrl-a"}, "abc", {0, 3}, {"Moved"}},
      {"enter submits a single line", TextInputMode::SingleLine, "", {0, 0}, {"enter", "ctrl-enter"}, "", {0, 0}, {"Submitted", "Submitted"}},
      {"MultiLine never submits", TextInputMode::MultiLine, "a", {1, 1}, {"enter", "ctrl-enter", "shift-enter"}, "a\n\n\n", {4, 4}, {"Changed", "Changed", "Changed"}},
      {"Message outside a quote", TextInputMode::Message, "a", {1, 1}, {"enter", "ctrl-enter", "shift-enter"}, "a\n", {2, 2}, {"Submitted", "Submitted", "Changed"}},
      {"Enter twice leaves a quote, the third submits", TextInputMode::Message, "quote", {5, 5}, {"enter", "enter", "enter"}, "quote\n\n", {7, 7}, {"Changed", "Changed", "Submitted"}, quote(0, 5)},
      {"Ctrl+Enter in a quote submits", TextInputMode::Message, "quote", {5, 5}, {"ctrl-enter"}, "quote", {5, 5}, {"Submitted"}, quote(0, 5)},
      {"undo and both redo keys", TextInputMode::SingleLine, "ab", {2, 2}, {"backspace", "ctrl-z", "ctrl-y", "ctrl-z", "ctrl-shift-z", "ctrl-y"}, "a", {1, 1}, {"Changed", "Changed", "Changed", "Changed", "Changed"}},
      {"escape without a composition reaches the outer panel", TextInputMode::SingleLine, "ab", {1, 1}, {"escape"}, "ab", {1, 1}, {"outer escape"}},
  };
  for (const Case& c : cases) {
    TextInput value = c.mode == TextInputMode::MultiLine
                          ? TextInput::with_value("f", "", "", true, std::nullopt, c.text)
                          : (c.mode == TextInputMode::Message ? TextInput::new_message_input("m", "").with_text(c.text)
                                                              : TextInput::create("f", "", "").with_text(c.text));
    make(std::move(value));
    if (!c.spans.empty()) {
      // Formatting has to be in place before select is called, because select then empties the log
      // of anything logged while setting up the row.
      update([&](TextInput& t, TextInput::Cx& cx) { ASSERT_TRUE(t.set_spans(c.spans, window, cx)); });
    }
    select(c.select.first, c.select.second);
    if (c.select.first > c.select.second) FAIL();
    for (const std::string& key : c.keys) press(key);
    EXPECT_EQ(text(), c.expected_text) << c.what;
    EXPECT_EQ(selection(), c.expected_selection) << c.what;
    EXPECT_EQ(log, c.events) << c.what;
  }
}

TEST_F(TextInputTest, ClipboardKeysPasteCopyAndCutAsTheFieldAllows) {
  enum Field { Plain, Masked, Secret };
  struct Case {
    const char* what;
    Field field;
    bool read_only;
    std::pair<std::size_t, std::size_t> select;
    std::vector<std::string> keys;
    std::string expected_text;
    std::string clipboard_after;
    std::vector<std::string> events;
  };
  // Masked and secret differ on cutting: a masked field deletes the selection without copying it,
  // a secret one refuses altogether. Read-only fields still take the keys, so none leak to an
  // outer panel, but not even a caret movement is reported.
  const std::vector<Case> cases = {
      {"ctrl-v pastes in place of the selection", Plain, false, {1, 2}, {"ctrl-v"}, "aclipc", "clip", {"Changed"}},
      {"ctrl-М pastes", Plain, false, {3, 3}, {"ctrl-М"}, "abcclip", "clip", {"Changed"}},
      {"ctrl-м pastes", Plain, false, {0, 0}, {"ctrl-м"}, "clipabc", "clip", {"Changed"}},
      {"copy then paste", Plain, false, {0, 2}, {"ctrl-c", "ctrl-end", "ctrl-v"}, "abcab", "ab", {"Moved", "Changed"}},
      {"cut", Plain, false, {0, 2}, {"ctrl-x"}, "c", "ab", {"Changed"}},
      {"masked copy leaves the clipboard", Masked, false, {0, 2}, {"ctrl-c"}, "abc", "clip", {}},
      {"masked cut deletes without copying", Masked, false, {0, 2}, {"ctrl-x"}, "c", "clip", {"Changed"}},
      {"secret copy and cut leave the clipboard and the text", Secret, false, {0, 2}, {"ctrl-c", "ctrl-x"}, "abc", "clip", {}},
      {"a secret still takes a paste", Secret, false, {0, 3}, {"ctrl-v"}, "clip", "clip", {"Changed"}},
      {"read-only takes keys and changes nothing", Plain, true, {0, 0}, {"ctrl-a", "left", "ctrl-v", "ctrl-x", "backspace"}, "abc", "clip", {}},
      {"copy without a selection leaves the clipboard", Plain, false, {1, 1}, {"ctrl-c", "ctrl-x"}, "abc", "clip", {}},
  };
  for (const Case& c : cases) {
    TextInput field = TextInput::create("f", "", "").with_text("abc").read_only(c.read_only);
    make(c.field == Secret ? std::move(field).secret() : std::move(field));
    select(c.select.first, c.select.second);
    if (c.field == Masked) update([&](TextInput& t, TextInput::Cx&) { t.set_masked(true); });
    // The platform is shared by all rows and some of them overwrite the clipboard, so it is
    // refilled each time. "clip" afterwards then means that this row copied nothing.
    platform->write_to_clipboard(plain("clip"));
    for (const std::string& key : c.keys) press(key);
    EXPECT_EQ(text(), c.expected_text) << c.what;
    ASSERT_TRUE(platform->read_from_clipboard()) << c.what;
    EXPECT_EQ(*platform->read_from_clipboard(), plain(c.clipboard_after)) << c.what;
    EXPECT_EQ(log, c.events) << c.what;
    log.clear();
  }

  // File paths are pasted when the item has no text; a paste past the limit is refused.
  make(TextInput::with_value("f", "", "", false, 10, "ab"));
  // The paths are joined without a separator into 8 characters, which with "ab" fill the limit of
  // 10 exactly. A second paste would make 18 and is refused.
  platform->write_to_clipboard({{quirn::ClipboardPaths{{"/tmp/a", "/b"}}}});
  press("ctrl-v");
  EXPECT_EQ(text(), "ab/tmp/a/b");
  press("ctrl-v");
  EXPECT_EQ(text(), "ab/tmp/a/b");
  EXPECT_THAT(log, ElementsAre("Changed", "Rejected"));

  // A megabyte pasted into a 256-character secret is refused whole; a
  // six-digit code field keeps the digits of what is pasted.
  log.clear();
  make(TextInput::with_value("p", "", "", false, 256, "").secret());
  platform->write_to_clipboard(plain(std::string(std::size_t{1} << 20, 'x')));
  press("ctrl-v");
  EXPECT_EQ(text(), "");
  EXPECT_THAT(log, ElementsAre("Rejected"));
  log.clear();
  make(TextInput::new_code("c", "", k_code_kind_digits, 6).secret());
  platform->write_to_clipboard(plain("12a3b4"));
  press("ctrl-v");
  EXPECT_EQ(text(), "1234");
  platform->write_to_clipboard(plain("no digits"));
  press("ctrl-v");
  EXPECT_EQ(text(), "1234");
  EXPECT_THAT(log, ElementsAre("Changed"));
}

TEST_F(TextInputTest, ASecretUndoesNothingStaysMaskedAndIsWipedWhole) {
  make(TextInput::with_value("proof", "Текущий пароль", "Текущий пароль", false, 256, "").secret());
  for (const char* typed : {"p", "a", "s", "s"}) {
    update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection(typed, window, cx); });
  }
  // Four insertions and a deletion would leave an ordinary input steps to undo. Here the undo and
  // redo keys change nothing and send no event, so removed characters cannot be brought back.
  press("backspace");
  log.clear();
  for (const char* key : {"ctrl-z", "ctrl-z", "ctrl-y", "ctrl-shift-z"}) press(key);
  EXPECT_EQ(text(), "pas");
  EXPECT_THAT(log, IsEmpty()) << "no step to undo or redo";
  update([&](TextInput& t, TextInput::Cx&) { t.set_masked(false); });
  EXPECT_TRUE(state().masked()) << "a secret cannot be unmasked";
  // The accessibility node carries no value at all, so the text of a secret does not reach
  // assistive technology by that route.
  EXPECT_FALSE(state().accessibility_node().value.has_value());
  update([&](TextInput& t, TextInput::Cx& cx) { t.set_code_format(k_code_kind_any, 256, cx); });
  update([&](TextInput& t, TextInput::Cx& cx) { t.replace_selection("123", window, cx); });
  EXPECT_TRUE(state().is_secret()) << "a new code format keeps the secret";
  update([&](TextInput& t, TextInput::Cx& cx) { t.wipe(cx); });
  EXPECT_EQ(text(), "");
  EXPECT_EQ(state().draft().undo_depth() + state().draft().redo_depth(), 0U);
}

TEST_F(TextInputTest, EscapeAndEnterDuringACompositionActOnTheComposition) {
  make(TextInput::new_message_input("m", "").with_text("a"));
  update([&](TextInput& t, TextInput::Cx& cx) { t.input_method_replace(true, std::nullopt, "k", std::nullopt, window, cx); });
  log.clear();
  // While a composition is open these keys are taken but do nothing: no submission, no line break,
  // no redo. Enter can thus be used to confirm a candidate without sending the message.
  for (const char* key : {"enter", "ctrl-enter", "shift-enter", "ctrl-y"}) press(key);
  EXPECT_EQ(text(), "ak");
  EXPECT_THAT(log, IsEmpty());
  press("escape");  // drops the composition and does not reach the outer panel
  EXPECT_EQ(text(), "a");
  EXPECT_THAT(log, ElementsAre("Changed"));
  EXPECT_FALSE(state().draft().marked());
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

TEST_F(TextInputTest, TheInputMethodHandlerComposesTypesAndAnswersInUtf16Units) {
  make(TextInput::new_message_input("m", "").with_text("\U0001F600 "));
  TextInputHandler handler(*app, input, window);
  EXPECT_EQ(handler.text_length(), 3U);  // the emoji counts two units
  handler.replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
  // The range 0 to 2 counts from the start of the composed text, not of the whole text. The
  // composition begins at unit 3, after the emoji's two units and the space, so the selection is
  // reported as 3 to 5.
  handler.replace_and_mark_text_in_range(std::nullopt, "ni", quirn::Utf16Range{0, 2});
  EXPECT_EQ(handler.marked_text_range(), (quirn::Utf16Range{3, 5}));
  EXPECT_EQ(handler.selected_text_range(), (quirn::Utf16Selection{{3, 5}, false}));
  handler.replace_text_in_range(std::nullopt, "你");
  EXPECT_EQ(handler.marked_text_range(), std::nullopt);
  EXPECT_EQ(text(), "\U0001F600 你");

  // A typed key reaches the handler when no binding takes it.
  quirn::KeyDownEvent typed;
  typed.key_press.key = "ы";
  typed.key_press.key_char = "ы";
  typed.us_key = "s";
  std::vector<quirn::KeyDispatchLevel> path(1);
  path[0].context = *quirn::KeyContext::parse("VeskaTextInput");
  EXPECT_EQ(quirn::dispatch_key_down(typed, path, keymap, &handler, nullptr).taken,
            quirn::KeyDispatchOutcome::Taken::TypedText);
  EXPECT_EQ(text(), "\U0001F600 你ы");

  quirn::Utf16Range adjusted;
  // The text has 5 units, so the end 9 is cut to 5, and adjusted tells the caller which range was
  // really returned.
  EXPECT_EQ(handler.text_for_range({1, 9}, &adjusted), "\U0001F600 你ы");  // starts inside the emoji: moved back
  EXPECT_EQ(adjusted, (quirn::Utf16Range{0, 5}));
  update([&](TextInput& t, TextInput::Cx&) { t.set_masked(true); });
  // Masking yields one bullet per UTF-16 unit, two for the emoji, so the length of the answer
  // still matches the range that was asked for.
  EXPECT_EQ(handler.text_for_range({0, 5}, &adjusted), "•••••");

  handler.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
  log.clear();
  // Unmarking keeps the composed "k" as ordinary text, unlike Escape, which removes it.
  handler.unmark_text();
  EXPECT_EQ(text(), "\U0001F600 你ыk");
  EXPECT_THAT(log, ElementsAre("Changed"));
  // Units 0 to 2 cover the emoji, which is 4 bytes long in the draft.
  handler.set_selection({{0, 2}, false});
  EXPECT_EQ(selection(), std::make_pair(std::size_t{0}, std::size_t{4}));
}

}  // namespace
}  // namespace veska::ui
