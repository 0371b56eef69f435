/*
 * Drives the text input through a simulated platform and compares what it does with exact offsets,
 * pixel positions and golden dumps. The first group opens a window, sends it mouse, keyboard,
 * input method and screen reader events, then reads state back from the input entity, the window
 * or the accessibility tree. The later groups skip the window: they call layout, quad building and
 * text run building directly with chosen bounds, width and scale. The fixtures build on one
 * another and share one app, whose entities are changed through the update helper. Expected
 * numbers follow from the fixed glyph advance, 20 px rows and UTF-8 byte offsets, except where a
 * call speaks of UTF-16 units or run characters.
 */
#include "veska/ui/text_input_element.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_accessibility.hpp"
#include "veska/ui/text_input_handler.hpp"

namespace veska::ui {
namespace {

using protocol::FormatStyle;
using protocol::TextFormat;

/// A screen holding fields one under another, 300 px wide from x = 10.
struct Form {
  // Handles to the inputs, drawn in this order. With a label of 18.2 px, a gap of 6 and a box of
  // 36, a plain single-line field is 60.2 px high, so with the column's gap the next one starts
  // 70.2 px lower.
  std::vector<quirn::Entity<TextInput>> inputs;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Form>&) {
    auto column = quirn::div().flex().flex_col().gap(10).p(10).w(320);
    for (const auto& input : inputs) column.child(quirn::view(input));
    return column;
  }
};

// Glyphs of the fixed-advance text system are half the font size wide: 7 px
// at 14 px, 6.5 px at 13 px, 9 px at 18 px.
class TextInputViewTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so app already exists here. The check is an EXPECT because
  // a fatal ASSERT returns from its function with a value, which a constructor cannot do.
  TextInputViewTest() { EXPECT_TRUE(ui_init(*app, BuiltinFonts{}).has_value()); }

  // Stores the entity in the form and hands back a handle to the same entity, so a test can read
  // it while the window shows it. Call it before open, since the window gets its own copy of the
  // form.
  quirn::Entity<TextInput> add(TextInput input) {
    form.inputs.push_back(app->insert_entity(std::move(input)));
    return form.inputs.back();
  }
  // The root view is a copy of form taken when the window is built: inputs added afterwards do not
  // appear in it, while changes to the inputs already added do, because the copy holds handles to
  // the same entities.
  quirn::TestWindow open(quirn::Size size = {340, 420}) {
    return quirn::TestWindow::open(app, {"", size.width, size.height}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<Form>([&](quirn::Context<Form>&) { return form; });
    });
  }
  // Runs fn with mutable access to the input and its context. An ASSERT inside fn leaves only fn,
  // so the test itself carries on after such a failure.
  template <class F>
  void update(const quirn::Entity<TextInput>& input, F&& fn) {
    app->update([&](quirn::App& a) { a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) { fn(t, cx); }); });
  }
  std::string text(const quirn::Entity<TextInput>& input) { return app->read(input).text(); }
  // The selection as UTF-8 byte offsets into the text, so a Cyrillic letter counts as two. An
  // empty selection gives the caret's offset twice.
  std::pair<std::size_t, std::size_t> selection(const quirn::Entity<TextInput>& input) {
    const protocol::DraftText& d = app->read(input).draft();
    return {d.selection_start(), d.selection_end()};
  }
  // Declared before app because members are initialised in this order and App::create takes the
  // platform.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  Form form;
};

TEST_F(TextInputViewTest, AFieldIsTypedIntoSelectedPastedUndoneAndComposed) {
  auto name = add(TextInput::create("name", "Имя", "Как вас зовут?"));
  quirn::TestWindow w = open();
  w.click({100, 46});  // label row 10..28.2, box 34.2..70.2
  ASSERT_TRUE(w.is_focused(*app->read(name).focus_handle()));
  w.type_text("Привет мир");
  EXPECT_EQ(text(name), "Привет мир");
  w.keystroke("ctrl-shift-left");
  // Bytes, not letters: the six letters of the first word take 12 and the space 1, so the second
  // word starts at 13 and its three letters end at 19.
  EXPECT_EQ(selection(name), std::make_pair(std::size_t{13}, std::size_t{19}));
  w.keystroke("ctrl-x");
  w.keystroke("home");
  w.keystroke("ctrl-v");
  EXPECT_EQ(text(name), "мирПривет ");
  // Takes back the paste alone. The earlier cut stays, which leaves the first word and its
  // trailing space.
  w.keystroke("ctrl-z");
  EXPECT_EQ(text(name), "Привет ");
  w.keystroke("end");
  // Provisional text from an input method is already part of the field's text, here after the
  // seven characters that are left.
  w.set_composition("ni");
  EXPECT_EQ(text(name), "Привет ni");
  // The input method's window goes to the composition's start: x = 22 + 7 × 7.
  quirn::InputHandler* handler = w.cx().input_handler();
  ASSERT_NE(handler, nullptr);
  // The handler counts UTF-16 units, in which a Cyrillic letter is one, so the composition starts
  // at 7 here although its byte offset is 13.
  const std::optional<quirn::Bounds> ime = handler->bounds_for_range({7, 7});
  ASSERT_TRUE(ime);
  EXPECT_EQ(ime->origin.x, 71);
  EXPECT_NEAR(ime->origin.y, 42.2F, 0.001F);
  EXPECT_EQ(ime->size, (quirn::Size{2, 20}));
  EXPECT_EQ(handler->character_index_for_point({57.5F, 50}), 5U);  // x = 22 + 5 × 7 + 0.5
  // The committed text replaces the provisional letters instead of following them.
  w.commit_composition("你");
  EXPECT_EQ(text(name), "Привет 你");
  w.keystroke("ctrl-z");
  EXPECT_EQ(text(name), "Привет ") << "a composition is undone in one step";

  w.draw();
  // The focused field with its one line and the caret after it.
  quirn::TestWindow::expect_golden("text_input_typed", w.dump());
}

