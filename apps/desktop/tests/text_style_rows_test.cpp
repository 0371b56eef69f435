// The composer's text style rows: their look with clearing disabled (element
// and accessibility dumps), ids that keep counting, and what a click applies.

#include "veska/desktop/chat_preview/message_tools/text_style_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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

/// A menu column holding every style row, numbered from `first_number`.
struct RowsHost {
  static constexpr std::string_view k_type_name = "text_style_rows_test::RowsHost";
  RootViewHandle handle;
  bool clear_enabled = false;
  std::uint64_t first_number = 0;
  std::uint64_t next_number = 0;

  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<RowsHost>&) {
    next_number = first_number;
    TextStyleRows rows{handle, k_chat, clear_enabled, next_number};
    auto menu = quirn::div().id("composer-format-menu").w(320).p(4).flex().flex_col().bg(quirn::rgb(0x1E1F22));
    while (auto row = next_text_style_row(rows)) menu.child(std::move(*row));
    return quirn::AnyElement(std::move(menu));
  }
};

/// The local example with chat 1 open and "жирный" typed and selected in
/// its composer, and a second window drawing the style rows for it.
struct StyleScreen {
  StyleScreen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { reading::select_chat(self, k_chat, cx); });
    window->run_until_idle();
    window->type_text("жирный");
    window->keystroke("ctrl-a");
    menu.emplace(quirn::TestWindow::open(app, {"", 360, 400}, [&](quirn::Window&, quirn::App& a) {
      host = a.new_entity<RowsHost>([&](quirn::Context<RowsHost>&) { return RowsHost{view.downgrade()}; });
      return *host;
    }));
  }
  void set_popup(bool open) {
    app->update_entity(view, [open](ChatPreview& self, ViewContext&) {
      if (open) {
        self.message_tools->chat_popup = ChatPopup{ChatPopupKind::ChatActions, k_chat};
      } else {
        self.message_tools->chat_popup.reset();
      }
    });
  }
  /// Clicks the row whose element line starts with `head`.
  void click_row(const std::string& head) {
    const std::string dump = menu->dump();
    const std::size_t at = dump.find(head + " ");
    ASSERT_NE(at, std::string::npos) << dump;
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h), 4);
    menu->click({x + w / 2, y + h / 2});
    window->run_until_idle();
  }
  const std::vector<protocol::TextFormat>& spans() const {
    return app->read(app->read(view).chats[k_chat].composer).draft().spans();
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::Entity<RowsHost>> host;
  std::optional<quirn::TestWindow> window;
  std::optional<quirn::TestWindow> menu;
};

TEST(TextStyleRows, TenRowsWithTheirShortcutsAndClearingGreyedOut) {
  StyleScreen screen;
  screen.app->update_entity(*screen.host, [](RowsHost& host, quirn::Context<RowsHost>& cx) {
    host.first_number = 3;  // rows before these in the menu
    cx.notify();
  });
  screen.menu->run_until_idle();
  EXPECT_EQ(screen.app->read(*screen.host).next_number, 13U);  // one step per row
  quirn::TestWindow::expect_golden("text_style_rows", screen.menu->dump());
  quirn::TestWindow::expect_golden("text_style_rows_a11y", screen.menu->dump_accessibility());
}

TEST(TextStyleRows, AClickAppliesItsStyleOnlyFromTheOpenMenu) {
  StyleScreen screen;
  // No menu open: nothing is applied.
  screen.click_row("div#text-format-0");
  EXPECT_TRUE(screen.spans().empty());
  // Open: the menu closes and the style applies to the selected text.
  screen.set_popup(true);
  screen.click_row("div#text-format-0");
  ASSERT_EQ(screen.spans().size(), 1U);
  EXPECT_EQ(screen.spans()[0].style.kind, protocol::FormatStyle::Kind::Bold);
  EXPECT_FALSE(screen.app->read(screen.view).message_tools->chat_popup.has_value());
  // Clearing is disabled: its click does nothing, the menu stays.
  screen.set_popup(true);
  screen.click_row("div#text-format-9");
  EXPECT_EQ(screen.spans().size(), 1U);
  EXPECT_TRUE(screen.app->read(screen.view).message_tools->chat_popup.has_value());
  // Enabled, it takes the formatting off.
  screen.app->update_entity(*screen.host, [](RowsHost& host, quirn::Context<RowsHost>& cx) {
    host.clear_enabled = true;
    cx.notify();
  });
  screen.menu->run_until_idle();
  screen.click_row("div#text-format-9");
  EXPECT_TRUE(screen.spans().empty());
}

/// The community handlers on nested areas: a press that a handler stops
/// never reaches the outer area.
struct Area {
  static constexpr std::string_view k_type_name = "text_style_rows_test::Area";
  RootViewHandle handle;
  int outer_presses = 0;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Area>& cx) {
    using quirn::MouseButton;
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
  screen.app->update_entity(screen.view, [](ChatPreview& view, ViewContext&) {
    view.profile_stack.cards.emplace_back();
    view.profile_stack.cards.emplace_back();
    view.profile_stack.cards.back().menu_open = true;
    view.profile_stack.cards.front().menu_open = true;
  });
  struct Press {
    float y;
    int outer_presses;
  };
  for (const Press p : {Press{10, 0}, Press{30, 1}, Press{50, 1}, Press{70, 1}}) {
    panel.mouse_down({100, p.y});
    panel.mouse_up({100, p.y});
    EXPECT_EQ(screen.app->read(*area).outer_presses, p.outer_presses) << p.y;
  }
  const auto& cards = screen.app->read(screen.view).profile_stack.cards;
  EXPECT_FALSE(cards.back().menu_open);
  EXPECT_TRUE(cards.front().menu_open);  // only the topmost card's menu closes
}

}  // namespace
}  // namespace veska::desktop::chat_preview::text_style_rows_test
