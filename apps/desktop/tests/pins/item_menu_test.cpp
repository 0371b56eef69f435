// The item menu and the item drag in a headless window of the local
// example: a right click on a chat row opens the menu at the pointer, its
// pin toggle puts the chat first, Escape closes it; a pinned chat dragged
// over the list shows its ghost and drops between the pinned chats.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace item_menu_test {

using namespace std::chrono_literals;
using veska::desktop::testing::find_centre;

// The fixed clock and time zone keep the times that the view shows the same on each run and each
// machine, which the comparison with stored goldens depends on.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The local example in a 1280×800 headless window, chat 1 open, no animations.
struct Screen {
  // The members are built in the order they are declared, so `platform` exists before `app` is
  // created from it. The window is an optional because it can be opened only after the kit has
  // been set up in the constructor's body.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The root callback runs during `open` and stores the entity in `view`, so the update below
    // can already use it.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      reading::select_chat(v, 1, cx);
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Draws first, so the centre belongs to the current layout and not to one from before the last
  // change. The space after the id stops "chat-1" from matching "chat-10". A missing element
  // records a failure and gives the point 0,0, so the test carries on without reading an empty
  // optional.
  quirn::Point centre(std::string_view id) {
    window->draw();
    const auto found = find_centre(window->dump(), "div#" + std::string(id) + " ");
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(quirn::Point{});
  }
  // Press and release happen at the same point, then the queued work runs, so the caller can look
  // at the menu state straight away.
  void right_click(quirn::Point at) {
    window->mouse_down(at, quirn::MouseButton::Right);
    window->mouse_up(at, quirn::MouseButton::Right);
    window->run_until_idle();
  }

  // Members are destroyed in reverse order: the window goes first, while the view, the app and the
  // platform it was opened on are still there.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(ItemMenuPlacement, OpensAtThePointerInsideTheWindow) {
  struct Case {
    quirn::Point pointer;
    quirn::Size size;
    quirn::Point expected;
  };
  // The menu starts at the pointer but is moved to stay inside the 800×600 window. A pointer at
  // 3,3 is pushed out to the 8 px margin, and one in the far corner is pulled back by the menu's
  // size. A 900×900 menu cannot fit at all; then the near margin wins and it starts at 8,8 instead
  // of at a negative position.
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
  // Chat 1 is the open one, so this also shows that the menu works on a row without its chat being
  // selected first.
  screen.right_click(screen.centre("chat-2"));
  ASSERT_TRUE(screen.read().item_menu.has_value());
  EXPECT_TRUE(screen.read().item_menu->conversation_actions);
  screen.window->draw();
  quirn::TestWindow::expect_golden("item_menu_local", testing::dump_subtree(screen.window->dump(), "div#social-pin-backdrop"));
  quirn::TestWindow::expect_golden("item_menu_local_a11y", testing::dump_subtree(screen.window->dump_accessibility(), "Действия"));

  // Finding the centre draws the window again, so the click lands on the toggle where the open
  // menu has placed it. Choosing the toggle also closes the menu.
  screen.window->click(screen.centre("social-pin-toggle"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_menu.has_value());
  const std::string second = pins::item_pin_key(screen.read(), false, 2);
  EXPECT_EQ(screen.read().pinned_items, std::vector<std::string>{second});

  // Another pin goes in front of it; the pinned chat's menu offers to unpin.
  screen.right_click(screen.centre("chat-3"));
  screen.window->click(screen.centre("social-pin-toggle"));
  screen.window->run_until_idle();
  const std::string third = pins::item_pin_key(screen.read(), false, 3);
  // New pins go to the front: [2] becomes [3, 2] and not [2, 3].
  EXPECT_EQ(screen.read().pinned_items, (std::vector<std::string>{third, second}));
  screen.right_click(screen.centre("chat-3"));
  EXPECT_TRUE(screen.read().item_menu->pinned);
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_menu.has_value());
}

TEST(ConversationMenuPlacement, OpensLeftOfAndBelowTheHeadersButton) {
  struct Case {
    quirn::Point anchor;
    quirn::Point expected;
  };
  // In a 1000x700 viewport.
  const Case cases[] = {{{900, 40}, {650, 52}}, {{900, 650}, {650, 540}}, {{100, -30}, {8, 8}}};
  for (const Case& c : cases) {
    EXPECT_EQ(conversation_menu_position(c.anchor, 700), c.expected) << c.anchor.x << "," << c.anchor.y;
  }
}

