/*
 * Checks the helpers in three groups: comparing folder paths as text, matching a chosen folder
 * against a forbidden one on a real disk, and editing or querying a text input through the app.
 * Input edits are judged by the resulting text and by the Changed events a subscriber hears, after
 * the platform has run until idle. The focus flag needs an open window, because it depends on
 * focus and on a running composition.
 */
#include "veska/desktop/chat_preview/input_helpers.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace fs = std::filesystem;

// The rows fix what counts as the same folder: trailing separators are ignored, however many there
// are, and letter case is ignored for the drive-letter path but not for the slash-rooted one. A
// parent and its child differ.
TEST(InputHelpers, SameFolderPath) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Users\\Ivan\\Downloads\\", "c:\\users\\ivan\\downloads", true},
      {"/home/ivan/Загрузки//", "/home/ivan/Загрузки", true},
      {"/home/ivan/Загрузки", "/home/ivan/загрузки", false},
      {"/home/ivan", "/home/ivan/x", false},
      // Bytes that are not text compare as the replacement character.
      {"/home/\xFF", "/home/\xFE/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_folder_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Uses a real directory and a real link to it, since some matches can't be found by comparing the
// paths as text.
TEST(InputHelpers, MatchesForbiddenFolder) {
  desktop::testing::TemporaryFolder temp;
  const fs::path real = temp.path() / "Real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, temp.path() / "link");
  // Never created, so its rows have nothing on disk to resolve and rest on the path as entered.
  const fs::path missing = temp.path() / "missing";
  const struct {
    const char* name;
    // The caller supplies the chosen folder both as entered and in resolved form, while the
    // forbidden one comes in a single form. In the row where the target is chosen, both forms are
    // "Real" and the forbidden path is "link", so the match has to come from resolving the
    // forbidden side.
    fs::path chosen, canonical, forbidden;
    bool matches;
  } cases[] = {
      {"as entered, a missing folder", missing.string() + "/", missing, missing, true},
      {"a missing folder under another name", temp.path() / "other", missing, missing, false},
      {"through a link", temp.path() / "link", real, temp.path() / "link" / "", true},
      {"the link's target chosen", real, real, temp.path() / "link", true},
      {"another folder", temp.path(), temp.path(), real, false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_forbidden_folder(c.chosen, c.canonical, c.forbidden), c.matches) << c.name;
}

TEST(InputHelpers, QuietHelpersLeaveSubscribersUnaware) {
  auto clock = runtime::TestClock::create();
  auto platform = std::make_shared<quirn::TestPlatform>(clock);
  auto app = quirn::App::create(platform);
  auto input = app->new_entity<ui::TextInput>(
      [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("field", "Поле", ""); });
  int changes = 0;
  auto subscription = app->subscribe<ui::TextInputEvent>(input, [&](const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, quirn::App&) {
    if (event == ui::TextInputEvent::Changed) ++changes;
  });
  const std::vector<std::string> list = {"первый", "второй"};
  // Rows run in order on one input and build on each other: "текст" is set, inserting "!" gives
  // "текст!", index 1 of the list replaces it with "второй", and index 2, past the two entries,
  // leaves that text and raises no event. Reordering rows changes the expected texts.
  const struct {
    const char* name;
    std::function<void()> run;
    std::string text;
    int changes;
  } cases[] = {
      {"set", [&] { set_input_text(*app, input, "текст"); }, "текст", 1},
      {"insert at the selection", [&] { insert_into_input(*app, input, "!"); }, "текст!", 1},
      {"from a list", [&] { set_input_text_from_list(*app, input, list, 1); }, "второй", 1},
      {"outside the list", [&] { set_input_text_from_list(*app, input, list, 2); }, "второй", 0},
      {"replace quietly", [&] { replace_input_quietly(*app, input, "тихо"); }, "тихо", 0},
      {"clear quietly", [&] { clear_input_quietly(*app, input); }, "", 0},
      {"reset", [&] { reset_input_text(*app, input, "заново"); }, "заново", 1},
  };
  // Resets the event counter but deliberately not the text, which the next row starts from.
  for (const auto& c : cases) {
    changes = 0;
    c.run();
    platform->run_until_idle();
    EXPECT_EQ(app->read(input).text(), c.text) << c.name;
    EXPECT_EQ(changes, c.changes) << c.name;
  }
}

TEST(InputHelpers, TheAuthenticatorCodeInput) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  auto input = app->new_entity<ui::TextInput>(
      [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("field", "Код из письма", ""); });
  // Gives the input something to lose; with an empty start the check for an empty text would prove
  // nothing. The e-mail label above serves the same purpose for the label.
  set_input_text(*app, input, "abc");
  int notified = 0;
  auto observer = app->observe(input, [&](const quirn::Entity<ui::TextInput>&, quirn::App&) { ++notified; });
  use_app_code_input(*app, input);
  platform->run_until_idle();
  const ui::TextInput& field = app->read(input);
  EXPECT_EQ(field.label(), "Код из приложения");
  EXPECT_EQ(field.code_length(), 6U);
  EXPECT_EQ(field.text(), "");
  // Requires at least one notification, leaving the helper free to notify for label, length and
  // text separately.
  EXPECT_GE(notified, 1);
}

// The notice appears as the input's own error line. The flag is then followed through four states:
// unfocused, focused, composing and committed, giving false, false, true, false.
TEST(InputHelpers, SaveFailedNoticeAndFocusFlag) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::Entity<ui::TextInput> input;
  auto w = quirn::TestWindow::open(app, {"", 400, 60}, [&](quirn::Window&, quirn::App& cx) {
    input = cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("field", "Поле", ""); });
    return input;
  });
  show_save_failed_notice(*app, input);
  EXPECT_EQ(app->read(input).error_text(), "Не удалось сохранить. Проверьте подключение.");

  const quirn::Window& window = w.window();
  // Not focused: false whatever the input holds.
  EXPECT_FALSE(input_focus_flag(*app, window, input));
  // Moves focus into the input, so the next check separates focus alone from focus with a
  // composition.
  w.click({20, 30});
  w.run_until_idle();
  // Focused without a composition, then while one runs.
  EXPECT_FALSE(input_focus_flag(*app, window, input));
  w.set_composition("при");
  EXPECT_TRUE(input_focus_flag(*app, window, input));
  // Committing ends the composition while focus stays, so the flag drops back to false.
  w.commit_composition("привет");
  EXPECT_FALSE(input_focus_flag(*app, window, input));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
