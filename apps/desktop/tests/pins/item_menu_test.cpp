// The item menu and the item drag in a headless window of the local
// example: a right click on a chat row opens the menu at the pointer, its
// pin toggle puts the chat first, Escape closes it; a pinned chat dragged
// over the list shows its ghost and drops between the pinned chats.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace item_menu_test {

using namespace std::chrono_literals;
using veska::desktop::testing::find_centre;

NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The local example in a 1280×800 headless window, chat 1 open, no animations.
struct Screen {
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      v.select_chat(1, cx);
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  quirn::Point centre(std::string_view id) {
    window->draw();
    const auto found = find_centre(window->dump(), "div#" + std::string(id) + " ");
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(quirn::Point{});
  }
  void right_click(quirn::Point at) {
    window->mouse_down(at, quirn::MouseButton::Right);
    window->mouse_up(at, quirn::MouseButton::Right);
    window->run_until_idle();
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

/// The lines of `dump` from the one holding `start` through its subtree.
std::string subtree(const std::string& dump, std::string_view start) {
  const std::size_t begin = dump.find(start);
  if (begin == std::string::npos) return {};
  const std::size_t line_start = dump.rfind('\n', begin) + 1;
  const std::size_t indent = dump.find_first_not_of(' ', line_start) - line_start;
  std::string out;
  std::size_t at = line_start;
  bool first = true;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string_view line(dump.data() + at, end - at);
    const std::size_t own = line.find_first_not_of(' ');
    if (!first && (own == std::string_view::npos || own <= indent)) break;
    out.append(line.substr(std::min(indent, line.size()))).push_back('\n');
    first = false;
    at = end + 1;
  }
  return out;
}

TEST(ItemMenuPlacement, OpensAtThePointerInsideTheWindow) {
  struct Case {
    quirn::Point pointer;
    quirn::Size size;
    quirn::Point expected;
  };
  const Case cases[] = {
      {{800, 600}, k_item_menu_size_with_actions, {528, 396}},
      {{3, 3}, k_item_menu_size_with_actions, {8, 8}},
      {{800, 600}, k_item_menu_size, {556, 504}},
      {{100, 100}, {900, 900}, {8, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_menu_position(c.pointer, c.size, {800, 600}), c.expected) << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(ItemMenu, ARightClickOnAChatRowOpensItAndPinningPutsTheChatFirst) {
  Screen screen;
  screen.right_click(screen.centre("chat-2"));
  ASSERT_TRUE(screen.read().item_menu.has_value());
  EXPECT_TRUE(screen.read().item_menu->conversation_actions);
  screen.window->draw();
  quirn::TestWindow::expect_golden("item_menu_local", subtree(screen.window->dump(), "div#social-pin-backdrop"));
  quirn::TestWindow::expect_golden("item_menu_local_a11y", subtree(screen.window->dump_accessibility(), "Действия"));

  screen.window->click(screen.centre("social-pin-toggle"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_menu.has_value());
  const std::string second = screen.read().item_pin_key(false, 2);
  EXPECT_EQ(screen.read().pinned_items, std::vector<std::string>{second});

  // Another pin goes in front of it; the pinned chat's menu offers to unpin.
  screen.right_click(screen.centre("chat-3"));
  screen.window->click(screen.centre("social-pin-toggle"));
  screen.window->run_until_idle();
  const std::string third = screen.read().item_pin_key(false, 3);
  EXPECT_EQ(screen.read().pinned_items, (std::vector<std::string>{third, second}));
  screen.right_click(screen.centre("chat-3"));
  EXPECT_TRUE(screen.read().item_menu->pinned);
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_menu.has_value());
}

TEST(ItemMenu, ACommunityAndTheFavouritesChatGetNoConversationSection) {
  Screen screen;
  for (const bool community : {true, false}) {
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      view.open_item_menu(community, 0, false, {300, 300}, {1280, 800}, cx);
    });
    EXPECT_FALSE(screen.read().item_menu->conversation_actions) << community;
  }
  // From the panel, with the hiding setting on, the panel toggle moves the item back.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.rail_items = {view.item_pin_key(false, 2)};
    view.open_item_menu(false, 2, true, {300, 300}, {1280, 800}, cx);
  });
  screen.window->draw();
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("Вернуть в список"), std::string::npos);
  EXPECT_NE(dump.find("Закрепить и в списке"), std::string::npos);
  EXPECT_EQ(dump.find("dm-delete"), std::string::npos);
}