TEST(ConversationMenu, TheHeadersActionsOpenTheItemMenuWithTheFocusAndGiveItBack) {
  Screen screen;
  // The draw after this request moves the focus to the view, which gives the last check a known
  // place for the focus to return to.
  screen.update([](ChatPreview& v, ViewContext&) { v.refocus_view = true; });
  screen.window->draw();
  // Another chat's request is ignored.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Chat 1 is open while this popup names chat 2. The header's actions are taken only for the
    // open chat.
    message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::ChatActions, 2, 0, 0, false, {900, 40}}, cx);
  });
  EXPECT_FALSE(screen.read().item_menu.has_value());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::ChatActions, 1, 0, 0, false, {900, 40}}, cx);
  });
  screen.window->draw();
  ASSERT_TRUE(screen.read().item_menu.has_value());
  // A reference into the optional, good only while the menu is open. The Escape below empties the
  // optional, so the later checks read the state afresh.
  const ItemMenu& menu = *screen.read().item_menu;
  // The header's actions are shown through `item_menu`, so the slot for chat popups stays empty.
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  EXPECT_TRUE(menu.conversation_actions);
  EXPECT_EQ(menu.position, (quirn::Point{650, 52}));
  EXPECT_EQ(menu.pointer, (quirn::Point{900, 40}));
  EXPECT_EQ(menu.key, pins::item_pin_key(screen.read(), false, 1));
  ASSERT_TRUE(menu.menu_focus.has_value());
  EXPECT_TRUE(screen.window->is_focused(*menu.menu_focus));
  const std::string dump = screen.window->dump();
  EXPECT_EQ(dump.find("social-pin-toggle"), std::string::npos) << "the header's menu has no item section";
  EXPECT_NE(dump.find("dm-delete"), std::string::npos);
  EXPECT_NE(screen.window->dump_accessibility().find("Действия в переписке"), std::string::npos);
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_menu.has_value());
  EXPECT_TRUE(screen.window->is_focused(*screen.read().focus_handle)) << "the focus goes back";
}

TEST(ItemMenu, ACommunityAndTheFavouritesChatGetNoConversationSection) {
  Screen screen;
  // Index 0 is used both times: first as the first community, then as the favourites chat. Neither
  // is a conversation with another person.
  for (const bool community : {true, false}) {
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      pins::open_item_menu(view, community, 0, false, {300, 300}, {1280, 800}, cx);
    });
    EXPECT_FALSE(screen.read().item_menu->conversation_actions) << community;
  }
  // From the panel, with the hiding setting on, the panel toggle moves the item back.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The item has to be listed in `rail_items` for its menu to offer the way back. Opened from
    // the panel, the menu offers two list actions and leaves out deleting the conversation,
    // although chat 2 has that action in a menu opened from the list.
    view.rail_items = {pins::item_pin_key(view, false, 2)};
    pins::open_item_menu(view, false, 2, true, {300, 300}, {1280, 800}, cx);
  });
  screen.window->draw();
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("Вернуть в список"), std::string::npos);
  EXPECT_NE(dump.find("Закрепить и в списке"), std::string::npos);
  EXPECT_EQ(dump.find("dm-delete"), std::string::npos);
}

TEST(ChatPopups, TheHistoryProbeKeepsThemAndTheConversationActionsShut) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> open;
    std::function<bool(const ChatPreview&)> opened;
  };
  // Builds the check for one popup kind. `kind` is captured by value because the returned function
  // outlives this call.
  const auto popup_open = [](ChatPopupKind kind) {
    return [kind](const ChatPreview& v) { return v.message_tools->chat_popup && v.message_tools->chat_popup->kind == kind; };
  };
  const Case cases[] = {
      {"the message menu",
       [](ChatPreview& v, ViewContext& cx) {
         message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::MessageMenu, 1, 1, 0, false, {400, 300}},
                                                 cx);
       },
       popup_open(ChatPopupKind::MessageMenu)},
      {"the composer's picker",
       [](ChatPreview& v, ViewContext& cx) {
         message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::EmojiPanel, 1, 0, 0, false, {400, 300}},
                                                 cx);
       },
       popup_open(ChatPopupKind::EmojiPanel)},
      {"deleting another conversation",
       [](ChatPreview& v, ViewContext& cx) {
         // Names chat 2 while chat 1 is open: unlike the header's actions, the deletion question
         // may be about a chat that is not showing.
         message_tools::menus::open_chat_popover(
             v, ChatPopup{ChatPopupKind::DeleteConversation, 2, 0, 0, false, {400, 300}}, cx);
       },
       popup_open(ChatPopupKind::DeleteConversation)},
      {"the header's actions",
       [](ChatPreview& v, ViewContext& cx) {
         message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::ChatActions, 1, 0, 0, false, {900, 40}},
                                                 cx);
       },
       [](const ChatPreview& v) { return v.item_menu.has_value(); }},
      {"the item menu's conversation section",
       [](ChatPreview& v, ViewContext& cx) {
         pins::open_item_menu(v, false, 2, false, {300, 300}, {1280, 800}, cx);
       },
       [](const ChatPreview& v) { return v.item_menu && v.item_menu->conversation_actions; }},
      {"the media viewer",
       [](ChatPreview& v, ViewContext& cx) { media::viewer::open_attachment(v, 1, 1, 0, false, cx); },
       [](const ChatPreview& v) { return v.message_tools->viewer.state != LightboxSlot::State::Empty; }},
  };
  for (const Case& c : cases) {
    for (const bool probe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (probe ? ", the probe running" : ""));
      // A new screen for each pass, so that a popup opened without the probe cannot be mistaken
      // for one opened during it.
      Screen screen;
      screen.update([&](ChatPreview& v, ViewContext& cx) {
        // Set in the same update, before the opener runs. The pass with the flag off proves that
        // the opener works at all; without it, an opener that never worked would look correctly
        // blocked.
        v.history_probe_running = probe;
        c.open(v, cx);
      });
      EXPECT_EQ(c.opened(screen.read()), !probe);
    }
  }
}

