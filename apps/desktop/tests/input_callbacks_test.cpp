// The text input update callbacks as one table: what each leaves in the
// input (text, error line, label, reveal), whether subscribers hear a change
// and whether the input redraws; then the lock-aware members leaving an input
// alone while an input-method composition runs in it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::input_callbacks_test {
namespace {

// One state of the input, used both as the starting point a row is prepared with and as the result
// it must end in. The defaults mean a plain input with no error line, so {"x"} is a complete
// state. The masked flag takes part in the preparation; the comparison after a row covers text,
// error and reveal.
struct Field {
  std::string text{};
  std::optional<std::string> error{};
  bool masked = false;
  bool revealed = false;
};

TEST(InputCallbacks, EveryMember) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  auto input = app->new_entity<ui::TextInput>(
      [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("field", "Поле", ""); });
  // Both counters are shared by all rows and set back to zero after the preparation, so the
  // numbers belong to the row's own call.
  int changes = 0;
  int redraws = 0;
  auto subscription = app->subscribe<ui::TextInputEvent>(
      input, [&](const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, quirn::App&) {
        if (event == ui::TextInputEvent::Changed) ++changes;
      });
  // Counts observer notifications, which can arrive without a Changed event: setting an error line
  // notifies here and leaves the other counter at 0.
  auto observer = app->observe(input, [&](const quirn::Entity<ui::TextInput>&, quirn::App&) { ++redraws; });
  // Sets all four properties, so nothing a previous row left behind reaches the next one. It then
  // drains the platform, because a notification still queued from the preparation would otherwise
  // be delivered during the row and counted as its redraw.
  auto prepare = [&](const Field& field) {
    app->update_entity(input, [&](ui::TextInput& in, ui::TextInput::Cx& cx) {
      in.replace_text_quietly(field.text, cx);
      in.set_error_text(field.error);
      in.set_masked(field.masked);
      in.set_reveal(field.revealed);
    });
    platform->run_until_idle();
  };
  struct Case {
    const char* name;
    Field before;
    std::function<void()> run;
    Field after;
    // The exact number of Changed events, while redraw below says just whether the input notified
    // at all.
    int changes;
    bool redraw;
  };
  // Carries an error line so that rows can tell members that keep it from members that drop it.
  // Clearing with clear_text_input ends in an empty text with "Ошибка" still shown;
  // clear_sent_input removes both.
  const Field sent{"привет", "Ошибка", false, false};
  // Starts revealed, so a successful clear must also hide the password again: the expected state
  // goes from revealed true to false.
  const Field password{"секрет", std::nullopt, true, true};
  // The conditional members compare the current text with the one passed in. With "привет" in the
  // input, "прив" does not match and nothing happens. In clear_sent_input a mismatch such as "при"
  // spares the text but still removes the error, hence 0 changes with a redraw. The trimmed
  // variant accepts "  привет \n" for "привет", the exact one refuses "  привет". Rows whose
  // outcome equals the starting state expect no redraw.
  const Case cases[] = {
      {"clear keeps the error line", sent, [&] { clear_text_input(*app, input); }, {"", "Ошибка"}, 1, true},
      {"clear if unchanged: same", sent, [&] { clear_input_if_unchanged(*app, input, "привет"); }, {"", "Ошибка"}, 1, true},
      {"clear if unchanged: typed on", sent, [&] { clear_input_if_unchanged(*app, input, "прив"); }, sent, 0, false},
      {"clear trimmed: spaces around", {"  привет \n"}, [&] { clear_input_if_unchanged_trimmed(*app, input, "привет"); }, {""}, 1, true},
      {"clear exact: spaces around", {"  привет"}, [&] { clear_input_if_unchanged(*app, input, "привет"); }, {"  привет"}, 0, false},
      {"sent and confirmed", sent, [&] { clear_sent_input(*app, input, "привет"); }, {""}, 1, true},
      {"confirmed after typing on", sent, [&] { clear_sent_input(*app, input, "при"); }, {"привет"}, 0, true},
      {"password unchanged", password, [&] { clear_password_if_unchanged(*app, input, "секрет"); }, {"", {}, true, false}, 1, true},
      {"password changed", password, [&] { clear_password_if_unchanged(*app, input, "другой"); }, password, 0, false},
      {"password reset", password, [&] { clear_password_input(*app, input); }, {"", {}, true, false}, 1, true},
      {"reveal a password", {"x", {}, true, false}, [&] { set_password_revealed(*app, input, true); }, {"x", {}, true, true}, 0, true},
      {"reveal a plain input", {"x"}, [&] { set_password_revealed(*app, input, true); }, {"x"}, 0, false},
      {"error line", {"x"}, [&] { set_input_error(*app, input, "Не удалось отправить. Черновик сохранён."); },
       {"x", "Не удалось отправить. Черновик сохранён."}, 0, true},
      {"length error", {"x"}, [&] { set_input_length_error(*app, input, 32); }, {"x", "Максимум 32 символа"}, 0, true},
      {"error removed", sent, [&] { clear_input_error(*app, input); }, {"привет"}, 0, true},
      {"replace through the edit path", {"старое"}, [&] { replace_input_text(*app, input, "новое"); }, {"новое"}, 1, true},
      {"restore quietly", {"старое"}, [&] { restore_input_text_quietly(*app, input, "черновик"); }, {"черновик"}, 0, true},
      {"restore the same text", {"черновик"}, [&] { restore_input_text_quietly(*app, input, "черновик"); }, {"черновик"}, 0, false},
      {"clear quietly", {"черновик"}, [&] { clear_input_quietly(*app, input); }, {""}, 0, true},
      {"clear quietly when empty", {""}, [&] { clear_input_quietly(*app, input); }, {""}, 0, false},
      {"no pending undo step", {"x"}, [&] { close_input_undo_group(*app, input); }, {"x"}, 0, false},
  };
  // The order matters: prepare, zero the counters, run, then drain the platform so that queued
  // events and notifications have arrived before anything is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.before);
    changes = 0;
    redraws = 0;
    c.run();
    platform->run_until_idle();
    const ui::TextInput& field = app->read(input);
    EXPECT_EQ(field.text(), c.after.text);
    EXPECT_EQ(field.error_text(), c.after.error);
    EXPECT_EQ(field.reveal(), c.after.revealed);
    EXPECT_EQ(changes, c.changes);
    // Compares presence, not the number, so a member may notify more than once per call without
    // failing its row.
    EXPECT_EQ(redraws > 0, c.redraw);
  }
}