// One field holds 18 characters in a single row, so x = 22 + 7 × n is the boundary before
// character n. The presses carry their click count explicitly: one starts a drag, two select a
// word, three the line.
TEST_F(TextInputViewTest, PointerDragsAndClicksSelect) {
  auto notes = add(TextInput::with_value("notes", "Заметки", "", true, std::nullopt, "hello, world again"));
  quirn::TestWindow w = open();
  // The text area starts at (22, 42.2): label 18.2 px, gap 6, the box's 8 px padding.
  w.mouse_down({22 + 7 * 2, 50});
  w.mouse_move({22 + 7 * 9, 50}, quirn::MouseButton::Left);
  // x = 400 lies beyond the 340 px window as well as the field, and the selection's end is held at
  // the end of the text, 18.
  w.mouse_move({400, 50}, quirn::MouseButton::Left);  // the drag follows the pointer out of the field
  w.mouse_up({400, 50});
  EXPECT_EQ(selection(notes), std::make_pair(std::size_t{2}, std::size_t{18}));
  w.mouse_move({22 + 7 * 4, 50});  // no button: the drag is over
  EXPECT_EQ(selection(notes), std::make_pair(std::size_t{2}, std::size_t{18}));
  // Character 9 is inside the second word, which spans 7 to 12: the comma and the space before it
  // and the space after it stay out.
  w.mouse_down({22 + 7 * 9, 50}, quirn::MouseButton::Left, 2);
  w.mouse_up({22 + 7 * 9, 50}, quirn::MouseButton::Left, 2);
  EXPECT_EQ(selection(notes), std::make_pair(std::size_t{7}, std::size_t{12})) << "the word";
  w.mouse_down({22 + 7 * 10, 50}, quirn::MouseButton::Left, 3);
  w.mouse_up({22 + 7 * 10, 50}, quirn::MouseButton::Left, 3);
  // The third click selects the entire line, which here is also the entire text.
  EXPECT_EQ(selection(notes), std::make_pair(std::size_t{0}, std::size_t{18}));
}

// Two fields, one editable and one read-only, show that focus alone is not enough for a blink. It
// also checks that a field losing focus in its hidden phase is left with its caret state back at
// shown.
TEST_F(TextInputViewTest, FocusDrivesTheBlinkAndReadOnlyInputsNeverBlink) {
  auto first = add(TextInput::create("a", "A", ""));
  auto second = add(TextInput::create("b", "B", "").with_text("x").read_only(true));
  quirn::TestWindow w = open();
  EXPECT_FALSE(app->read(first).blinking());
  w.click({100, 46});
  EXPECT_TRUE(app->read(first).blinking());
  // One phase lasts 530 ms, so this lands exactly on the change from shown to hidden. The click
  // that follows therefore has to reset the caret state, not merely stop the timer.
  w.platform().advance_clock(std::chrono::milliseconds(530));
  EXPECT_FALSE(app->read(first).caret_visible());
  // The second field starts at y = 80.2 and its box covers 104.4 to 140.4, so y = 115 falls inside
  // it.
  w.click({100, 46 + 69});  // the read-only field takes focus but does not blink
  EXPECT_FALSE(app->read(first).blinking());
  EXPECT_TRUE(app->read(first).caret_visible());
  EXPECT_TRUE(w.is_focused(*app->read(second).focus_handle()));
  EXPECT_FALSE(app->read(second).blinking());
  w.draw();
  // The read-only field is dimmed, focused, and has no caret.
  quirn::TestWindow::expect_golden("text_input_read_only_focused", w.dump());
  EXPECT_TRUE(app->read(second).accessibility_node().states.disabled) << "read-only is told as disabled";
  EXPECT_FALSE(app->read(first).accessibility_node().states.disabled);
}

// A blink changes only the caret's pixels: the window draws them again from
// its last scene, and no view renders or lays out. Typing still shows the
// caret at once for a full phase.
TEST_F(TextInputViewTest, ABlinkRedrawsOnlyTheCaretAndRendersNoView) {
  auto name = add(TextInput::create("name", "Имя", "").with_text("abc"));
  quirn::TestWindow w = open();
  w.click({100, 46});
  ASSERT_TRUE(app->read(name).blinking());
  // Finds the caret by its exact width, as the scene does not name its quads. The returned pointer
  // goes into the scene's own storage, so it is fetched again after each blink.
  const auto caret_quad = [&]() -> const quirn::QuadInstance* {
    for (const quirn::QuadInstance& q : w.scene().quads()) {
      if (q.bounds.width == k_caret_width) return &q;
    }
    return nullptr;
  };
  const quirn::QuadInstance* caret = caret_quad();
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->background.solid.a, 1.0F);
  // Caret pixels beside a pixel of the empty box further right.
  const auto x = static_cast<std::int32_t>(caret->bounds.x);
  const auto y = static_cast<std::int32_t>(caret->bounds.y + caret->bounds.height / 2);
  // Renders the window anew on each call and reads one pixel in the row through the caret's
  // middle, so a comparison sees the state after the latest blink.
  const auto pixel = [&](std::int32_t px) { return w.render_rgba().at(px, y); };
  const std::array<std::uint8_t, 4> box = pixel(x + 40);
  EXPECT_NE(pixel(x), box);

  // Baselines taken after the click has settled. Three counters are kept apart: frames count view
  // renders, repaints count redraws from the kept scene, draws count what reached the platform
  // window.
  const std::uint64_t frames = w.frame_count();
  const std::uint64_t draws = w.platform_window().draw_count();
  const std::uint64_t repaints = w.window().repaint_count();
  for (std::uint64_t blink = 1; blink <= 4; ++blink) {
    SCOPED_TRACE(blink);
    // Stops 1 ms short of the phase's end to prove that nothing is repainted early; the next
    // millisecond completes the 530.
    w.platform().advance_clock(std::chrono::milliseconds(529));
    EXPECT_EQ(w.window().repaint_count(), repaints + blink - 1) << "a blink waits a whole phase";
    w.platform().advance_clock(std::chrono::milliseconds(1));
    // The caret is shown when the loop starts, so odd blinks hide it and even ones show it. The
    // fourth leaves it shown.
    const bool shown = blink % 2 == 0;
    EXPECT_EQ(app->read(name).caret_visible(), shown);
    EXPECT_EQ(w.frame_count(), frames) << "a blink renders no view";
    EXPECT_EQ(w.window().repaint_count(), repaints + blink);
    EXPECT_EQ(w.platform_window().draw_count(), draws + blink) << "each blink is drawn once";
    caret = caret_quad();
    ASSERT_NE(caret, nullptr);
    // A hidden caret keeps its quad in the scene with zero alpha. That lets a blink alter one
    // value in place without building the scene again.
    EXPECT_EQ(caret->background.solid.a, shown ? 1.0F : 0.0F);
    ASSERT_EQ(w.scene().damage().size(), 1U);
    const quirn::PixelRect damage = w.scene().damage()[0];
    // The damage is the caret rounded out to whole pixels: 1.5 px wide from x = 43 touches 2
    // columns, and 20 px high from y = 42.2 reaches 62.2, which touches 21 rows, 42 to 62.
    EXPECT_EQ(damage, (quirn::PixelRect{x, static_cast<std::int32_t>(caret->bounds.y), 2, 21}));
    EXPECT_EQ(pixel(x) == box, !shown);
  }
  // Typing renders, and the caret shows at once for a full phase again.
  w.platform().advance_clock(std::chrono::milliseconds(530));
  ASSERT_FALSE(app->read(name).caret_visible());
  w.type_text("d");
  EXPECT_GT(w.frame_count(), frames);
  EXPECT_TRUE(app->read(name).caret_visible());
  EXPECT_NE(pixel(x + 7), box) << "the caret moved one glyph right";
  w.platform().advance_clock(std::chrono::milliseconds(529));
  EXPECT_TRUE(app->read(name).caret_visible());
  w.platform().advance_clock(std::chrono::milliseconds(1));
  EXPECT_FALSE(app->read(name).caret_visible());
  EXPECT_EQ(pixel(x + 7), box);
}