TEST(ItemDrag, APinnedChatDraggedUpDropsBetweenThePinnedWithItsGhost) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext&) {
    view.pinned_items = {pins::item_pin_key(view, false, 1), pins::item_pin_key(view, false, 2),
                         pins::item_pin_key(view, false, 3)};
  });
  // Both centres are taken before the button goes down, because rows move to make room during a
  // drag. They hold for the second drag too, since the cancelled one leaves the order as it was.
  const quirn::Point third = screen.centre("chat-3");
  const quirn::Point first = screen.centre("chat-1");
  screen.window->mouse_down(third);
  screen.window->mouse_move({third.x, third.y - 8}, quirn::MouseButton::Left);
  // 8 px at once is not a drag yet.
  EXPECT_FALSE(screen.read().item_drag->active);
  // From the third row up to 20 px below the first row's centre is far enough to start the drag.
  // The direction -1 stands for the move towards the front of the list.
  screen.window->mouse_move({first.x, first.y + 20}, quirn::MouseButton::Left);
  ASSERT_TRUE(screen.read().item_drag->active);
  EXPECT_EQ(screen.read().item_drag->zone, DropZone::Pinned);
  EXPECT_EQ(screen.read().item_drag->direction, -1.0F);
  screen.window->draw();
  quirn::TestWindow::expect_golden("pinned_drag_ghost", testing::dump_subtree(screen.window->dump(), "div#pin-drag-ghost"));
  // Escape cancels the drag but leaves an open menu open.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // With a drag and a menu both present, one Escape ends the drag alone and the next one is left
    // for the menu.
    pins::open_item_menu(view, false, 1, false, {5, 5}, {1280, 800}, cx);
  });
  screen.window->keystroke("escape");
  EXPECT_FALSE(screen.read().item_drag.has_value());
  EXPECT_TRUE(screen.read().item_menu.has_value());
  screen.window->keystroke("escape");

  // Again, released over the second pinned row: it goes second.
  screen.window->mouse_down(third);
  // A single long move both starts the drag and sets its target. Taking chat 3 out of [1, 2, 3]
  // leaves [1, 2], and putting it in second place gives [1, 3, 2].
  screen.window->mouse_move({first.x, first.y + 60}, quirn::MouseButton::Left);
  screen.window->mouse_up({first.x, first.y + 60});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().item_drag.has_value());
  EXPECT_EQ(screen.read().pinned_items, (std::vector<std::string>{pins::item_pin_key(screen.read(), false, 1),
                                                                  pins::item_pin_key(screen.read(), false, 3),
                                                                  pins::item_pin_key(screen.read(), false, 2)}));
}

// While an entry is dragged over the chat list the list makes room for it:
// a pinned chat stands faded at the place it would drop to, and a chat
// coming back from the left panel shows at its place in the order; a list
// whose every entry went to the panel says so.
/// The dump line of the conversations list.
std::string chat_list_line(const std::string& dump) {
  const std::size_t at = dump.find("div#chat-list ");
  EXPECT_NE(at, std::string::npos) << dump;
  // Without this return, `substr` would throw on a start of npos and end the test in an exception
  // instead of the failure recorded above.
  if (at == std::string::npos) return {};
  // If the line is the last one, `find` gives npos and the huge length is cut at the end of the
  // text.
  return dump.substr(at, dump.find('\n', at) - at);
}