// Label and code length have to move together when the kind of code changes: 64 for the kinds that
// admit a backup code, 6 for the others.
TEST(InputCallbacks, CodeKindsAndLabels) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  auto input = app->new_entity<ui::TextInput>(
      [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("code", "Код", ""); });
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string label;
    std::size_t length;
  };
  const Case cases[] = {
      {"two-factor sign-in", [&] { set_sign_in_code_kind(*app, input, true); }, "Код аутентификатора или резервный код", 64},
      {"e-mail sign-in", [&] { set_sign_in_code_kind(*app, input, false); }, "Код из письма", 6},
      {"backup code", [&] { set_two_factor_code_kind(*app, input, true); }, "Резервный код", 64},
      {"application code", [&] { set_two_factor_code_kind(*app, input, false); }, "Код из приложения", 6},
  };
  // The rows share one input without a reset. The lengths alternate 64, 6, 64, 6 and the four
  // labels differ, so a call that did nothing would fail its row. The last row leaves the
  // application code kind in place, which the check after the loop builds on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    platform->run_until_idle();
    EXPECT_EQ(app->read(input).label(), c.label);
    EXPECT_EQ(app->read(input).code_length(), c.length);
  }
  // The two-factor switch empties the input even when the kind stays.
  app->update_entity(input, [](ui::TextInput& in, ui::TextInput::Cx& cx) { in.replace_text_quietly("123", cx); });
  set_two_factor_code_kind(*app, input, false);
  EXPECT_EQ(app->read(input).text(), "");
  set_sign_in_identifier_label(*app, input, true);
  EXPECT_EQ(app->read(input).label(), "Имя пользователя или почта");
  set_sign_in_identifier_label(*app, input, false);
  EXPECT_EQ(app->read(input).label(), "Имя пользователя");
}

// Runs in a real test window, since a composition needs a focused input to land in.
TEST(InputCallbacks, LockAwareMembersLeaveAComposingInputAlone) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::Entity<ui::TextInput> input;
  // The root builder hands the new input out through the captured variable, so the test can use it
  // once the window is open.
  auto w = quirn::TestWindow::open(app, {"", 400, 60}, [&](quirn::Window&, quirn::App& cx) {
    input = cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("field", "Поле", ""); });
    return input;
  });
  // Focuses the input; the composition started next goes to it.
  w.click({20, 30});
  w.run_until_idle();
  w.set_composition("при");
  // Read back from the input so that the comparing members below get a matching text. With any
  // other text they would decline because of the mismatch, and the test would say nothing about
  // the composition.
  const std::string composing = app->read(input).text();
  // Marked text is the precondition for the rest, so the test stops here if the composition did
  // not start.
  ASSERT_TRUE(app->read(input).draft().marked().has_value());
  // Five calls in a row share one check at the end. That is enough because none of them would
  // write the composing text back: four would empty the input and the restoring one would put
  // "черновик" there, so a change by any of them shows.
  clear_input_if_unchanged(*app, input, composing);
  clear_input_if_unchanged_trimmed(*app, input, composing);
  clear_sent_input(*app, input, composing);
  restore_input_text_quietly(*app, input, "черновик");
  clear_input_quietly(*app, input);
  EXPECT_EQ(app->read(input).text(), composing);
  // The password-change member does not consult the lock.
  clear_password_if_unchanged(*app, input, composing);
  EXPECT_EQ(app->read(input).text(), "");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::input_callbacks_test