// After ten seconds without input the caret rests at its last shown phase:
// it stays shown, no timer waits for it and the window asks for no frame.
// A key that edits nothing, a click or a focus change (within the window or
// the window's own) makes it blink again.
TEST_F(TextInputViewTest, TheCaretRestsAfterTenIdleSecondsAndBlinksAgainOnInput) {
  auto name = add(TextInput::create("name", "Имя", "").with_text("abc"));
  add(TextInput::create("city", "Город", ""));
  quirn::TestWindow w = open();
  const auto phase = std::chrono::milliseconds(530);
  // One way to set the caret blinking. The entries run in order on the same field, and each round
  // ends at rest, so the next entry starts from a resting caret; the first starts from an
  // unfocused field.
  struct Wake {
    const char* name;
    std::function<void()> wake;
  };
  const Wake wakes[] = {
      {"a click", [&] { w.click({100, 46}); }},
      {"a key that edits nothing", [&] { w.keystroke("ctrl-c"); }},
      {"the focus leaving and coming back", [&] {
         // Focus moves to the second field and back, which is why a second input is on the form.
         w.click({100, 46 + 69});
         w.click({100, 46});
       }},
      {"the window coming back to the front", [&] {
         w.platform_window().simulate_active(false);
         // Lets the window handle the loss of activity before it becomes active again, so the two
         // changes are not seen as one.
         w.run_until_idle();
         w.platform_window().simulate_active(true);
         w.run_until_idle();
       }},
  };
  for (const Wake& wake : wakes) {
    SCOPED_TRACE(wake.name);
    wake.wake();
    ASSERT_TRUE(w.is_focused(*app->read(name).focus_handle()));
    ASSERT_TRUE(app->read(name).blinking());
    ASSERT_TRUE(app->read(name).caret_visible());
    // 18 phases end at 9.54 s with the caret shown; the 19th would begin past 10 s.
    for (int k = 1; k <= 18; ++k) {
      // Advances one phase at a time so that the caret is checked at every change. 18 × 530 ms is
      // 9.54 s, while a 19th phase would end at 10.07 s.
      w.platform().advance_clock(phase);
      ASSERT_EQ(app->read(name).caret_visible(), k % 2 == 0) << "phase " << k;
    }
    EXPECT_FALSE(app->read(name).blinking());
    EXPECT_TRUE(app->read(name).caret_visible());
    // No timer may be left armed while the caret rests. On failure the message lists the timers
    // that are.
    EXPECT_EQ(w.platform().clock().armed(), 0U) << w.platform().clock().describe_timers();
    const std::uint64_t repaints = w.window().repaint_count();
    const std::uint64_t draws = w.platform_window().draw_count();
    const std::uint64_t frames = w.frame_count();
    // A minute is over a hundred phases, so a blink that had survived would show in the counters
    // compared below.
    w.platform().advance_clock(std::chrono::minutes(1));
    EXPECT_TRUE(app->read(name).caret_visible());
    EXPECT_EQ(w.window().repaint_count(), repaints);
    EXPECT_EQ(w.platform_window().draw_count(), draws) << "a window with nothing changing draws nothing";
    EXPECT_EQ(w.frame_count(), frames);
    EXPECT_FALSE(w.platform_window().frame_requested());
  }
  // A key while it blinks counts the rest time from that key, on the same
  // phases: the rest comes 28 phases after the click instead of 18.
  w.click({100, 46});
  const auto phases = [&](int count) {
    for (int k = 0; k < count; ++k) w.platform().advance_clock(phase);
  };
  // The key comes 5.3 s after the click, which moves the limit to 15.3 s. Phase 28 ends at 14.84 s
  // and phase 29 would end at 15.37 s, so the caret rests after 28, an even count and therefore
  // shown.
  phases(10);
  w.keystroke("ctrl-c");
  phases(17);
  EXPECT_TRUE(app->read(name).blinking()) << "the rest time counts from the key";
  phases(1);
  EXPECT_FALSE(app->read(name).blinking());
  EXPECT_TRUE(app->read(name).caret_visible());
}