TEST(ItemDrag, TheListShowsWhereTheDraggedEntryWouldLand) {
  {
    SCOPED_TRACE("a pinned chat reordered");
    Screen screen;
    screen.update([](ChatPreview& view, ViewContext&) {
      view.pinned_items = {pins::item_pin_key(view, false, 1), pins::item_pin_key(view, false, 2),
                           pins::item_pin_key(view, false, 3)};
    });
    const quirn::Point third = screen.centre("chat-3");
    const quirn::Point first = screen.centre("chat-1");
    screen.window->mouse_down(third);
    // The pointer stops 20 px below the first row's centre, which still targets place 0. Chat 3 is
    // therefore drawn in slot 0, and chat 1 moves down to slot 1.
    screen.window->mouse_move({first.x, first.y + 20}, quirn::MouseButton::Left);
    ASSERT_TRUE(screen.read().item_drag && screen.read().item_drag->active);
    ASSERT_EQ(screen.read().item_drag->target_index, 0U);
    screen.window->draw();
    const std::string slot = testing::dump_subtree(screen.window->dump(), "div#social-row-slot-0 ");
    EXPECT_NE(slot.find("div#chat-3 "), std::string::npos) << slot;
    // Only the slot's own line, up to the first line break, is searched, so a faded element inside
    // the row cannot satisfy the check.
    EXPECT_NE(slot.substr(0, slot.find('\n')).find("opacity=0.55"), std::string::npos) << slot;
    EXPECT_NE(testing::dump_subtree(screen.window->dump(), "div#social-row-slot-1 ").find("div#chat-1 "),
              std::string::npos);
    const std::string tree = screen.window->dump_accessibility();
    EXPECT_NE(tree.find("name=\"Новое место закреплённой беседы\""), std::string::npos) << tree;
    EXPECT_NE(chat_list_line(screen.window->dump()).find(" bg=#181311FF"), std::string::npos)
        << "a reorder leaves the list's colour";
    screen.window->mouse_up({first.x, first.y + 20});
  }
  {
    SCOPED_TRACE("every entry on the left panel, one dragged back");
    Screen screen;
    screen.update([](ChatPreview& view, ViewContext& cx) {
      // The loop's list is asked for once, before the first key is added, and covers chats and
      // communities alike. Afterwards nothing is left to show in the list.
      for (const ListedItem& item : pins::chat_list_items(view, "")) {
        view.rail_items.push_back(pins::item_pin_key(view, item.community, item.index));
      }
      cx.notify();
    });
    screen.window->draw();
    EXPECT_NE(testing::dump_subtree(screen.window->dump(), "div#empty-search ").find("Все чаты перенесены в левую панель"),
              std::string::npos)
        << screen.window->dump();
    screen.update([](ChatPreview& view, ViewContext& cx) {
      // The drag is begun and made active by hand, without pointer moves, so the starting distance
      // plays no part. The target is then set directly to the way back into the list.
      pins::begin_item_drag(view, false, 2, 0, true, {10, 10}, cx);
      view.item_drag->active = true;
      retarget_item_drag(*view.item_drag, {DropZone::BackToList, 0});
      cx.notify();
    });
    screen.window->draw();
    const std::string dump = screen.window->dump();
    EXPECT_EQ(dump.find("div#empty-search "), std::string::npos) << dump;
    // The other entries are still on the panel, so the returning chat 2 is the only row and takes
    // slot 0. The note about the empty list gives way to it.
    const std::string slot = testing::dump_subtree(dump, "div#social-row-slot-0 ");
    EXPECT_NE(slot.find("div#chat-2 "), std::string::npos) << dump;
    EXPECT_NE(slot.substr(0, slot.find('\n')).find("opacity=0.55"), std::string::npos) << slot;
    EXPECT_NE(screen.window->dump_accessibility().find("name=\"Место возврата в список бесед\""), std::string::npos);
    EXPECT_NE(chat_list_line(dump).find(" bg=#211816FF"), std::string::npos) << "the list lightens under it";
    // Away from the list it is the list's own colour again.
    screen.update([](ChatPreview& view, ViewContext& cx) {
      // Leaving the list must undo the highlight while the drag itself goes on, so only the target
      // changes here.
      retarget_item_drag(*view.item_drag, {DropZone::None, 0});
      cx.notify();
    });
    screen.window->draw();
    EXPECT_NE(chat_list_line(screen.window->dump()).find(" bg=#181311FF"), std::string::npos);
  }
}

