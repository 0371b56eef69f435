/*
 * Loads every batch of the key table into one keymap and checks which action a key press reaches
 * first when a text input has the focus inside each root context. Further tests fix the size of
 * each batch, look up the root actions by their full names, and check that a batch number outside
 * the table ends the process.
 */
#include "veska/desktop/key_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/action.hpp"

namespace veska::desktop {
namespace {

// Batches count from 1, and the last number is included. They are added in ascending order.
quirn::Keymap installed_keymap() {
  quirn::Keymap keymap;
  for (int batch = 1; batch <= k_key_table_batches; ++batch) keymap.add_bindings(key_table_batch(batch));
  return keymap;
}

// The first action a key reaches with the focus on an element inside a root
// of the given context.
std::string reached(const quirn::Keymap& keymap, std::string_view root_context, quirn::Modifiers modifiers,
                    std::string_view key) {
  // The path runs from the root to the focused element, so a key bound on the root has to get past
  // the text input to be found.
  std::vector<quirn::KeyContext> path = {*quirn::KeyContext::parse(root_context),
                                         *quirn::KeyContext::parse("VeskaTextInput")};
  // Only the first match counts. An empty name means that nothing is bound, which is how the table
  // below expects no action for Escape in k_app_key_context.
  auto matches = keymap.match({modifiers, std::string(key), std::string(key)}, path);
  return matches.empty() ? std::string() : std::string(matches.front().binding->action.name());
}

TEST(KeyTable, EachRootContextReachesItsAction) {
  const quirn::Keymap keymap = installed_keymap();
  const quirn::Modifiers none{};
  const quirn::Modifiers shift{.shift = true};
  const quirn::Modifiers ctrl{.control = true};
  const quirn::Modifiers ctrl_shift{.control = true, .shift = true};
  struct Case {
    std::string_view context;
    quirn::Modifiers modifiers;
    std::string_view key;
    std::string_view action;
  };
  // Escape depends on the root it is pressed in, while Ctrl+F leads to the search from each of the
  // three roots tried, settings included.
  const Case cases[] = {
      {k_community_panel_key_context, none, "escape", "community_management::DismissCommunity"},
      {k_settings_key_context, none, "escape", "chat_preview::CloseSettings"},
      {k_screen_fullscreen_key_context, none, "escape", "chat_preview::ExitScreenFullscreen"},
      {k_app_key_context, none, "escape", ""},
      {k_settings_key_context, none, "tab", "veska_ui::FocusNext"},
      {k_settings_key_context, shift, "tab", "veska_ui::FocusPrevious"},
      {k_community_panel_key_context, none, "tab", "veska_ui::FocusNext"},
      {k_community_panel_key_context, shift, "tab", "veska_ui::FocusPrevious"},
      {k_app_key_context, ctrl, "f", "chat_preview::FocusSearch"},
      {k_community_panel_key_context, ctrl, "f", "chat_preview::FocusSearch"},
      {k_settings_key_context, ctrl, "f", "chat_preview::FocusSearch"},
      {k_app_key_context, ctrl_shift, "f11", "chat_preview::CaptureStartupDiagnostics"},
      {k_community_panel_key_context, ctrl_shift, "f11", "chat_preview::CaptureStartupDiagnostics"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reached(keymap, c.context, c.modifiers, c.key), c.action) << c.context << " " << c.key;
  }
}

TEST(KeyTable, BatchesKeepTheirOrderAndNothingReachesInputDiagnostics) {
  // Batch 1 is at index 0. The array needs an entry for each batch, so a new batch needs its size
  // added here, or the loop would read past the end.
  const std::size_t sizes[] = {3, 1, 3, 1, 1};
  for (int batch = 1; batch <= k_key_table_batches; ++batch) {
    const auto bindings = key_table_batch(batch);
    EXPECT_EQ(bindings.size(), sizes[batch - 1]) << batch;
    for (const auto& binding : bindings) EXPECT_NE(binding.action.name(), "chat_preview::CaptureInputDiagnostics");
  }
  // Every root action is known by its full name, so other tables can bind it.
  for (std::string_view name :
       {"chat_preview::FocusSearch", "chat_preview::CloseSettings", "chat_preview::ExitScreenFullscreen",
        "chat_preview::CaptureInputDiagnostics", "chat_preview::CaptureStartupDiagnostics",
        "community_management::DismissCommunity"}) {
    // The lookup includes CaptureInputDiagnostics: its type must be known even though no batch
    // binds a key to it.
    EXPECT_NE(quirn::find_action_type(name), nullptr) << name;
  }
}

TEST(KeyTableDeathTest, ABatchOutsideTheTableStops) {
  // With five batches, 6 is the first number past the end. The call runs in a child process, which
  // must die with this message.
  EXPECT_DEATH((void)key_table_batch(6), "no key table batch 6");
}

}  // namespace
}  // namespace veska::desktop