// The button is pressed and never released, so the loss of activity is the one event that can end
// the drag. The blink hangs on the field's focus, which the window keeps.
TEST_F(TextInputViewTest, AnInactiveWindowEndsADragButKeepsTheBlink) {
  auto notes = add(TextInput::with_value("notes", "Заметки", "", true, std::nullopt, "hello"));
  quirn::TestWindow w = open();
  w.mouse_down({30, 50});
  ASSERT_TRUE(app->read(notes).pointer_dragging());
  w.platform_window().simulate_active(false);
  w.draw();
  EXPECT_FALSE(app->read(notes).pointer_dragging());
  EXPECT_TRUE(app->read(notes).blinking());
}

// The accessible description gives the quote hint priority over the error text while the caret
// touches the quote. The quote covers bytes 3 to 8 and both ends count as inside; at 2 and 9 the
// error text returns.
TEST_F(TextInputViewTest, TheQuoteHintHoldsFromTheQuotesStartToItsEnd) {
  auto message = add(TextInput::new_message_input("m", "").with_text("ab quote cd"));
  update(message, [](TextInput& t, TextInput::Cx& cx) {
    ASSERT_TRUE(t.set_spans({TextFormat{3, 8, FormatStyle{FormatStyle::Kind::Quote, {}}}}, InputWindow{}, cx));
    t.set_error_text("Ошибка");
  });
  struct Case {
    std::size_t caret;
    std::string description;
  };
  const Case cases[] = {{2, "Ошибка"}, {3, std::string(k_quote_exit_hint)}, {8, std::string(k_quote_exit_hint)},
                        {9, "Ошибка"}};
  for (const Case& c : cases) {
    update(message, [&](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(c.caret, c.caret, InputWindow{}, cx); });
    EXPECT_EQ(app->read(message).accessibility_node().description, c.description) << c.caret;
  }
}

// Takes the way a screen reader takes: find the field's node by its automation id, use its child
// runs as text positions, and send actions through the platform window. The actions take effect
// once the window has run until idle.
TEST_F(TextInputViewTest, AScreenReaderReadsTheFieldsAndSetsSelectionAndValue) {
  auto name = add(TextInput::create("name", "Имя", "Как вас зовут?").with_text("Привет мир"));
  auto code = add(TextInput::new_code("code", "Код", k_code_kind_digits, 6));
  update(code, [](TextInput& t, TextInput::Cx&) { t.set_error_text("Неверный код"); });
  auto secret = add(TextInput::create("password", "Пароль", "").with_text("tajna"));
  update(secret, [](TextInput& t, TextInput::Cx&) { t.set_masked(true); });
  quirn::TestWindow w = open();
  quirn::TestWindow::expect_golden("text_input_window_accessibility", w.dump_accessibility());

  const quirn::AccessibilityTree& tree = *w.window().accessibility_tree();
  // Zero stands for not found, which the assertion after the loop relies on.
  std::uint64_t field = 0;
  for (const auto& [id, node] : tree.nodes) {
    if (node.automation_id == "name") field = id;
  }
  ASSERT_NE(field, 0U);
  const std::vector<std::uint64_t> runs = tree.nodes.at(field).children;
  ASSERT_EQ(runs.size(), 1U);
  auto& client = w.platform_window().accessibility();
  // Positions in a run count characters, not bytes: 7 to 10 is the second word, which the input
  // stores as bytes 13 to 19. No click came before, so the focus checked below comes from this
  // action.
  client.request_action({quirn::AccessibilityAction::SetTextSelection, field,
                         quirn::TextSelection{{runs[0], 7}, {runs[0], 10}}, std::nullopt});
  w.run_until_idle();
  EXPECT_EQ(selection(name), std::make_pair(std::size_t{13}, std::size_t{19}));
  EXPECT_TRUE(w.is_focused(*app->read(name).focus_handle()));
  // A position in a run that is no longer there changes nothing.
  client.request_action({quirn::AccessibilityAction::SetTextSelection, field,
                         quirn::TextSelection{{runs[0] + 1, 0}, {runs[0], 1}}, std::nullopt});
  w.run_until_idle();
  EXPECT_EQ(selection(name), std::make_pair(std::size_t{13}, std::size_t{19}));
  client.request_action({quirn::AccessibilityAction::SetValue, field, std::nullopt, "Анна"});
  w.run_until_idle();
  EXPECT_EQ(text(name), "Анна");
  quirn::TestWindow::expect_golden("text_input_set_value_a11y", w.dump_accessibility());
}