TEST(RoomDragCard, SaysWhatMovesAndWhenTheRoomLeavesEveryCategory) {
  // The local example's first community: room 0 has no category, room 1 is
  // in category 0 ("Общение", two rooms), room 3 is a voice room.
  struct Case {
    const char* name;
    RoomDragKind kind;
    // An index of a room or of a category, depending on `kind`.
    std::size_t item;
    bool outside_list;
    // Empty means a slot outside every category.
    std::optional<std::size_t> drop_category;
    bool started = true;
    bool hidden = false;
    const char* card;  // the card's id, none when no card shows
    bool pill = false;
    // The community as a server's, and its deletion scheduled.
    bool server = false;
    bool deleting = false;
  };
  // The "Вне категории" mark appears when a room of a category is over a slot without one, or when
  // the pointer is outside the list; the latter holds even for room 0, with category 0 still
  // recorded as the target. The indexes 99 and 9 are past the end and must give no card. In the
  // last two rows the same deletion time hides the card of a server community but not of a local
  // one.
  const Case cases[] = {
      {"a room of a category over a slot outside every category", RoomDragKind::Room, 1, false, std::nullopt, true,
       false, "room-drag-ghost", true},
      {"a room over its category's slot", RoomDragKind::Room, 1, false, 0, true, false, "room-drag-ghost", false},
      {"a room without a category over a category's slot", RoomDragKind::Room, 0, false, 0, true, false,
       "room-drag-ghost", false},
      {"any room outside the list", RoomDragKind::Room, 0, true, 0, true, false, "room-drag-ghost", true},
      {"a voice room", RoomDragKind::Room, 3, false, 1, true, false, "room-drag-ghost", false},
      {"a category", RoomDragKind::Category, 0, false, std::nullopt, true, false, "category-drag-ghost"},
      {"before the threshold", RoomDragKind::Room, 1, false, std::nullopt, false, false, nullptr},
      {"a hidden community's room", RoomDragKind::Room, 1, false, std::nullopt, true, true, nullptr},
      {"a room past the list", RoomDragKind::Room, 99, false, std::nullopt, true, false, nullptr},
      {"a category past the list", RoomDragKind::Category, 9, false, std::nullopt, true, false, nullptr},
      {"a server community's room", RoomDragKind::Room, 0, false, 0, true, false, "room-drag-ghost", false, true},
      {"a room of a server community about to be deleted", RoomDragKind::Room, 0, false, 0, true, false, nullptr,
       false, true, true},
      {"the local example's community with a deletion time", RoomDragKind::Room, 0, false, 0, true, false,
       "room-drag-ghost", false, false, true},
  };
  quirn::GoldenLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      view.communities[0].hidden = c.hidden;
      if (c.server) view.communities[0].server_key = client_core::session::AccountKey{};
      if (c.deleting) view.communities[0].deletion_at = 1'900'000'000'000;
      ListDrag drag;
      drag.kind = c.kind;
      drag.community = 0;
      drag.item = c.item;
      drag.outside_list = c.outside_list;
      drag.drop_category = c.drop_category;
      drag.started = c.started;
      drag.pointer = {200, 300};
      // The drag is written straight into the view, so each row can describe states that would
      // take long pointer paths to reach, or that a pointer could not reach, such as room 99.
      view.room_drag = drag;
      cx.notify();
    });
    screen.window->draw();
    const std::string dump = screen.window->dump();
    const bool room_card = dump.find("div#room-drag-ghost ") != std::string::npos;
    const bool category_card = dump.find("div#category-drag-ghost ") != std::string::npos;
    // Both ids are checked for each row, so a category drawn with a room's card fails as well. The
    // null test comes first because a string_view must not be built from a null pointer.
    EXPECT_EQ(room_card, c.card != nullptr && std::string_view(c.card) == "room-drag-ghost");
    EXPECT_EQ(category_card, c.card != nullptr && std::string_view(c.card) == "category-drag-ghost");
    if (c.card == nullptr) continue;
    const std::string card = testing::dump_subtree(dump, "div#" + std::string(c.card) + " ");
    EXPECT_EQ(card.find("Вне категории") != std::string::npos, c.pill) << card;
    // The golden keeps the cards whose looks differ: those with the mark, the category's and the
    // voice room's. For the others, the checks above are enough.
    if (c.pill || c.kind == RoomDragKind::Category || c.item == 3) log.add(c.name, card);
  }
  quirn::TestWindow::expect_golden("room_drag_cards", log.text());
}

