// The community panel's press handlers over the local example with a
// selected composer text.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::text_style_rows_test {
namespace {

using namespace std::chrono;

constexpr std::size_t k_chat = 1;

/// The local example with chat 1 open and "жирный" typed and selected in
/// its composer.
struct StyleScreen {
  StyleScreen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // Batch numbers start at 1, so the bound is inclusive.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed time and zone keep what the view shows independent of the machine's clock.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    // The builder moves `args` out and sets `view` as a side effect, so `view` is usable only once
    // the window is open. The entity update below depends on that.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { reading::select_chat(self, k_chat, cx); });
    // Lets the chat switch settle first, so that the typed text lands in the composer of the
    // selected chat.
    window->run_until_idle();
    window->type_text("жирный");
    window->keystroke("ctrl-a");
  }
  // Members are destroyed in reverse order: the window goes first, then the view handle, the app
  // and at last the platform it was created on.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

/// The community handlers on nested areas: a press that a handler stops
/// never reaches the outer area.
struct Area {
  static constexpr std::string_view k_type_name = "text_style_rows_test::Area";
  // A downgraded handle to the chat view of the other window; the handlers built in `render` act
  // on that view, not on this area.
  RootViewHandle handle;
  int outer_presses = 0;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Area>& cx) {
    using quirn::MouseButton;
    // The column stacks four children of height 20, which cover y 0 to 20, 20 to 40, 40 to 60 and
    // 60 to 80. The test's presses at 10, 30, 50 and 70 hit the middle of each.
    auto outer = quirn::div().id("community-panel").size_full().flex().flex_col().on_mouse_down(
        MouseButton::Left,
        cx.listener([](Area& area, const quirn::MouseDownEvent&, quirn::Context<Area>&) { ++area.outer_presses; }));
    outer.child(quirn::div().id("dismiss-guild-overlay").h(20).on_mouse_down(MouseButton::Left,
                                                                            dismiss_community_overlay(handle)));
    outer.child(quirn::div().id("guild-menu-1").h(20).on_mouse_down(MouseButton::Left, community_menu_press(handle, 1)));
    outer.child(quirn::div().id("guild-menu-2").h(20).on_mouse_down(MouseButton::Left, community_menu_press(handle, 2)));
    outer.child(quirn::div().id("guild-profile-more-menu").h(20).on_mouse_down(MouseButton::Left,
                                                                              close_community_more_menu(handle)));
    return quirn::AnyElement(std::move(outer));
  }
};

TEST(CommunityHandlers, TheMoreMenuClosesOnTheTopCardAndEveryHandlerKeepsItsPress) {
  StyleScreen screen;
  std::optional<quirn::Entity<Area>> area;
  auto panel = quirn::TestWindow::open(screen.app, {"", 200, 200}, [&](quirn::Window&, quirn::App& a) {
    area = a.new_entity<Area>([&](quirn::Context<Area>&) { return Area{screen.view.downgrade()}; });
    return *area;
  });
  // Appends to the stack, so the stack must be empty before each call for the counts below to
  // hold; the loop's presses empty it before the second call. Both menus start open, which lets
  // the test tell which one a press closes.
  const auto open_two_cards = [&] {
    screen.app->update_entity(screen.view, [](ChatPreview& view, ViewContext&) {
      view.profile_stack.cards.emplace_back();
      view.profile_stack.cards.emplace_back();
      view.profile_stack.cards.back().menu_open = true;
      view.profile_stack.cards.front().menu_open = true;
    });
  };
  const auto press = [&](float y) {
    panel.mouse_down({100, y});
    panel.mouse_up({100, y});
  };
  const auto cards = [&]() -> const std::vector<ProfileCard>& { return screen.app->read(screen.view).profile_stack.cards; };
  // The backdrop's press and the menu's first press each step back one card.
  open_two_cards();
  struct Press {
    float y;
    int outer_presses;
    std::size_t cards_left;
  };
  // The outer count is a running total. The press at 10 takes the stack from 2 cards to 1 and
  // leaves the total at 0; the press at 30 takes the stack to 0 and the total to 1; those at 50
  // and 70 find no card and add nothing.
  for (const Press p : {Press{10, 0, 1}, Press{30, 1, 0}, Press{50, 1, 0}, Press{70, 1, 0}}) {
    press(p.y);
    EXPECT_EQ(screen.app->read(*area).outer_presses, p.outer_presses) << p.y;
    EXPECT_EQ(cards().size(), p.cards_left) << p.y;
  }
  // The more menu's press closes only the topmost card's menu.
  open_two_cards();
  press(70);
  // Still the 1 left by the loop: this press added nothing.
  EXPECT_EQ(screen.app->read(*area).outer_presses, 1);
  // Stops here on an empty stack, because back() and front() need an element.
  ASSERT_EQ(cards().size(), 2U);
  EXPECT_FALSE(cards().back().menu_open);
  EXPECT_TRUE(cards().front().menu_open);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::text_style_rows_test