// Records which kinds of change the platform window is told of after each step. The cases build on
// each other: "ab" becomes "abc", the caret steps left, the backspace removes the b, and the
// composition puts an x in its place, giving "axc".
TEST_F(TextInputViewTest, ThePlatformWindowHearsOfTextAndSelectionChangesOfTheFocusedInput) {
  auto name = add(TextInput::create("name", "Имя", "").with_text("ab"));
  auto other = add(TextInput::create("other", "Другое", "").with_text("cd"));
  quirn::TestWindow w = open();
  // Looks the field up in the current tree on each call, since the earlier cases have edited the
  // text. An unknown id gives no runs, and the size check in the caller then stops the action.
  const auto runs_of = [&](const std::string& id) {
    const quirn::AccessibilityTree& tree = *w.window().accessibility_tree();
    for (const auto& [node_id, node] : tree.nodes) {
      if (node.automation_id == id) return std::make_pair(node_id, node.children);
    }
    return std::make_pair(std::uint64_t{0}, std::vector<std::uint64_t>{});
  };
  const auto select_by_reader = [&](const std::string& id) {
    const auto [field, runs] = runs_of(id);
    ASSERT_EQ(runs.size(), 1U);
    w.platform_window().accessibility().request_action(
        {quirn::AccessibilityAction::SetTextSelection, field, quirn::TextSelection{{runs[0], 0}, {runs[0], 1}}, std::nullopt});
    w.run_until_idle();
  };
  ASSERT_TRUE(w.platform_window().simulate_accessibility_client());
  w.click({100, 46});
  (void)w.platform_window().take_text_input_changes();
  using C = quirn::TextInputChange;
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<C> heard;
  };
  const Case cases[] = {
      {"typed", [&] { w.type_text("c"); }, {C::Text, C::Selection}},
      {"caret move", [&] { w.keystroke("left"); }, {C::Selection}},
      {"deletion", [&] { w.keystroke("backspace"); }, {C::Text, C::Selection}},
      {"composition", [&] { w.set_composition("x"); }, {C::Text, C::Selection}},
      {"composition ended", [&] { w.platform_window().input_handler()->unmark_text(); }, {C::Text}},
      {"reader's selection", [&] { select_by_reader("name"); }, {C::Selection}},
      // The other field is focused by the reader's selection, but held no
      // input method in the last frame: nothing to tell yet.
      {"reader's selection elsewhere", [&] { select_by_reader("other"); }, {}},
      {"then a caret move there", [&] { w.keystroke("right"); }, {C::Selection}},
  };
  for (const Case& c : cases) {
    c.act();
    // Taking the changes also empties the list, so each case is compared with its own changes.
    EXPECT_EQ(w.platform_window().take_text_input_changes(), c.heard) << c.what;
  }
  EXPECT_TRUE(w.is_focused(*app->read(other).focus_handle()));
  EXPECT_EQ(text(name), "axc");
}

// Calls the handler directly, without a window. A read-only field gives no selection to a refusing
// query and the real one to an answering query; an editable field answers both alike.
TEST_F(TextInputViewTest, AReadOnlyFieldTellsItsSelectionOnlyWhenAskedToAnswer) {
  auto note = add(TextInput::create("note", "Заметка", "").with_text("abc").read_only(true));
  auto open_field = add(TextInput::create("open", "Поле", "").with_text("abc"));
  // Prefilled text leaves the caret at its end, so the answer is an empty range at 3 that is not
  // reversed.
  const quirn::Utf16Selection end{{3, 3}, false};
  struct Case {
    quirn::Entity<TextInput> input;
    quirn::ReadOnlyQuery query;
    std::optional<quirn::Utf16Selection> answer;
  };
  const Case cases[] = {
      {note, quirn::ReadOnlyQuery::Refuse, std::nullopt},
      {note, quirn::ReadOnlyQuery::Answer, end},
      {open_field, quirn::ReadOnlyQuery::Refuse, end},
      {open_field, quirn::ReadOnlyQuery::Answer, end},
  };
  for (const Case& c : cases) {
    TextInputHandler handler(*app, c.input, InputWindow{});
    EXPECT_EQ(handler.selected_text_range_when(c.query), c.answer);
    if (c.query == quirn::ReadOnlyQuery::Refuse) {
      // The plain call has to agree with the refusing query, so a caller that does not ask for the
      // exception gets no selection from a read-only field.
      EXPECT_EQ(handler.selected_text_range(), c.answer);
    }
  }
}

// The text is 120 px high in a 60 px field, so the scroll stays between 0 and 60. The cases share
// one window, and their targets alternate so that a case that did nothing would leave the wrong
// offset behind.
TEST_F(TextInputViewTest, AReadersScrollIntoViewHonoursTheBottomEdgeHint) {
  // Six lines of 20 px in a three-line field (60 px tall, text from y = 42.2).
  auto notes = add(TextInput::with_value("notes", "Заметки", "", true, std::nullopt, "1\n2\n3\n4\n5\n6"));
  quirn::TestWindow w = open();
  ASSERT_TRUE(w.platform_window().simulate_accessibility_client());
  w.draw();
  const quirn::AccessibilityTree& tree = *w.window().accessibility_tree();
  std::vector<std::uint64_t> runs;
  for (const auto& [id, node] : tree.nodes) {
    if (node.automation_id == "notes") runs = node.children;
  }
  // Each line gives one run, and the cases use a line's index as the index of its run.
  ASSERT_EQ(runs.size(), 6U);
  struct Case {
    std::size_t run;
    std::optional<quirn::ScrollHint> hint;
    float scroll_y;
  };
  const Case cases[] = {
      {4, std::nullopt, 60},                   // the fifth line's top to the field's top: 80, clamped to 60
      {2, quirn::ScrollHint::TopEdge, 40},     // any hint but the bottom edge works the same
      {0, std::nullopt, 0},
      {4, quirn::ScrollHint::BottomEdge, 40},  // the fifth line's bottom (100) to the field's bottom (60)
      {5, quirn::ScrollHint::BottomEdge, 60},
  };
  for (const Case& c : cases) {
    w.platform_window().accessibility().request_action(
        {quirn::AccessibilityAction::ScrollIntoView, runs[c.run], std::nullopt, std::nullopt, c.hint});
    w.draw();
    EXPECT_NEAR(app->read(notes).scroll().y, c.scroll_y, 0.01F) << c.run;
  }
}

// Counts layout builds around a change of the window's contrast setting: the first draw after it
// may build one new layout, and the second must reuse that one.
TEST_F(TextInputViewTest, TheWindowsContrastRebuildsTheLayoutOnce) {
  auto field = add(TextInput::create("q", "Поиск", "Найти"));
  quirn::TestWindow w = open();
  const std::uint64_t builds = app->read(field).layout_builds();
  app->update([&](quirn::App& a) { set_window_accessibility(true, false, w.window().id(), a); });
  w.draw();
  // The placeholder in the contrast colour.
  quirn::TestWindow::expect_golden("text_input_contrast_placeholder", w.dump());
  EXPECT_EQ(app->read(field).layout_builds(), builds + 1);
  w.draw();
  EXPECT_EQ(app->read(field).layout_builds(), builds + 1);
}