TEST(DragHints, SayWhatTheDropDoes) {
  struct Case {
    DropZone zone;
    bool pinned;
    bool on_panel;
    bool hide;
    DragHint expected;
  };
  // Leaving the panel reads as a return to the list only when panel items are hidden from the list
  // and the item is not pinned there; otherwise it was in the list all along and is just taken off
  // the panel. Likewise a pinned item is added to the panel while an unpinned one is moved. A drop
  // that changes nothing on the panel, or lands among the pinned, has no hint.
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
  // Going from place 3 to place 1 in the same zone is a move back, so the direction is -1 and the
  // count goes from 0 to 1.
  retarget_item_drag(drag, {DropZone::Panel, 1});
  EXPECT_EQ(drag.direction, -1.0F);
  EXPECT_EQ(drag.target_changes, 1u);
  // A change of zone counts as a new target too, and the direction stays -1.
  retarget_item_drag(drag, {DropZone::BackToList, 0});
  EXPECT_EQ(drag.direction, -1.0F);
  EXPECT_EQ(drag.target_changes, 2u);
  // Inside this zone the index does not make a new target: moving from 0 to 5 leaves the count at
  // 2.
  retarget_item_drag(drag, {DropZone::BackToList, 5});
  EXPECT_EQ(drag.target_changes, 2u);
}

/// The window's root: the chat view's item menu, or its account menu, alone
/// (the screens around them belong to their own tests).
struct MenuHost {
  static constexpr std::string_view k_type_name = "item_menu_test::MenuHost";
  quirn::Entity<ChatPreview> view;
  bool account_menu = false;
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<MenuHost>& cx) {
    quirn::Div pane = quirn::div().id("pane").relative_pos().size_full();
    // The menus are drawn by the chat view's own functions, so the host enters that entity's
    // context to build them and adds the result to its own pane. With no item menu open, the
    // optional is empty and so is the pane.
    cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      if (account_menu) {
        pane.child(settings::render_account_menu(chat, vcx));
      } else if (auto menu = pins::render_item_menu(chat, {1280, 800}, ecx, vcx)) {
        pane.child(std::move(*menu));
      }
    });
    return quirn::AnyElement(std::move(pane));
  }
};

/// Signed in against the kit's chat service: chat 0 the conversation with
/// peer 1 (reading state, batch details and forwarding announced) and the
/// server community "Команда"; the menus in a 1280×800 window.
struct OnlineMenus : testing::DirectClient {
  explicit OnlineMenus(testing::DirectService& service) : DirectClient(service, {{.peer = 1}}) {
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    update([](ChatPreview& v, ViewContext&) {
      v.animations_enabled = false;
      const auto account = v.online->session->account_key();
      // The account is put into the sets by hand, before the window is opened, so the first menu
      // is already drawn with these abilities in place.
      auto& sets = v.message_tools->capability_sets;
      sets.batch_details.insert(account);
      sets.reading_state.insert(account);
      sets.forwarding.insert(account);
      CommunityEntry community;
      community.community_id = protocol::Uuid::parse(testing::peer_id(50)).value();
      community.name = "Команда";
      community.server_key = account;
      v.communities.push_back(std::move(community));
      // The chat is chosen by setting the field alone, without the steps that selecting a chat in
      // the view would run.
      v.selected_chat = 0;
    });
    window.emplace(quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return host = a.new_entity<MenuHost>([&](quirn::Context<MenuHost>&) { return MenuHost{*fx.view}; });
    }));
  }
  /// The host does not hear of the chat view's changes: it draws anew.
  std::string drawn(std::string_view root) {
    window->run_until_idle();
    window->draw();
    return testing::dump_subtree(window->dump(), root);
  }
  quirn::Entity<MenuHost> host;
  // Members of the derived type are destroyed before the base, so the window is closed while the
  // client's app still exists.
  std::optional<quirn::TestWindow> window;
};

