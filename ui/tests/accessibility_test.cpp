/*
 * Checks two paths by which accessibility settings reach the UI. apply_accessible_state lays
 * disabled, busy, invalid and an extra description over a node whose role, name and focus must
 * survive. set_window_accessibility records display flags under a window id in the Windows global,
 * window_accessibility reads them back, and an observer counts the notifications in between. The
 * second test runs ui_init on its app before it touches that global.
 */
#include "veska/ui/accessibility.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/test_platform.hpp"

namespace veska::ui {
namespace {

TEST(AccessibleState, FlagsBecomeNodeStatesAndTheDeclaredNodeStays) {
  quirn::AccessibilityNode declared;
  declared.role = quirn::AccessibilityRole::Button;
  declared.name = "Отправить";
  declared.description = "Сообщение";
  declared.states.focused = true;

  struct Case {
    AccessibleState state;
    bool disabled, busy, invalid;
    std::optional<std::string> description;
  };
  // An extra description is appended to the declared one after a single space; a missing or empty
  // one leaves the declared text with no trailing space.
  const Case cases[] = {
      {{}, false, false, false, "Сообщение"},
      {{true, false, false, std::nullopt}, true, false, false, "Сообщение"},
      {{false, true, false, ""}, false, true, false, "Сообщение"},
      {{false, false, true, "Неверный код"}, false, false, true, "Сообщение Неверный код"},
  };
  for (const Case& c : cases) {
    quirn::AccessibilityNode node = declared;
    node.states.invalid = true;  // a state from before is replaced, not kept
    apply_accessible_state(node, c.state);
    EXPECT_EQ(node.states.disabled, c.disabled);
    EXPECT_EQ(node.states.busy, c.busy);
    EXPECT_EQ(node.states.invalid, c.invalid);
    EXPECT_EQ(node.description, c.description);
    EXPECT_TRUE(node.states.focused);
    EXPECT_EQ(node.role, declared.role);
    EXPECT_EQ(node.name, declared.name);
  }
}

TEST(WindowAccessibility, SetOnlyOnChangeAndDroppedWhenBothGoOff) {
  auto app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
  ASSERT_TRUE(ui_init(*app, BuiltinFonts{}).has_value());
  int changes = 0;
  const quirn::Subscription watch = app->observe_global<Windows>([&](quirn::App&) { ++changes; });
  const quirn::WindowId window{7};
  struct Step {
    bool high_contrast, enhanced_focus;
    int changes;
    std::size_t entries;
  };
  // The steps share one app, so each row's count builds on the rows before it: repeating true,
  // false leaves it at 1, and clearing both flags counts as a change while removing the entry.
  const Step steps[] = {
      {false, false, 0, 0},  // no entry and nothing to record: nobody hears of it
      {true, false, 1, 1},
      {true, false, 1, 1},
      {true, true, 2, 1},
      {false, false, 3, 0},
  };
  for (const Step& step : steps) {
    app->update([&](quirn::App& a) { set_window_accessibility(step.high_contrast, step.enhanced_focus, window, a); });
    EXPECT_EQ(changes, step.changes);
    EXPECT_EQ(app->global<Windows>().flags.size(), step.entries);
    EXPECT_EQ(window_accessibility(*app, window), (WindowDisplayFlags{step.high_contrast, step.enhanced_focus}));
  }
}

}  // namespace
}  // namespace veska::ui