// Covers the visual variants in one picture: plain, code with an error, multi-line, search,
// masked, unlabelled and large.
TEST_F(TextInputViewTest, GoldenFieldsOfEveryMode) {
  add(TextInput::create("single", "Почта", "name@example.com").with_text("ivan@example.com"));
  auto code = add(TextInput::new_code("code", "Код", k_code_kind_digits, 6));
  update(code, [](TextInput& t, TextInput::Cx&) { t.set_error_text("Неверный код"); });
  add(TextInput::with_value("about", "О себе", "", true, std::nullopt, "Первая строка\nвторая"));
  auto search = add(TextInput::create("search", "Поиск", "Поиск"));
  update(search, [](TextInput& t, TextInput::Cx&) { t.set_mode(TextInputMode::Search); });
  auto secret = add(TextInput::create("password", "Пароль", "").with_text("tajna"));
  update(secret, [](TextInput& t, TextInput::Cx&) { t.set_masked(true); });
  auto unlabelled = add(TextInput::new_code("mail-code", "Код из письма", k_code_kind_any, 64));
  update(unlabelled, [](TextInput& t, TextInput::Cx&) { t.set_show_label(false); });
  // No constructor makes the reserved large mode; the view still gives it its
  // own text size and a label line.
  auto large = add(TextInput::create("large", "Крупно", "").with_text("Текст"));
  update(large, [](TextInput& t, TextInput::Cx&) { t.set_mode(TextInputMode::Large); });
  // Taller than the default window, as seven fields under one another do not fit in 420 px.
  quirn::TestWindow w = open({340, 660});
  quirn::TestWindow::expect_golden("text_input_fields", w.dump());
}

TEST_F(TextInputViewTest, GoldenMessageInputWithQuoteAndCodeBlock) {
  const std::string body = "Смотри:\nцитата\nконец\nfn main() {}\nи всё";
  auto message = add(TextInput::new_message_input("composer", "Сообщение").with_text(body));
  update(message, [&](TextInput& t, TextInput::Cx& cx) {
    const std::size_t quote = body.find("цитата");
    const std::size_t code = body.find("fn");
    // Spans are byte ranges, which is what find returns. The quote ends before its line feed, and
    // the code block's 12 is the length of its ASCII line.
    ASSERT_TRUE(t.set_spans({TextFormat{quote, body.find("\nконец"), FormatStyle{FormatStyle::Kind::Quote, {}}},
                             TextFormat{code, code + 12, FormatStyle{FormatStyle::Kind::CodeBlock, {}}}},
                            InputWindow{}, cx));
    t.set_error_text("Слишком длинное сообщение");
  });
  quirn::TestWindow w = open();
  quirn::TestWindow::expect_golden("text_input_message", w.dump());
}

// ---- measure, scroll and the element's quads ----------------------------------------------

class TextInputQuadsTest : public TextInputViewTest {
 protected:
  // Builds one frame's quads without a window. The scroll step must come first: it brings the
  // caret into view when focused and yields the origin and layout from which the quads are placed.
  // The new scroll offset stays in the input for the next call.
  TextInputPrepaint frame(const quirn::Entity<TextInput>& input, quirn::Bounds bounds, bool focused) {
    TextInputPrepaint result;
    update(input, [&](TextInput& t, TextInput::Cx&) {
      auto [origin, layout] = t.prepaint_scroll(bounds, focused, text_system);
      result = text_input_quads(t, bounds, focused, origin, std::move(layout));
    });
    return result;
  }
  quirn::WindowTextSystem text_system{std::make_shared<quirn::FixedAdvanceTextSystem>()};
};

// Checks when a caret, a selection and a scroll thumb exist, and where they lie, for a single
// line, a read-only field and a message field longer than its view.
TEST_F(TextInputQuadsTest, CaretSelectionAndThumbFollowTheirRules) {
  // A caret at x = 490 in a 300 px single line scrolls to 490 + 2 − 300.
  auto line = add(TextInput::create("line", "", "").with_text(std::string(70, 'x')));
  TextInputPrepaint f = frame(line, {{0, 0}, {300, 20}}, true);
  EXPECT_EQ(app->read(line).scroll().x, 192);
  ASSERT_TRUE(f.caret);
  EXPECT_EQ(f.caret->bounds, (quirn::Bounds{{298, 0}, {1.5F, 20}}));
  EXPECT_FALSE(f.thumb) << "a single line has no thumb";
  EXPECT_FALSE(frame(line, {{0, 0}, {300, 20}}, false).caret) << "unfocused";
  update(line, [](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(60, 70, InputWindow{}, cx); });
  f = frame(line, {{0, 0}, {300, 20}}, true);
  EXPECT_FALSE(f.caret) << "a selection hides the caret";
  ASSERT_EQ(f.selection.size(), 1U);
  // Characters 60 to 70 span 420 to 490 in the text; less the scroll of 192, that is 228 to 298 on
  // screen.
  EXPECT_EQ(f.selection[0].bounds, (quirn::Bounds{{228, 0}, {70, 20}}));
  EXPECT_EQ(f.selection[0].background.solid, quirn::rgb(0x1F4A77));
  auto frozen = add(TextInput::create("ro", "", "").with_text("abc").read_only(true));
  EXPECT_FALSE(frame(frozen, {{0, 0}, {300, 20}}, true).caret) << "read-only";

  // 30 rows of 20 px in a 200 px message field: a 66.67 px thumb.
  std::string rows = "r";
  for (int i = 0; i < 29; ++i) rows += "\nr";
  auto message = add(TextInput::new_message_input("m", "").with_text(rows));
  f = frame(message, {{10, 10}, {280, 200}}, true);
  EXPECT_EQ(app->read(message).scroll().y, 400) << "the caret at the end is scrolled into view";
  ASSERT_TRUE(f.thumb);
  // The thumb takes the visible share of the track: 200 × 200 / 600 = 66.67 px. At the largest
  // scroll, 400, it uses up the remaining 133.33 px and so ends at the field's bottom edge.
  EXPECT_NEAR(f.thumb->bounds.size.height, 66.67F, 0.01F);
  EXPECT_NEAR(f.thumb->bounds.origin.y, 10 + 133.33F, 0.01F);
  // The field's right edge is at 10 + 280 = 290, so the thumb stands 4 px outside the text area.
  EXPECT_EQ(f.thumb->bounds.origin.x, 294);
  EXPECT_FLOAT_EQ(f.thumb->background.solid.a, 0.38F);
  EXPECT_FALSE(frame(message, {{10, 10}, {280, 200}}, false).thumb) << "neither hovered nor focused";
  update(message, [](TextInput& t, TextInput::Cx&) { t.set_high_contrast(true); });
  EXPECT_FLOAT_EQ(frame(message, {{10, 10}, {280, 200}}, true).thumb->background.solid.a, 0.72F);
}