TEST(ItemMenuOnline, TheMenusOfASignedInViewGoldens) {
  testing::DirectService service;
  service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  OnlineMenus screen(service);
  quirn::GoldenLog log;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    pins::open_item_menu(v, false, 0, false, {300, 200}, {1280, 800}, cx);
  });
  log.add("a conversation's menu", screen.drawn("div#social-pin-backdrop "));
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The submenu is opened through its flag on the menu that is still open from the step before.
    v.item_menu->notifications_open = true;
    cx.notify();
  });
  log.add("its notification submenu", screen.drawn("div#social-pin-backdrop "));
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The community's key goes on the panel before its menu is opened from there, and the new menu
    // replaces the conversation's.
    v.rail_items = {pins::item_pin_key(v, true, 0)};
    pins::open_item_menu(v, true, 0, true, {40, 300}, {1280, 800}, cx);
  });
  log.add("a community's menu on the quick panel", screen.drawn("div#social-pin-backdrop "));
  // The header's menu asks for the conversation's forwarding ban and shows
  // its row once the answer is in.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::ChatActions, 0, 0, 0, false, {900, 40}}, cx);
  });
  // The answer comes from the test service after the menu is already open. A value of 2 means that
  // none is in yet, and drawing before that would leave the row out of the golden.
  screen.wait_for([](const ChatPreview& v) { return message_tools::forwarding::cached_forward_policy(v, 0) != 2; },
                  "the forwarding ban");
  const std::string header = screen.drawn("div#social-pin-backdrop ");
  // Checked apart from the golden, so a missing row fails with the whole menu in its message.
  EXPECT_NE(header.find("forward-policy-menu"), std::string::npos) << header;
  log.add("the conversation header's menu", header);
  log.add("the conversation header's menu, accessibility", testing::dump_subtree(screen.window->dump_accessibility(), "Действия в переписке"));
  quirn::TestWindow::expect_golden("item_menus_online", log.text());
}

TEST(AccountMenu, LocalOnlineAndWithACommunityConnectionGoldens) {
  quirn::GoldenLog log;
  {
    Screen local;
    std::optional<quirn::TestWindow> window;
    // A second window on the same app, showing the same chat view through a host set to the
    // account menu. It is declared after `local`, so it closes first.
    window.emplace(quirn::TestWindow::open(local.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<MenuHost>([&](quirn::Context<MenuHost>&) { return MenuHost{local.view, true}; });
    }));
    window->run_until_idle();
    window->draw();
    log.add("the local example", testing::dump_subtree(window->dump(), "div#account-menu-scroll "));
    log.add("the local example, accessibility", window->dump_accessibility());
  }
  testing::DirectService service;
  OnlineMenus screen(service);
  screen.update([](ChatPreview&, ViewContext&) {});
  // The flag belongs to the host and not to the chat view, so the host is the entity to update and
  // notify.
  screen.fx.app->update_entity(screen.host, [](MenuHost& host, quirn::Context<MenuHost>& cx) {
    host.account_menu = true;
    cx.notify();
  });
  log.add("online", screen.drawn("div#account-menu-scroll "));
  log.add("online, accessibility", screen.window->dump_accessibility());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The existing session doubles as the community connection, which is enough for the menu to
    // show one without a second sign-in.
    v.online->community_session = v.online->session;
    cx.notify();
  });
  // The change was made in the chat view, which the host does not follow, so the host is notified
  // separately.
  screen.fx.app->update_entity(screen.host, [](MenuHost&, quirn::Context<MenuHost>& cx) { cx.notify(); });
  log.add("with a community connection", screen.drawn("div#account-menu-scroll "));
  quirn::TestWindow::expect_golden("account_menus", log.text());
}

TEST(AccountMenu, ProfileAndSettingsRowsSwitchOnlyFromTheSettingsFirstPageInTheirWindow) {
  struct Case {
    const char* name;
    bool open;
    std::uint8_t page;
    bool in_this_window;
    // The pages the two rows lead to, in the order they are clicked; empty when neither click
    // changes the page.
    std::vector<std::uint8_t> selected;
  };
  const Case cases[] = {
      {"the first page in this window", true, 0, true, {2, 1}},
      {"the settings closed", false, 0, true, {}},
      {"another page showing", true, 1, true, {}},
      {"the settings in the main window", true, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen local;
    std::vector<std::uint8_t> pages;
    std::optional<quirn::TestWindow> window;
    window.emplace(quirn::TestWindow::open(local.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<MenuHost>([&](quirn::Context<MenuHost>&) { return MenuHost{local.view, true}; });
    }));
    // The menu's window is a second one; the local screen's is the main window.
    local.update([&](ChatPreview& v, ViewContext& cx) {
      if (!c.open) return;
      // Settings opened in the menu's own window are what the rows may switch. The other branch
      // opens them in the main window, where the same first page must stay as it is.
      if (c.in_this_window) {
        settings::open_settings(v, window->window(), cx);
      } else {
        (void)testing::show_settings(v, cx);
      }
    });
    for (const char* row : {"div#my-profile ", "div#settings-index "}) {
      // Each row is clicked on the page of the case.
      local.update([&](ChatPreview& v, ViewContext&) {
        if (v.settings->window) v.settings->window->page = c.page;
      });
      window->run_until_idle();
      window->draw();
      const auto at = find_centre(window->dump(), row);
      ASSERT_TRUE(at.has_value()) << row;
      window->click(*at);
      window->run_until_idle();
      // There is no record while the settings are closed, and an unchanged page is not noted. That
      // is why the three refused cases end with an empty list.
      const auto& record = local.read().settings->window;
      if (record && record->page != c.page) pages.push_back(record->page);
    }
    EXPECT_EQ(pages, c.selected);
  }
}