TEST(ItemDrag, APinnedChatDraggedUpDropsBetweenThePinnedWithItsGhost) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext&) {
    view.pinned_items = {view.item_pin_key(false, 1), view.item_pin_key(false, 2), view.item_pin_key(false, 3)};
  });
  const quirn::Point third = screen.centre("chat-3");
  const quirn::Point first = screen.centre("chat-1");
  screen.window->mouse_down(third);
  screen.window->mouse_move({third.x, third.y - 8}, quirn::MouseButton::Left);
  // 8 px at once is not a drag yet.
  EXPECT_FALSE(screen.read().item_drag->active);
  screen.window->mouse_move({first.x, first.y + 20}, quirn::MouseButton::Left);
  ASSERT_TRUE(screen.read().item_drag->active);
  EXPECT_EQ(screen.read().item_drag->zone, DropZone::Pinned);
  EXPECT_EQ(screen.read().item_drag->direction, -1.0F);
  screen.window->draw();
  quirn::TestWindow::expect_golden("pinned_drag_ghost", subtree(screen.window->dump(), "div#pin-drag-ghost"));
  // Escape cancels the drag but leaves an open menu open.
  screen.update([](ChatPreview& view, ViewContext& cx) { view.open_item_menu(false, 1, false, {5, 5}, {1280, 800}, cx); });
  screen.window->keystroke("escape");
  EXPECT_FALSE(screen.read().item_drag.has_value());
  EXPECT_TRUE(screen.read().item_menu.has_value());
  screen.window->keystroke("escape");

  // Again, released over the second pinned row: it goes second.
  screen.window->mouse_down(third);
  screen.window->mouse_move({first.x, first.y + 60}, quirn::MouseButton::Left);
  screen.window->mouse_up({first.x, first.y + 60});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_drag.has_value());
  EXPECT_EQ(screen.read().pinned_items,
            (std::vector<std::string>{screen.read().item_pin_key(false, 1), screen.read().item_pin_key(false, 3),
                                      screen.read().item_pin_key(false, 2)}));
}

TEST(DragHints, SayWhatTheDropDoes) {
  struct Case {
    DropZone zone;
    bool pinned;
    bool on_panel;
    bool hide;
    DragHint expected;
  };
  const Case cases[] = {
      {DropZone::BackToList, true, true, true, {"Убрать с панели", 0xFF4444}},
      {DropZone::BackToList, false, true, true, {"Вернуть в список", 0xFF4444}},
      {DropZone::BackToList, false, true, false, {"Убрать с панели", 0xFF4444}},
      {DropZone::Panel, false, true, true, {}},
      {DropZone::Panel, false, false, true, {"Перенести на панель", 0x4A9FD8}},
      {DropZone::Panel, true, false, true, {"На панель", 0x4A9FD8}},
      {DropZone::Pinned, true, false, true, {}},
  };
  for (const Case& c : cases) {
    ItemDrag drag;
    drag.zone = c.zone;
    EXPECT_EQ(item_drag_hint(drag, c.pinned, c.on_panel, c.hide), c.expected)
        << static_cast<int>(c.zone) << c.pinned << c.on_panel << c.hide;
  }
}

TEST(ItemDragTargets, ChangesCountAndDirectionFollowTheOrderedZones) {
  ItemDrag drag;
  drag.zone = DropZone::Panel;
  drag.target_index = 3;
  retarget_item_drag(drag, {DropZone::Panel, 1});
  EXPECT_EQ(drag.direction, -1.0F);
  EXPECT_EQ(drag.target_changes, 1u);
  retarget_item_drag(drag, {DropZone::BackToList, 0});
  EXPECT_EQ(drag.direction, -1.0F);
  EXPECT_EQ(drag.target_changes, 2u);
  retarget_item_drag(drag, {DropZone::BackToList, 5});
  EXPECT_EQ(drag.target_changes, 2u);
}

}  // namespace item_menu_test
}  // namespace veska::desktop::chat_preview