// ---- accessible text ------------------------------------------------------------------

class TextAccessibilityTest : public TextInputQuadsTest {
 protected:
  /// The runs of `input` laid out at `width`, with the text origin (5, 7) and `scale`.
  TextAccessibility runs(TextInput input, float width, float scale) {
    auto entity = app->insert_entity(std::move(input));
    TextAccessibility text;
    update(entity, [&](TextInput& t, TextInput::Cx&) {
      text.update(t.layout(width, text_system), t.draft(), {5, 7}, scale);
    });
    return text;
  }
  // Writes each run as start byte, character count and box, so that a failing case prints as
  // readable text. The boxes include the origin and are multiplied by the scale.
  static std::vector<std::string> summary(const TextAccessibility& text) {
    std::vector<std::string> out;
    for (const AccessibleTextRun& r : text.runs()) {
      char buffer[160];
      std::snprintf(buffer, sizeof buffer, "@%zu n=%zu [%g,%g %g,%g]", r.start, r.character_count(), r.bounds.left,
                    r.bounds.top, r.bounds.right, r.bounds.bottom);
      out.emplace_back(buffer);
    }
    return out;
  }
};

TEST_F(TextAccessibilityTest, RunsAreCutByRowsLengthAndLineFeeds) {
  struct Case {
    const char* what;
    TextInput input;
    float width, scale;
    std::vector<std::string> want;
  };
  // One base letter and 130 two-byte marks form a single cluster of 261 bytes. Character lengths
  // are stored in 8 bits, so it cannot be told as one character and is split into 131 scalars.
  const std::string long_cluster = "e" + [] {
    std::string marks;
    for (int i = 0; i < 130; ++i) marks += "\u0301";  // 260 bytes of combining acute accents
    return marks;
  }();
  Case cases[] = {
      {"empty: one empty run at the caret", TextInput::create("a", "", "Имя"), 300, 1, {"@0 n=0 [5,7 5,27]"}},
      {"300 characters on one row: 255 + 45", TextInput::create("b", "", "").with_text(std::string(300, 'a')), 3000,
       1, {"@0 n=255 [5,7 1790,27]", "@255 n=45 [1790,7 2105,27]"}},
      {"a line feed ends its run, 6 px × scale wide, then the empty trailing run",
       TextInput::with_value("c", "", "", true, std::nullopt, "ab\n"), 300, 2,
       {"@0 n=3 [10,14 50,54]", "@3 n=0 [10,54 10,94]"}},
      {"a soft wrap starts a run", TextInput::with_value("d", "", "", true, std::nullopt, "aaaa bbbb"), 40, 1,
       {"@0 n=5 [5,7 40,27]", "@5 n=4 [5,27 33,47]"}},
      {"a cluster of 256 bytes or more goes scalar by scalar",
       TextInput::create("e", "", "").with_text(long_cluster), 3000, 1, {"@0 n=131 [5,7 922,27]"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summary(runs(std::move(c.input), c.width, c.scale)), c.want);
  }
}

// Checks both directions of the mapping: from the input's selection to run positions in the tree,
// and from a client's run positions back to byte offsets in the input.
TEST_F(TextAccessibilityTest, NodesCarryCharactersWordsNeighboursAndTheSelection) {
  auto input = app->insert_entity(TextInput::with_value("f", "", "", true, std::nullopt, "aaaa bbbb"));
  TextAccessibility text;
  update(input, [&](TextInput& t, TextInput::Cx& cx) {
    t.select_utf16_range(7, 7, InputWindow{}, cx);
    // Five extending steps back from 7 leave the focus at 2. The anchor lies in the second run,
    // which starts at 5, hence its character 2; the focus is character 2 of the first run, so the
    // selection's direction survives.
    for (int i = 0; i < 5; ++i) t.move_caret(false, true, false, InputWindow{}, cx);  // backwards: the anchor at 7
    text.update(t.layout(40, text_system), t.draft(), {0, 0}, 1);
  });
  quirn::AccessibilityTreeBuilder builder;
  builder.push(42, quirn::AccessibilityRole::MultilineTextInput);
  // The run nodes go under the node that is open in the builder, so this has to come between push
  // and pop.
  text.build_run_nodes(builder, 42);
  builder.pop();
  const quirn::AccessibilityTree tree = builder.finish();
  ASSERT_EQ(text.run_ids().size(), 2U);
  EXPECT_EQ(text.run_ids()[1], quirn::derived_node_id(42, "editor-run", 1));
  const quirn::AccessibilityNode& root = tree.nodes.at(42);
  EXPECT_TRUE(root.clips_children);
  ASSERT_TRUE(root.text_selection);
  EXPECT_EQ(root.text_selection->anchor, (quirn::TextPosition{text.run_ids()[1], 2}));
  EXPECT_EQ(root.text_selection->focus, (quirn::TextPosition{text.run_ids()[0], 2}));
  const quirn::AccessibilityNode& first = tree.nodes.at(text.run_ids()[0]);
  EXPECT_EQ(first.value, "aaaa ");
  EXPECT_EQ(first.character_lengths, (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(first.character_positions, (std::vector<float>{0, 7, 14, 21, 28}));
  EXPECT_EQ(first.word_starts, (std::vector<std::uint8_t>{0}));
  EXPECT_FALSE(first.next_on_line) << "the next run is on the next row";
  // The position after a run's last character is valid: 5 + 4 = 9 is the end of the text. One
  // further, or an unknown run id, gives no offset.
  EXPECT_EQ(text.offset_of({text.run_ids()[1], 4}), 9U);
  EXPECT_EQ(text.offset_of({text.run_ids()[1], 5}), std::nullopt);
  EXPECT_EQ(text.offset_of({7, 0}), std::nullopt);

  // A client's selection lands in the input; one computed against an older text does nothing.
  update(input, [&](TextInput& t, TextInput::Cx& cx) {
    *t.accessible_text() = text;
    t.select_from_accessibility({{text.run_ids()[0], 1}, {text.run_ids()[1], 3}}, InputWindow{}, cx);
  });
  // Character 1 of the first run is byte 1, and character 3 of the second is 5 + 3 = 8.
  EXPECT_EQ(selection(input), std::make_pair(std::size_t{1}, std::size_t{8}));
  update(input, [&](TextInput& t, TextInput::Cx& cx) {
    // Bytes 1 to 8 become one letter, giving "azb" with the caret at 2. The runs were not updated
    // since, so the next selection refers to the old text and must leave the caret there instead
    // of moving it to 0.
    t.replace_selection("z", InputWindow{}, cx);
    t.select_from_accessibility({{text.run_ids()[0], 0}, {text.run_ids()[0], 0}}, InputWindow{}, cx);
  });
  EXPECT_EQ(selection(input), std::make_pair(std::size_t{2}, std::size_t{2}));
}

TEST_F(TextAccessibilityTest, AScrollOnlyMovesTheRunsAndTheNodeHidesAMaskedValue) {
  auto input = app->insert_entity(TextInput::create("g", "Пароль", "").with_text("a😀"));
  update(input, [&](TextInput& t, TextInput::Cx&) {
    auto layout = t.layout(300, text_system);
    TextAccessibility& text = *t.accessible_text();
    text.update(layout, t.draft(), {0, 0}, 1);
    // Same layout and draft with another origin: the boxes are shifted while the build count stays
    // at 1, so scrolling does not cut the runs again.
    text.update(layout, t.draft(), {-3, 0}, 1);
    EXPECT_EQ(text.builds(), 1U);
    EXPECT_EQ(text.runs()[0].bounds.left, -3);
    t.set_masked(true);
    t.set_error_text("Неверный пароль");
  });
  const quirn::AccessibilityNode node = app->read(input).accessibility_node();
  EXPECT_EQ(node.role, quirn::AccessibilityRole::PasswordInput);
  EXPECT_FALSE(node.value);
  EXPECT_EQ(node.description, "Неверный пароль");
  EXPECT_TRUE(node.states.invalid);
  quirn::Utf16Range read;
  // The mask gives one bullet per UTF-16 unit: the letter is one and the emoji two, so three.
  // Offsets in the masked text therefore match those of the real text.
  EXPECT_EQ(text_for_range(app->read(input), {0, 3}, &read), "•••");
}

// Joins the trees of several inputs into one golden text, each under a heading line. A masked
// input is added last with its own node and no runs.
TEST_F(TextAccessibilityTest, GoldenAccessibilityDumps) {
  struct Case {
    const char* what;
    TextInput input;
    std::vector<TextFormat> spans;
    float width, scale;
  };
  Case cases[] = {
      {"runs of 255 and 45 characters", TextInput::create("long", "Имя", "").with_text(std::string(300, 'a')), {},
       3000, 1},
      {"a line feed 6 × scale wide and the empty trailing run",
       TextInput::with_value("lines", "О себе", "", true, std::nullopt, "ab\n"), {}, 300, 2},
      {"the quote hint as description",
       TextInput::new_message_input("composer", "Сообщение").with_text("Смотри: цитата"),
       {TextFormat{14, 26, FormatStyle{FormatStyle::Kind::Quote, {}}}}, 300, 1},
  };
  std::string dump;
  for (Case& c : cases) {
    auto entity = app->insert_entity(std::move(c.input));
    quirn::AccessibilityTreeBuilder builder;
    update(entity, [&](TextInput& t, TextInput::Cx& cx) {
      if (!c.spans.empty()) {
        // Spans go in before the node is read, since the node's description depends on whether the
        // caret is in a quote.
        ASSERT_TRUE(t.set_spans(c.spans, InputWindow{}, cx));
      }
      quirn::AccessibilityNode node = t.accessibility_node();
      // std::move is only a cast, so the role is still readable when push runs; the node's
      // contents move with the assignment after it. That assignment replaces the whole pushed
      // node, its id included, so the id is set again on the next line.
      builder.push(1, node.role) = std::move(node);
      builder.current().id = 1;
      t.accessible_text()->update(t.layout(c.width, text_system), t.draft(), {5, 7}, c.scale);
      t.accessible_text()->build_run_nodes(builder, 1);
      builder.pop();
    });
    dump.append("# ").append(c.what).append("\n").append(builder.finish().dump());
  }
  auto secret = app->insert_entity(TextInput::create("password", "Пароль", "").with_text("tajna"));
  update(secret, [](TextInput& t, TextInput::Cx&) { t.set_masked(true); });
  quirn::AccessibilityTreeBuilder builder;
  quirn::AccessibilityNode node = app->read(secret).accessibility_node();
  builder.push(1, node.role) = std::move(node);
  builder.current().id = 1;
  builder.pop();
  dump.append("# a masked input has no value\n").append(builder.finish().dump());
  quirn::TestWindow::expect_golden("text_input_accessibility", dump);
}

}  // namespace
}  // namespace veska::ui
