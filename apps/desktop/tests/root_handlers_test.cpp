// The chat root's input rules, and the sidebar resize driven through a
// headless window over the local example.

#include "veska/desktop/chat_preview/root_handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

TEST(RootKeyContext, ByPanelAndSettings) {
  EXPECT_EQ(root_key_context(false, false), "VeskaUi");
  EXPECT_EQ(root_key_context(true, false), "VeskaUi VeskaCommunityPanel");
  EXPECT_EQ(root_key_context(false, true), "VeskaUi VeskaSettings");
  EXPECT_EQ(root_key_context(true, true), "VeskaUi VeskaSettings");
}

TEST(RootRules, DragThresholdsAndPresenceMark) {
  struct Drag {
    quirn::Point pointer;
    quirn::Duration since;
    float distance;
    bool starts;
  };
  const Drag drags[] = {
      {{14, 0}, 0ms, k_item_drag_distance, true},   {{13.9f, 0}, 0ms, k_item_drag_distance, false},
      {{0, 18}, 0ms, k_room_drag_distance, true},   {{0, 17}, 0ms, k_room_drag_distance, false},
      {{6, 0}, 120ms, k_item_drag_distance, true},  {{5.9f, 0}, 500ms, k_item_drag_distance, false},
      {{10, 0}, 50ms, k_item_drag_distance, false}, {{10, 0}, 150ms, k_item_drag_distance, true},
  };
  for (const Drag& d : drags) {
    EXPECT_EQ(drag_threshold_met({0, 0}, d.pointer, d.since, d.distance), d.starts)
        << d.pointer.x << "," << d.pointer.y << " after " << d.since.count();
  }

  const quirn::Instant start{};
  struct Mark {
    bool active;
    std::optional<quirn::Duration> previous_ago;
    bool publishes;
  };
  const Mark marks[] = {
      {true, std::chrono::duration_cast<quirn::Duration>(119'900ms), false},
      {true, std::chrono::duration_cast<quirn::Duration>(120s), true},
      {false, std::chrono::duration_cast<quirn::Duration>(1s), true},
      {true, std::nullopt, true},
  };
  const quirn::Instant now = start + 1h;
  for (const Mark& m : marks) {
    std::optional<quirn::Instant> previous;
    if (m.previous_ago) previous = now - *m.previous_ago;
    EXPECT_EQ(presence_publish_due(m.active, previous, now), m.publishes);
  }
}

TEST(RootRules, FormattingShortcutsOnBothLayoutsAndTheStartupKey) {
  const quirn::Modifiers ctrl{.control = true};
  const quirn::Modifiers ctrl_shift{.control = true, .shift = true};
  const quirn::Modifiers ctrl_alt{.control = true, .alt = true};
  struct Case {
    quirn::Modifiers modifiers;
    std::string_view key;
    bool repeat;
    std::optional<FormatShortcut> format;
  };
  const Case cases[] = {
      {ctrl, "b", false, FormatShortcut::Bold},
      {ctrl, "И", false, FormatShortcut::Bold},
      {ctrl, "i", false, FormatShortcut::Italic},
      {ctrl, "г", false, FormatShortcut::Underline},
      {ctrl, "e", false, FormatShortcut::Monospace},
      {ctrl_shift, "e", false, FormatShortcut::CodeBlock},
      {ctrl_shift, "у", false, FormatShortcut::CodeBlock},
      {ctrl, "k", false, FormatShortcut::Link},
      {ctrl_shift, "x", false, FormatShortcut::Strikethrough},
      {ctrl_shift, "ь", false, FormatShortcut::Monospace},
      {ctrl, ">", false, FormatShortcut::Quote},  // Ctrl+Shift+. on the US layout, Shift cleared
      {ctrl, "ю", false, FormatShortcut::Quote},  // the same key on the Russian layout
      {ctrl_shift, "й", false, FormatShortcut::Quote},
      {ctrl_shift, "p", false, FormatShortcut::Spoiler},
      {ctrl_shift, "n", false, FormatShortcut::ClearFormatting},
      {ctrl, "b", true, std::nullopt},
      {ctrl_alt, "b", false, std::nullopt},
      {{}, "b", false, std::nullopt},
      {ctrl, "z", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_shortcut(c.modifiers, c.key, c.repeat), c.format) << c.key << " shift " << c.modifiers.shift;
  }

  EXPECT_TRUE(startup_key_recorded({}, "a", false));
  EXPECT_TRUE(startup_key_recorded({}, "Ф", false));
  EXPECT_FALSE(startup_key_recorded(ctrl, "a", false));
  EXPECT_FALSE(startup_key_recorded({}, "a", true));
  EXPECT_FALSE(startup_key_recorded({}, "b", false));
}

struct Screen {
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) bind_key_table_batch(*app, batch);
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
  }
  const ChatPreview& read() const { return app->read(view); }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(SidebarResize, DragsTheChatListWithinItsLimitsAndEndsOnAnyRelease) {
  Screen screen;
  auto& w = *screen.window;
  const float handle_x = 8 + screen.read().chat_list_width(1280) + 4;
  struct Step {
    float to_x;
    bool release_outside;
    float width;
  };
  for (const Step step : {Step{300, false, 352}, Step{700, true, 560}, Step{450.5f, false, 442.5f}}) {
    const float from = step.to_x == 300 ? handle_x : 8 + *screen.read().user_list_width + 4;
    w.mouse_down({from, 400});
    ASSERT_TRUE(screen.read().sidebar_resizing) << step.to_x;
    w.mouse_move({step.to_x, 400}, quirn::MouseButton::Left);
    EXPECT_EQ(screen.read().user_list_width, std::optional<float>(step.width)) << step.to_x;
    w.mouse_up(step.release_outside ? quirn::Point{1500, -40} : quirn::Point{step.to_x, 400});
    EXPECT_FALSE(screen.read().sidebar_resizing) << step.to_x;
    w.run_until_idle();
    EXPECT_EQ(screen.read().chat_list_width(1280), step.width) << step.to_x;
  }
  // Once ended, moves no longer change the width.
  w.mouse_move({400, 400});
  EXPECT_EQ(screen.read().user_list_width, std::optional<float>(442.5f));
}

TEST(RootActions, CtrlFLeavesACommunityAndFocusesTheChatSearch) {
  struct Case {
    const char* what;
    bool community_selected;
    bool settings_open;
    bool focused;
  };
  for (const Case c : {Case{"plain", false, false, true}, Case{"from a community", true, false, true},
                       Case{"settings open: consumed", false, true, false}}) {
    SCOPED_TRACE(c.what);
    Screen screen;
    auto& w = *screen.window;
    screen.app->update_entity(screen.view, [&](ChatPreview& view, ViewContext& cx) {
      if (c.community_selected) view.selected_community = 0;
      view.settings_open = c.settings_open;
      view.refocus_view = true;  // the root holds the focus, as when nothing else does
      cx.notify();
    });
    w.run_until_idle();
    const std::uint64_t generation = screen.read().selection_generation;
    w.keystroke("ctrl-f");
    w.run_until_idle();
    const ChatPreview& view = screen.read();
    const auto search_focus = screen.app->update_entity(
        *view.chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& cx) { return input.focus_handle(cx.app()); });
    EXPECT_EQ(w.is_focused(search_focus), c.focused);
    EXPECT_EQ(view.search_palette_open, c.focused);
    EXPECT_FALSE(screen.read().selected_community.has_value() && !c.settings_open);
    EXPECT_EQ(view.selection_generation, generation + (c.community_selected ? 1 : 0));
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