TEST(OwnProfileServer, ClosesTheSettingsAndOpensTheCommunityStillListed) {
  struct Case {
    const char* name;
    std::size_t community;
    bool hidden;
    bool opens;
  };
  const Case cases[] = {
      {"a listed community", 0, false, true},
      {"a hidden community", 0, true, false},
      {"an index past the list", 99, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The hidden flag is put on community 0 in each case. The case with index 99 leaves it
      // visible, so the refusal there can come only from the index.
      v.communities[0].hidden = c.hidden;
      (void)testing::show_settings(v, cx);
      pins::open_own_profile_server(v, c.community, cx);
    });
    // A refused call must leave the settings open and no community selected. For the accepted one
    // the expected selection is an optional holding 0, which is not the same as an empty optional.
    EXPECT_EQ(settings::settings_shown(screen.read()), !c.opens);
    EXPECT_EQ(screen.read().selected_community, c.opens ? std::optional<std::size_t>(c.community) : std::nullopt);
  }
}

TEST(PeerCommonServers, TheRowOfALoadedProfileWithSharedServersSwitchesThePanelToTheirList) {
  struct Case {
    const char* name;
    std::optional<std::size_t> servers;
    bool row;
  };
  const Case cases[] = {
      {"the profile not loaded", std::nullopt, false},
      {"no shared servers", 0, false},
      {"two shared servers", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->side_panel = true;
      v.message_tools->side_panel_chat = 1;
      PeerPanel& panel = v.message_tools->peer_panel.emplace();
      panel.chat = 1;
      // A panel long enough to be scrolled down.
      panel.scroll.state()->max_offset = quirn::Size{0, 1000};
      panel.scroll.set_offset(quirn::Point{0, -200});
      // No value leaves the profile unloaded, while 0 gives a loaded profile with an empty list.
      // Both hide the row, but for different reasons. For 2 the same id is put in twice, because
      // the row shows just the number.
      if (c.servers) {
        panel.profile.emplace().common_servers.assign(*c.servers, protocol::Uuid::parse(testing::peer_id(50)).value());
      }
      cx.notify();
    });
    screen.window->run_until_idle();
    screen.window->draw();
    const std::string profile = testing::dump_subtree(screen.window->dump(), "div#peer-profile ");
    ASSERT_EQ(profile.find("div#peer-common ") != std::string::npos, c.row) << profile;
    if (!c.row) continue;
    EXPECT_NE(profile.find("\"2\""), std::string::npos) << "the row counts the servers: " << profile;
    EXPECT_NE(testing::dump_subtree(screen.window->dump_accessibility(), "Общие серверы").find("Общие серверы"),
              std::string::npos);
    // Makes sure the drawing has kept the scroll position. Otherwise the check for 0 after the
    // click would pass without the click having reset anything.
    ASSERT_EQ(screen.read().message_tools->peer_panel->scroll.offset().y, -200);
    screen.window->click(screen.centre("peer-common"));
    screen.window->run_until_idle();
    const PeerPanel& panel = *screen.read().message_tools->peer_panel;
    EXPECT_EQ(panel.sub_view, k_peer_common_servers_view);
    EXPECT_EQ(panel.scroll.offset().y, 0) << "the list shows from its top";
    EXPECT_TRUE(panel.focus_pending) << "the panel takes the keyboard focus";
  }
}

TEST(PeerCommonServers, DoesNothingWhileNoProfileIsOpen) {
  Screen screen;
  // Two levels can be absent: first the tools exist without an open profile panel, then the tools
  // themselves are gone. The call must return quietly both times and must not create either.
  screen.update([](ChatPreview& v, ViewContext& cx) { pins::show_peer_common_servers(v, cx); });
  EXPECT_FALSE(screen.read().message_tools->peer_panel.has_value());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.message_tools.reset();
    pins::show_peer_common_servers(v, cx);
  });
  EXPECT_FALSE(screen.read().message_tools.has_value());
}

}  // namespace item_menu_test
}  // namespace veska::desktop::chat_preview
