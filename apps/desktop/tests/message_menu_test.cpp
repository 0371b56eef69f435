// The message menu and its cards: the rows a message offers by condition,
// the quick-reaction strip, the reveal's clip, the delete confirmation's
// rights and card, the pin dialog; through a 1280×800 headless window over
// the local example, and against the kit's fake chat service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dump_support.hpp"
#include "direct_client_support.hpp"
#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::message_menu_test {
namespace {

using namespace std::chrono;
namespace actions = client_core::message_actions;

// Indices into the local example's chat list, so they hold only while the example keeps its order.
// The same index keys the per-chat state, such as reading, loaded_messages and composer_states.
constexpr std::size_t k_favourites = 0;
constexpr std::size_t k_direct = 1;
constexpr std::size_t k_room = 5;

// MenuScreen stamps id_of(n) on the message at position n, so a pin or a card built with id_of(2)
// refers to the user's own row. The numbers 33 and 77 to 79 give ids that none of its three rows
// carries.
protocol::Uuid id_of(unsigned n) { return testing::person(0x1000 + n); }

/// The rows' labels, "—" for a separator and "/scope" after a pin row.
std::vector<std::string> labels(const std::vector<MessageMenuRow>& rows) {
  // Flattening the rows to strings lets a case compare a whole menu, its order included, with a
  // plain list.
  std::vector<std::string> out;
  for (const MessageMenuRow& row : rows) {
    if (row.action == MessageMenuAction::Separator) {
      // Separators stay in the list, so a missing or doubled one fails the comparison as a wrong
      // row would.
      out.emplace_back("—");
    } else if (row.action == MessageMenuAction::Pin || row.action == MessageMenuAction::Unpin) {
      // The label alone doesn't tell the two scopes apart. A pin for the user alone is scope 0 and
      // one for everyone is scope 1, so "Закрепить/1" offers to pin for everyone.
      out.push_back(row.label + "/" + std::to_string(row.pin_scope));
    } else {
      out.push_back(row.label);
    }
  }
  return out;
}

/// The reading state of a chat with pins: `shared_allowed` and the pins
/// (message id, shared).
actions::ReadingState pin_state(bool shared_allowed, std::vector<std::pair<protocol::Uuid, bool>> pins) {
  // Only the right to share pins and the pins are filled in; the unread mark stays unset, and the
  // unread test adds it itself. The same message given twice, once with false and once with true,
  // is pinned in both scopes.
  actions::ReadingState state;
  state.can_share_pin = shared_allowed;
  for (const auto& [message, shared] : pins) {
    actions::MessagePin pin;
    pin.message.id = message;
    pin.shared = shared;
    state.pins.push_back(pin);
  }
  return state;
}

// An attachment known from a server record. It goes through from_attachment, unlike local_file,
// and the menu treats the two differently: this one is offered "Сохранить как…" and the GIF rows,
// the local one "Сохранить файл".
AttachmentItem server_video() {
  client_core::dm::Attachment record;
  record.id = id_of(77);
  record.name = "clip.mp4";
  record.media_type = "video/mp4";
  return AttachmentItem::from_attachment(record);
}

// Identified by a client id, with no server record behind it. Two calls with the same argument
// give equal items, which the downloaded-file case relies on when it builds its lookup key from a
// second call.
AttachmentItem local_file(bool animated) {
  AttachmentItem item;
  item.client_id = id_of(78);
  item.name = "report.pdf";
  item.animated = animated;
  return item;
}

// --- The rules ---

TEST(MessageMenuRules, WidthGivesTheStripsEmojiCount) {
  struct Case {
    float available;
    float width;
    std::size_t emoji;
  };
  // The width is the available space less 16, held between 1 and 256: 272 gives 256, 116 gives
  // 100, and 10 gives 1 rather than a negative width. The full width has room for six emoji, 100
  // for one, and 75 for none.
  const Case cases[] = {{272, 256, 6}, {1000, 256, 6}, {116, 100, 1}, {91, 75, 0}, {10, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_FLOAT_EQ(message_menu_width(c.available), c.width);
    EXPECT_EQ(strip_emoji_count(message_menu_width(c.available)), c.emoji);
  }
}

TEST(MessageMenuRules, StripEmojiKeepTheirOrderOnce) {
  // The list's emoji come first, then the favourite, then the defaults up to the count. Here 👍 is
  // both the favourite and a default, so it is listed once and ❤️, 😂 and 😮 fill the three places
  // left.
  EXPECT_EQ(quick_reaction_emoji({"🔥", "🎉"}, "👍", 6), (std::vector<std::string>{"🔥", "🎉", "👍", "❤️", "😂", "😮"}));
  // The favourite already listed, and a multi-code-point emoji used whole.
  EXPECT_EQ(quick_reaction_emoji({"👍🏽", "😂"}, "😂", 4), (std::vector<std::string>{"👍🏽", "😂", "👍", "❤️"}));
  // A count of zero is what a narrow menu yields (a width of 75 above), and it must win over a
  // list that does have an emoji to offer.
  EXPECT_TRUE(quick_reaction_emoji({"🔥"}, std::nullopt, 0).empty());
}

TEST(MessageMenuRules, ModalMarginsAndHeights) {
  struct Case {
    float height;
    float margin;
    float max_height;
  };
  // The maximum height is what two margins leave: 1000 − 2 · 80 = 840 and 300 − 2 · 44 = 212. At a
  // height of 50 the margin shrinks to a quarter, 12.5, so that 25 remain for the card; a height
  // of 0 still gives 1, never zero or less.
  const Case cases[] = {{300, 44, 212}, {400, 44, 312}, {1000, 80, 840}, {50, 12.5F, 25}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_FLOAT_EQ(modal_margin(c.height), c.margin);
    EXPECT_FLOAT_EQ(modal_max_height(c.height), c.max_height);
  }
}

TEST(MessageMenuRules, TheRevealGrowsFromTheClampedAnchor) {
  // The values fit 0.58 + 0.42 · (1 − (1 − t)³): halfway through, 1 − 0.125 = 0.875, and 0.58 +
  // 0.42 · 0.875 = 0.9475. The menu therefore starts at 58 % of its size and does most of its
  // growing early.
  EXPECT_FLOAT_EQ(reveal_progress(0), 0.58F);
  EXPECT_FLOAT_EQ(reveal_progress(0.5F), 0.9475F);
  EXPECT_FLOAT_EQ(reveal_progress(1), 1.0F);
  const quirn::Bounds menu{{100, 200}, {200, 100}};
  // From the centre: symmetric.
  const quirn::Bounds centre = reveal_clip(menu, {200, 250}, 0.5F);
  // An edge lies at the progress's share of its distance from the anchor. With the anchor at (200,
  // 250) and progress 0.5, the left edge is 200 − 0.5 · 100 = 150 and the top is 250 − 0.5 · 50 =
  // 225.
  EXPECT_FLOAT_EQ(centre.left(), 150);
  EXPECT_FLOAT_EQ(centre.top(), 225);
  EXPECT_FLOAT_EQ(centre.size.width, 100);
  EXPECT_FLOAT_EQ(centre.size.height, 50);
  // Above and to the left of the menu: from its top-left corner.
  const quirn::Bounds corner = reveal_clip(menu, {10, 20}, 0.58F);
  // The anchor (10, 20) is first moved to the nearest point of the menu, (100, 200), so that
  // corner stays put and the size is 0.58 of 200×100. Unclamped, the left edge would fall at 10 +
  // 0.58 · 90 = 62.2, outside the menu.
  EXPECT_FLOAT_EQ(corner.left(), 100);
  EXPECT_FLOAT_EQ(corner.top(), 200);
  EXPECT_FLOAT_EQ(corner.size.width, 116);
  EXPECT_FLOAT_EQ(corner.size.height, 58);
  // Fully revealed: the whole menu.
  EXPECT_EQ(reveal_clip(menu, {10, 20}, 1.0F), menu);
}

TEST(DeleteConfirmationRules, WhoMayDeleteForEveryoneByRole) {
  // A lower number is a higher rank. The online rights test below uses the same numbers, cast to
  // GuildRole.
  constexpr std::uint8_t owner = 0, admin = 1, moderator = 2, member = 3;
  struct Case {
    std::uint8_t own;
    std::optional<std::uint8_t> author;
    bool permitted;
  };
  // The own number must be strictly lower than the author's, so equals can't delete each other's
  // messages: moderator on member is 2 < 3 and permitted, admin on admin is 1 < 1 and refused.
  // With the author's role unknown, a role above member is enough.
  const Case cases[] = {
      {owner, owner, false},         {owner, admin, true},          {owner, moderator, true},
      {owner, member, true},         {admin, owner, false},         {admin, admin, false},
      {admin, moderator, true},      {admin, member, true},         {moderator, owner, false},
      {moderator, admin, false},     {moderator, moderator, false}, {moderator, member, true},
      {member, member, false},       {owner, std::nullopt, true},   {moderator, std::nullopt, true},
      {member, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + " on " + (c.author ? std::to_string(*c.author) : "unknown"));
    EXPECT_EQ(role_may_delete_for_everyone(c.own, c.author), c.permitted);
  }
}

// --- Over the local example ---

/// A local-example root view in a 1280×800 window with chat `chat` open and
/// three messages: the peer's (1), the user's own (2) and the peer's (3). The
/// test puts the message menu into its layer, placed at the anchor.
struct MenuScreen {
  explicit MenuScreen(std::size_t chat_index = k_direct)
      : chat(chat_index), platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a constructor.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed instant and zone keep what the view shows of dates independent of the machine and
    // the day the test runs, which the golden files need.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    // The callback stores the entity in `view` while the window opens; update() and read() work
    // through it, so neither may be called before this statement. The callback moves `args` out,
    // so it can serve one run only.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    update([&](ChatPreview& self, ViewContext& cx) {
      // The chat is selected before its rows are replaced, so the tests work on the three rows
      // below and not on those the example came with.
      reading::select_chat(self, chat, cx);
      const year_month_day day = 2025y / March / 5;
      self.chats[chat].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Привет"),
                                   testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Как дела?"),
                                   testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
      // Positions count from 1 and indices from 0, hence n − 1. The ids matter because pins and
      // the delete confirmation recognise a message by its server id, not by its position alone.
      for (unsigned n = 1; n <= 3; ++n) self.chats[chat].messages[n - 1].server_id = id_of(n);
      // The rows were swapped without the list's knowledge, so its item count is set anew. It
      // counts one item more than there are messages, four here; the tests that change a row's
      // text repeat this reset.
      self.chats[chat].message_list.reset(self.chats[chat].messages.size() + 1);
      // Slots are indexed by the layer's value less one. This renderer replaces whatever the slot
      // held and puts the menu exactly at the anchor, with no fitting to the window and no reveal,
      // so rows can be clicked without advancing the clock.
      self.overlay_slots[static_cast<std::size_t>(OverlayLayer::MessageMenu) - 1] =
          [](ChatPreview& v, const OverlayFrame& frame, quirn::ElementContext& ecx,
             ViewContext& vcx) -> std::optional<quirn::AnyElement> {
        // The slot is drawn whatever popup is open, or none, so it has to yield nothing for the
        // other kinds. The tests that end in a reaction panel or a delete card pass through here
        // after the menu has closed.
        if (!v.message_tools || !v.message_tools->chat_popup ||
            v.message_tools->chat_popup->kind != ChatPopupKind::MessageMenu) {
          return std::nullopt;
        }
        // A copy, so the anchor used for placing the menu is the one it was rendered for, even if
        // rendering changes the view's popup.
        const ChatPopup popup = *v.message_tools->chat_popup;
        auto menu = message_tools::menus::render_message_menu(v, popup, frame.viewport, ecx, vcx);
        if (!menu) return std::nullopt;
        return quirn::div().absolute().left(popup.anchor.x).top(popup.anchor.y).child(std::move(*menu));
      };
    });
  }

  // The one way the tests change the view. The step writes fields directly, so the view must be
  // notified by hand; running to idle then redraws it, and a dump taken after the call shows the
  // new state. It needs `window`, so the constructor calls it only after the window is open.
  template <class Step>
  void update(Step step) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }
  // "(none)" means that no menu exists for the position. It is kept apart from an empty list,
  // which would mean a menu without rows.
  std::vector<std::string> rows(std::uint64_t position, std::optional<std::size_t> attachment = std::nullopt) const {
    const auto found = message_tools::menus::message_menu_rows(read(), chat, position, attachment);
    return found ? labels(*found) : std::vector<std::string>{"(none)"};
  }
  // Finds the first dump line with this element and reads "x,y WxH" after its name. The added
  // space keeps "div#message-actions-3" from matching a longer id such as
  // "div#message-actions-30". A missing element is reported but doesn't stop the test, which goes
  // on with the point (0, 0).
  quirn::Point centre_of(const std::string& head) const {
    const std::string dump = window->dump();
    const std::size_t at = dump.find(head + " ");
    float x = 0, y = 0, w = 0, h = 0;
    if (at == std::string::npos ||
        std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
      ADD_FAILURE() << "no bounds for " << head << "\n" << dump;
      return {};
    }
    return {x + w / 2, y + h / 2};
  }
  // Only the button going down. The dialogs close on the press itself, and a full click could not
  // show that.
  void press(quirn::Point at, quirn::MouseButton button) {
    window->mouse_down(at, button);
    window->run_until_idle();
  }
  // The place is looked up once, before the press, so the release lands on the same point even if
  // the press moves or removes the element.
  void click(const std::string& head) {
    const quirn::Point at = centre_of(head);
    window->mouse_down(at, quirn::MouseButton::Left);
    window->mouse_up(at, quirn::MouseButton::Left);
    window->run_until_idle();
  }

  // Which chat the helpers act on; rows() reads it, so a screen built for a room lists the room's
  // rows.
  std::size_t chat;
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Optional because it can only be opened once the app exists and the fonts are set up. Being
  // declared last, it is destroyed first, before the entity, the app and the platform it runs on.
  std::optional<quirn::TestWindow> window;
};

// The cases vary three sources the rows are built from: the chat (may_write), the loaded message
// with its attachment, and the reading state with its pins. Without the right to write, the reply
// and edit rows go, and so does the separator after them if nothing else stands above it.
TEST(MessageMenuRows, RowsByCondition) {
  using Rows = std::vector<std::string>;
  // What another's plain message offers while no reading state is known. Cases whose condition
  // merely takes the extra rows away expect exactly this list.
  const Rows others = {"Ответить", "—", "Копировать текст", "—", "Удалить"};
  struct Case {
    const char* name;
    std::uint64_t position;
    std::function<void(ChatPreview&)> prepare;
    Rows rows;
  };
  // Indexing creates the entry when there is none, so a case can set one field of a message that
  // was never loaded. The key is the chat index and the message position.
  const auto loaded = [](ChatPreview& v, std::uint64_t position) -> LoadedMessage& {
    return v.message_tools->loaded_messages[{k_direct, position}];
  };
  // No pin row shows until a reading state is known. "Закрепить" then carries the first scope
  // still free: 0 when nothing is pinned, 1 when the message is pinned for the user, and no row at
  // all when it is pinned in both. "Открепить/0" stands for the user's own pin and also appears
  // alone when both scopes are pinned.
  const Case cases[] = {
      {"another's message", 1, [](ChatPreview&) {}, others},
      {"the own message", 2, [](ChatPreview&) {},
       {"Ответить", "Редактировать", "—", "Копировать текст", "—", "Удалить"}},
      {"a chat the user may not write in", 2, [](ChatPreview& v) { v.chats[k_direct].may_write = false; },
       {"Копировать текст", "—", "Удалить"}},
      {"own legacy saved media", 2, [&](ChatPreview& v) { loaded(v, 2).legacy_saved_media = true; }, others},
      {"own message with a server GIF", 2, [&](ChatPreview& v) { loaded(v, 2).first_attachment = server_video(); },
       {"Ответить", "—", "Копировать текст", "Сохранить как…", "Сохранить в GIF", "—", "Пожаловаться на GIF",
        "Удалить"}},
      {"own message with a local animated file", 2,
       [&](ChatPreview& v) { loaded(v, 2).first_attachment = local_file(true); },
       {"Ответить", "Редактировать", "—", "Копировать текст", "Сохранить файл", "—", "Удалить"}},
      {"blank text", 1, [](ChatPreview& v) { v.chats[k_direct].messages[0].text = " \n\u00A0"; },
       {"Ответить", "—", "—", "Удалить"}},
      {"an attachment's stand-in text", 1,
       [&](ChatPreview& v) {
         // With an attachment, this word is not text worth copying, and the blanks around it must
         // not hide that. The same kind of attachment beside real text keeps the copy row, as the
         // downloaded-file case shows.
         v.chats[k_direct].messages[0].text = "  Вложение ";
         loaded(v, 1).first_attachment = local_file(false);
       },
       {"Ответить", "—", "Сохранить файл", "—", "Удалить"}},
      {"a file known as downloaded", 1,
       [&](ChatPreview& v) {
         // The attachment and the key of its download state come from separate calls, so the match
         // works by the item's contents. Found as saved, the file is offered to be shown instead
         // of saved again.
         loaded(v, 1).first_attachment = local_file(false);
         v.message_tools->download_states[media::downloads::download_item_of(local_file(false))] =
             media::downloads::k_saved;
       },
       {"Ответить", "—", "Копировать текст", "Показать скачанный файл", "—", "Удалить"}},
      {"a server picture without a preview saves as", 1,
       [&](ChatPreview& v) {
         // Only an id, a name and a media type are set, so the menu has no preview to go by. An
         // image is saved with "Сохранить как…" like the server video, but without the GIF rows.
         client_core::dm::Attachment record;
         record.id = id_of(79);
         record.name = "scan";
         record.media_type = "image/png";
         loaded(v, 1).first_attachment = AttachmentItem::from_attachment(record);
       },
       {"Ответить", "—", "Копировать текст", "Сохранить как…", "—", "Удалить"}},
      {"not pinned, shared pins allowed", 1,
       [](ChatPreview& v) { v.reading[k_direct].state = pin_state(true, {}); },
       {"Ответить", "Закрепить/0", "—", "Копировать текст", "—", "Удалить"}},
      {"pinned for me, shared pins allowed", 1,
       [](ChatPreview& v) { v.reading[k_direct].state = pin_state(true, {{id_of(1), false}}); },
       {"Ответить", "Закрепить/1", "Открепить/0", "—", "Копировать текст", "—", "Удалить"}},
      {"pinned in both scopes", 1,
       [](ChatPreview& v) { v.reading[k_direct].state = pin_state(true, {{id_of(1), false}, {id_of(1), true}}); },
       {"Ответить", "Открепить/0", "—", "Копировать текст", "—", "Удалить"}},
      {"no server id yet", 1,
       [](ChatPreview& v) {
         // Shared pins are allowed here, so it is the null id alone that removes the pin row: a
         // pin names its message by server id, and there is none to name.
         v.reading[k_direct].state = pin_state(true, {});
         v.chats[k_direct].messages[0].server_id = protocol::Uuid{};
       },
       others},
      {"may not write, pins known", 3,
       [](ChatPreview& v) {
         // Pinning doesn't depend on the right to write: the reply row is gone, but a pin for the
         // user alone is still offered. Sharing is off, so scope 0 is the only one left.
         v.chats[k_direct].may_write = false;
         v.reading[k_direct].state = pin_state(false, {});
       },
       {"Закрепить/0", "—", "Копировать текст", "—", "Удалить"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen per case, because what `prepare` changes stays in the view and would leak into
    // the next case.
    MenuScreen screen;
    screen.window->run_until_idle();
    screen.update([&](ChatPreview& v, ViewContext&) { c.prepare(v); });
    EXPECT_EQ(screen.rows(c.position), c.rows);
  }
  MenuScreen screen;
  // No message stands at position 99, so there is no menu at all rather than a menu with fewer
  // rows.
  EXPECT_EQ(screen.rows(99), Rows{"(none)"});
}

TEST(MessageMenuWindow, ARightClickOpensTheMenuAndAStripButtonReactsOnceAndCloses) {
  MenuScreen screen;
  // The element "message-actions-N" belongs to the message at position N; 3 is the peer's last
  // message.
  const quirn::Point at = screen.centre_of("div#message-actions-3");
  screen.window->mouse_down(at, quirn::MouseButton::Right);
  screen.window->mouse_up(at, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  const std::string menu = testing::dump_subtree(screen.window->dump(), "div#message-context-menu ");
  ASSERT_FALSE(menu.empty()) << screen.window->dump();
  // 256 px wide: six emoji, then "Все реакции"; the rows of another's message.
  for (const char* id : {"div#👍 ", "div#❤️ ", "div#😂 ", "div#😮 ", "div#😢 ", "div#🔥 ", "div#reactions-more ",
                         "div#Ответить ", "div#Копировать текст ", "div#Удалить "}) {
    EXPECT_NE(menu.find(id), std::string::npos) << id << "\n" << menu;
  }
  // Editing is for one's own messages, and message 3 is the peer's.
  EXPECT_EQ(menu.find("div#Редактировать "), std::string::npos);

  screen.click("div#😂");
  const ChatPreview& view = screen.read();
  EXPECT_FALSE(view.message_tools->chat_popup.has_value());
  // The local example has no server to wait for, so the reaction is in the loaded message as soon
  // as the click has settled. at() throws if the click created no entry, which fails the test
  // here.
  const auto& reactions = view.message_tools->loaded_messages.at({k_direct, 3}).reactions;
  ASSERT_EQ(reactions.size(), 1U);
  EXPECT_EQ(reactions.at("😂").count, 1U);
  EXPECT_TRUE(reactions.at("😂").mine);
  EXPECT_EQ(screen.window->dump().find("div#message-context-menu "), std::string::npos);
}

/// The product's layer draws the chat popups instead of the test's own.
void use_product_popup_layer(MenuScreen& screen) {
  // The renderer MenuScreen installs draws the message menu and nothing else. Tests that look at
  // the menu's placement, its reveal or the emoji panel opened from it need the real layer, so
  // they call this after building the screen.
  screen.update([](ChatPreview& v, ViewContext&) {
    v.overlay_slots[static_cast<std::size_t>(OverlayLayer::MessageMenu) - 1] =
        [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& vcx) {
          return message_tools::menus::render_chat_overlay(self, frame.viewport, ecx, vcx);
        };
  });
}

/// The bounds of the element whose dump line starts with `head` ("div#id").
quirn::Bounds bounds_of(const MenuScreen& screen, const std::string& head) {
  // Reads the same "x,y WxH" as MenuScreen::centre_of. On a failed lookup the unread values stay
  // zero, so the caller's checks continue on an empty rectangle after the failure is reported.
  const std::string dump = screen.window->dump();
  const std::size_t at = dump.find(head + " ");
  float x = 0, y = 0, w = 0, h = 0;
  if (at == std::string::npos || std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
    ADD_FAILURE() << "no bounds for " << head << "\n" << dump;
  }
  return {{x, y}, {w, h}};
}

TEST(MessageMenuWindow, TheActionsHangFromThePointerAndTheStripSitsAboveTheMessage) {
  // Each case right-clicks a message where it says; the pointer's place is
  // taken from the message's row as drawn.
  struct Case {
    const char* name;
    const char* message;
    std::function<void(ChatPreview&)> setup;
    std::function<quirn::Point(quirn::Bounds)> pointer;
  };
  const auto middle = [](quirn::Bounds row) {
    return quirn::Point{row.origin.x + row.size.width / 2, row.origin.y + row.size.height / 2};
  };
  // Six pixels above the row's lower edge, still inside the message, where the actions are least
  // likely to fit below the pointer.
  const auto near_bottom = [](quirn::Bounds row) {
    return quirn::Point{row.origin.x + row.size.width / 2, row.origin.y + row.size.height - 6};
  };
  const auto none = [](ChatPreview&) {};
  // Twelve lines make a row high enough for its top and bottom to be clearly different places to
  // click. The lambdas hold this string by reference, so it has to outlive the case table.
  std::string tall;
  for (int line = 1; line <= 12; ++line) tall += "Строка " + std::to_string(line) + "\n";
  const auto tall_second = [&](ChatPreview& v) {
    v.chats[k_direct].messages[1].text = tall;
    // The row's height changes with its text, so the list has to be reset before the row is
    // measured.
    v.chats[k_direct].message_list.reset(v.chats[k_direct].messages.size() + 1);
  };
  std::string taller;
  // Sixty lines don't fit in a window 800 px high, so the row's top is out of sight and the menu
  // has no room above the message. This is the case for the last branch of the placement check.
  for (int line = 1; line <= 60; ++line) taller += "Строка " + std::to_string(line) + "\n";
  const auto taller_last = [&](ChatPreview& v) {
    v.chats[k_direct].messages[2].text = taller;
    v.chats[k_direct].message_list.reset(v.chats[k_direct].messages.size() + 1);
  };
  const Case cases[] = {
      {"a short message", "div#message-actions-2", none, middle},
      {"the peer's last message", "div#message-actions-3", none, middle},
      {"a tall message, near its top", "div#message-actions-2", tall_second,
       [](quirn::Bounds row) { return quirn::Point{row.origin.x + row.size.width / 2, row.origin.y + 20}; }},
      {"a tall message, near its bottom", "div#message-actions-2", tall_second, near_bottom},
      {"at the window's right edge", "div#message-actions-2", none,
       [](quirn::Bounds row) { return quirn::Point{row.right() - 4, row.origin.y + row.size.height / 2}; }},
      {"a chat without the strip", "div#message-actions-2", [](ChatPreview& v) { v.chats[k_direct].may_write = false; },
       middle},
      {"the last message without the strip", "div#message-actions-3",
       [](ChatPreview& v) { v.chats[k_direct].may_write = false; }, near_bottom},
      {"a last message taller than the window", "div#message-actions-3", taller_last, near_bottom},
  };
  constexpr float k_window_width = 1280;
  constexpr float k_window_height = 800;
  // The figures the expected places are worked out from: the least distance to the window's edges,
  // the strip's height, and the gap kept between strip and actions and between menu and message.
  constexpr float k_margin = 8;
  constexpr float k_strip = 38;
  constexpr float k_gap = 6;
  quirn::GoldenLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuScreen screen;
    use_product_popup_layer(screen);
    screen.update([&](ChatPreview& v, ViewContext&) {
      // Without the reveal the menu has its final size in the first dump, and the clock needn't be
      // advanced.
      v.animations_enabled = false;
      c.setup(v);
    });
    // Measured before the menu opens: the pointer's place is derived from it, and so is the room
    // above the message in the checks below.
    const quirn::Bounds row = bounds_of(screen, c.message);
    const quirn::Point at = c.pointer(row);
    screen.window->mouse_down(at, quirn::MouseButton::Right);
    screen.window->mouse_up(at, quirn::MouseButton::Right);
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    const quirn::Bounds actions = bounds_of(screen, "div#message-menu-actions");
    const bool strip_shown = dump.find("div#message-reaction-strip ") != std::string::npos;
    // With the strip the menu needs 38 + 6 = 44 px more above the actions. For example, actions
    // 150 px high opened at y 700 would end at 850, past the limit of 792; over a row starting at
    // 660 they need 660 − 6 − 44 − 150 = 460 to be at least 8, so the menu goes above.
    const float strip_room = strip_shown ? k_strip + k_gap : 0;
    // The actions start at the pointer; without room below it the whole menu
    // opens above the message, never over it; only a message with no room
    // above either lets the window's bottom lift the actions.
    if (at.y + actions.size.height <= k_window_height - k_margin) {
      // Where there is room below, the actions start exactly at the pointer and the strip has no
      // say in it.
      EXPECT_FLOAT_EQ(actions.origin.y, at.y);
    } else if (row.origin.y - k_gap - strip_room - actions.size.height >= k_margin) {
      // Only the limit is checked here, that the actions end at least one gap above the message.
      // The exact place is held by the golden file.
      EXPECT_LE(actions.bottom() + k_gap, row.origin.y);
    } else {
      // The last resort: the actions end 8 px above the window's bottom, at 792, and may cover the
      // message.
      EXPECT_FLOAT_EQ(actions.bottom(), k_window_height - k_margin);
    }
    // The left edge follows the pointer until the right edge would pass 1280 − 8 = 1272. Actions
    // 200 px wide opened at x 1270 would start at 1072.
    EXPECT_FLOAT_EQ(actions.origin.x, std::min(at.x, k_window_width - k_margin - actions.size.width));
    EXPECT_GE(actions.origin.y, k_margin);
    // A reaction counts as writing: the strip shows exactly when the user may write in the chat.
    EXPECT_EQ(strip_shown, screen.read().chats[k_direct].may_write);
    if (strip_shown) {
      const quirn::Bounds strip = bounds_of(screen, "div#message-reaction-strip");
      // Above the message it reacts to where the window shows its top, and
      // above the actions.
      if (row.origin.y >= k_margin + strip_room) {
        // Asked only when the message's top lies at 8 + 44 = 52 or lower. A message reaching
        // further up, or beyond the window, leaves the strip no room above itself.
        EXPECT_LE(strip.bottom(), row.origin.y);
      }
      EXPECT_LE(strip.bottom() + 6, actions.origin.y);
      EXPECT_GE(strip.origin.y, k_margin);
      EXPECT_FLOAT_EQ(strip.origin.x, actions.origin.x);
    }
    // The pointer goes into the log with the menu, so a golden difference shows whether the
    // message moved or the menu did.
    log.add(c.name, "pointer " + std::to_string(static_cast<int>(at.x)) + "," + std::to_string(static_cast<int>(at.y)) +
                        "\n" + testing::dump_subtree(dump, "div#message-context-menu "));
  }
  quirn::TestWindow::expect_golden("message_menu_placement", log.text());
}

TEST(MessageMenuWindow, ClicksOnTheRowsOfAMenuOpenedByRightClickReachTheRows) {
  struct Case {
    const char* name;
    bool animations;
    const char* row;
    std::function<bool(const ChatPreview&)> done;
  };
  const Case cases[] = {
      {"reply, revealed", true, "div#Ответить",
       [](const ChatPreview& v) {
         // A chat may have no composer state until a reply is started, so it is looked up with
         // find; at() would throw instead of giving a plain failure.
         const auto found = v.message_tools->composer_states.find(k_direct);
         return found != v.message_tools->composer_states.end() && found->second.reply_target.has_value();
       }},
      {"all reactions, revealed", true, "div#reactions-more",
       [](const ChatPreview& v) {
         const auto& popup = v.message_tools->chat_popup;
         // Bit 0 of key_a is set on a panel opened to react to a message. Checking the kind alone
         // would also accept a panel opened for another use.
         return popup && popup->kind == ChatPopupKind::EmojiPanel && (popup->key_a & 1) != 0;
       }},
      {"all reactions, no animations", false, "div#reactions-more",
       [](const ChatPreview& v) {
         const auto& popup = v.message_tools->chat_popup;
         return popup && popup->kind == ChatPopupKind::EmojiPanel && (popup->key_a & 1) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuScreen screen;
    use_product_popup_layer(screen);
    screen.update([&](ChatPreview& v, ViewContext&) { v.animations_enabled = c.animations; });
    const quirn::Point at = screen.centre_of("div#message-actions-3");
    screen.window->mouse_down(at, quirn::MouseButton::Right);
    screen.window->mouse_up(at, quirn::MouseButton::Right);
    // Past the reveal: the menu is whole and every row takes its clicks.
    screen.platform->advance_clock(milliseconds(200));
    screen.window->run_until_idle();
    ASSERT_NE(screen.window->dump().find("div#message-context-menu "), std::string::npos) << screen.window->dump();
    screen.click(c.row);
    EXPECT_TRUE(c.done(screen.read())) << screen.window->dump();
  }
}

TEST(MessageMenuWindow, TypingRightAfterAllReactionsOpensReachesItsSearchField) {
  MenuScreen screen;
  use_product_popup_layer(screen);
  // What "Все реакции" asks for: the picker for message 3 at the menu's anchor.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // For the emoji panel key_a is 1, the reaction bit, and key_b is the message's position; the
    // message menu keeps the position in key_a instead. Opening goes through open_chat_popover and
    // not through a bare write to chat_popup, since the test is about where the focus goes on
    // opening.
    message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::EmojiPanel, k_direct, 1, 3, false, {600, 300}},
                                            cx);
  });
  ASSERT_NE(screen.window->dump().find("div#emoji-search "), std::string::npos) << screen.window->dump();
  // A screen reader hears what the picker is for.
  const std::string tree = screen.window->dump_accessibility();
  EXPECT_NE(tree.find("dialog #"), std::string::npos) << tree;
  EXPECT_NE(tree.find("name=\"Реакции на сообщение\""), std::string::npos) << tree;
  // The general name of the chat's popups must give way to the picker's own, or a screen reader
  // would announce the wrong purpose.
  EXPECT_EQ(tree.find("name=\"Действия в переписке\""), std::string::npos) << tree;
  // Nothing is clicked first: the text arrives only if opening the picker has already put the
  // focus into its search field.
  screen.window->type_text("огонь");
  screen.window->run_until_idle();
  EXPECT_EQ(screen.app->read(screen.read().message_tools->emoji_search_input).text(), "огонь");
}

TEST(MessageMenuWindow, TheRevealWrapsOnlyWhileAnimationsAreAllowed) {
  using Revealed = quirn::AnimationElement<AnchoredReveal>;
  MenuScreen screen;
  // Tells by the element's type whether it was wrapped for the reveal, without drawing it.
  // `suppress` is the caller's own wish to skip the animation, apart from the user's setting.
  const auto wrapped = [&](bool suppress) {
    const quirn::AnyElement element = with_appear_animation(screen.read(), *screen.app, "message-menu-reveal",
                                                            quirn::div(), {10, 10}, suppress);
    return dynamic_cast<Revealed*>(element.get()) != nullptr;
  };
  // Preferences not loaded and no system setting to follow: revealed.
  EXPECT_TRUE(wrapped(false));
  EXPECT_FALSE(wrapped(true));
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  // Switching animations off is enough by itself; the caller doesn't have to suppress the reveal
  // as well.
  EXPECT_FALSE(wrapped(false));
}

TEST(MessageMenuWindow, TheQuickReactionEntryShowsItsHintAndCloses) {
  MenuScreen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::open_chat_popover(
        v, ChatPopup{ChatPopupKind::ReactionDetails, k_direct, 3, 0, false, {300, 300}}, cx);
    // The menu item is tested on its own, so a slot not otherwise needed here draws it at a known
    // place. It gets a weak handle to the view, through which its click sets the hint.
    v.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
        [](ChatPreview&, const OverlayFrame&, quirn::ElementContext&, ViewContext& vcx) -> std::optional<quirn::AnyElement> {
      return quirn::div().absolute().left(300).top(300).child(
          quick_reaction_menu_item(vcx.weak_entity(), "🔥", k_direct));
    };
  });
  screen.click("div#Назначить быстрой реакцией");
  const ChatPreview& view = screen.read();
  EXPECT_EQ(view.message_tools->composer_states.at(k_direct).hint, "Быстрая реакция сохранена");
  // The local example stores nothing: the strip still starts with the defaults.
  EXPECT_TRUE(chat_rules::recent_reactions(view).empty());
}

TEST(DeleteConfirmationWindow, PressesOnTheDimAreaCloseOnTheCardTheyDoNot) {
  MenuScreen screen;
  // Takes the user's path: the message menu on the own message, then "Удалить", which closes the
  // menu as the card opens. The ASSERT leaves only this lambda, not the test that calls it.
  const auto open_card = [&] {
    screen.update([](ChatPreview& v, ViewContext& cx) {
      message_tools::menus::open_chat_popover(
          v, ChatPopup{ChatPopupKind::MessageMenu, k_direct, 2, 0, false, {400, 300}}, cx);
    });
    screen.click("div#Удалить");
    ASSERT_TRUE(screen.read().message_tools->menus->delete_confirmation.open());
    EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  };
  open_card();
  // The local example may delete for everyone: the box shows, checked.
  const std::string card = testing::dump_subtree(screen.window->dump(), "div#delete-message-confirm-card ");
  EXPECT_NE(card.find("Также удалить у собеседника: " + screen.read().chats[k_direct].title), std::string::npos) << card;
  screen.click("div#delete-for-everyone-checkbox");
  // The box starts checked because deleting for everyone is available; one click clears it without
  // closing the card.
  EXPECT_EQ(screen.read().message_tools->menus->delete_confirmation.checked, 0);
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    screen.press(screen.centre_of("div#delete-message-confirm-card"), button);
    EXPECT_TRUE(screen.read().message_tools->menus->delete_confirmation.open());
  }
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    SCOPED_TRACE(button == quirn::MouseButton::Left ? "left" : "right");
    // The first round uses the card left open by the presses above. Its press closes that card, so
    // the second round has to open another.
    if (!screen.read().message_tools->menus->delete_confirmation.open()) open_card();
    // Only the button going down: the card is gone before any release.
    screen.press({5, 795}, button);
    EXPECT_FALSE(screen.read().message_tools->menus->delete_confirmation.open());
    // The release arrives when the card is already gone and so falls on whatever lies behind it.
    // The count after it shows that neither the press nor the release deleted a message.
    screen.window->mouse_up({5, 795}, button);
    EXPECT_EQ(screen.read().chats[k_direct].messages.size(), 3U);
  }
}

TEST(DeleteConfirmationWindow, ConfirmingTwiceDeletesOnceAndAReloadNeverDeletesAnotherMessage) {
  MenuScreen screen;
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::menus::open_delete_confirmation(v, k_direct, 2, cx); });
  screen.click("div#confirm-delete-message");
  // The first confirmation closed the card, so the second finds nothing to confirm and must leave
  // the other two messages alone.
  screen.update([](ChatPreview& v, ViewContext& cx) { message_tools::menus::confirm_delete_message(v, cx); });
  const ChatPreview& view = screen.read();
  EXPECT_FALSE(view.message_tools->menus->delete_confirmation.open());
  // The row slides out (or, with animations off, is gone at once); the others stay.
  const bool leaving = view.message_tools->message_marks.contains(MessageRef{k_direct, 2});
  const bool gone = std::ranges::none_of(view.chats[k_direct].messages, [](const ChatMessage& m) { return m.id == 2; });
  EXPECT_TRUE(leaving || gone);
  EXPECT_EQ(std::ranges::count_if(view.chats[k_direct].messages, [](const ChatMessage& m) { return m.id != 2; }), 2);

  // The card on message 3; meanwhile the rows are reloaded and position 3
  // now holds another message: confirming only closes the card.
  MenuScreen reloaded;
  reloaded.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::menus::open_delete_confirmation(v, k_direct, 3, cx); });
  // Index 2 is position 3. The card remembered id_of(3) when it opened; with id_of(33) in that
  // place the position still matches but the id doesn't, and only the id shows that this is
  // another message.
  reloaded.update([](ChatPreview& v, ViewContext&) { v.chats[k_direct].messages[2].server_id = id_of(33); });
  reloaded.click("div#confirm-delete-message");
  EXPECT_FALSE(reloaded.read().message_tools->menus->delete_confirmation.open());
  EXPECT_EQ(reloaded.read().chats[k_direct].messages.size(), 3U);
  EXPECT_FALSE(reloaded.read().message_tools->message_marks.contains(MessageRef{k_direct, 3}));
}

TEST(DeleteConfirmationGoldens, TheCardByRight) {
  struct Case {
    const char* name;
    std::size_t chat;
    std::uint8_t available;
  };
  const Case cases[] = {{"direct chat, for everyone", k_direct, 1},
                        {"room, for everyone", k_room, 1},
                        {"without the right", k_direct, 0},
                        {"favourites", k_favourites, 0}};
  quirn::GoldenLog log;
  quirn::GoldenLog accessibility;
  for (const Case& c : cases) {
    MenuScreen screen(c.chat);
    screen.update([&](ChatPreview& v, ViewContext&) {
      // The fields are the chat, the position, the server id, whether deleting for everyone is
      // available, and whether its box is checked. Writing the card directly lets a case choose
      // the right itself instead of having it worked out from roles.
      v.message_tools->menus->delete_confirmation = DeleteConfirmation{c.chat, 2, id_of(2), c.available, c.available};
    });
    // The card in place, its entrance over.
    screen.platform->advance_clock(std::chrono::milliseconds(150));
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    // The backdrop's subtree, so the golden holds the dimmed area and the card's place in it as
    // well as the card.
    const std::string card = testing::dump_subtree(dump, "div#delete-message-confirm-backdrop ");
    ASSERT_FALSE(card.empty()) << dump;
    log.add(c.name, card);
    const std::string tree = screen.window->dump_accessibility();
    accessibility.add(c.name, testing::dump_subtree(tree, "dialog #"));
  }
  quirn::TestWindow::expect_golden("delete_message_card", log.text());
  quirn::TestWindow::expect_golden("delete_message_card_a11y", accessibility.text());
}

TEST(PinDialogGoldens, OneAndTwoScopesAndUnpinning) {
  struct Case {
    const char* name;
    actions::ReadingState state;
    bool pin;
    std::uint8_t selected;
  };
  // A single row on offer is marked whatever the selection says: the first case selects 1 and the
  // second 0, yet both show their only row marked. With two rows the selection decides.
  const Case cases[] = {
      {"pin, no shared pins: one row, marked", pin_state(false, {}), true, 1},
      {"pin, pinned for me: only for everyone, marked", pin_state(true, {{id_of(2), false}}), true, 0},
      {"unpin both scopes: the selected one marked", pin_state(true, {{id_of(2), false}, {id_of(2), true}}), false,
       1},
  };
  quirn::GoldenLog log;
  quirn::GoldenLog accessibility;
  for (const Case& c : cases) {
    MenuScreen screen;
    screen.update([&](ChatPreview& v, ViewContext&) {
      v.reading[k_direct].state = c.state;
      // For the pin dialog key_a is the message's position, and key_b packs two values: bit 0 is
      // set for pinning and clear for unpinning, and the selected choice starts at bit 8. Pinning
      // with choice 1 gives 1 + 256 = 257.
      v.message_tools->chat_popup = ChatPopup{ChatPopupKind::PinConfirm, k_direct, 2,
                                              (c.pin ? 1U : 0U) | (static_cast<std::uint64_t>(c.selected) << 8U),
                                              false, {300, 300}};
      // The pin layer shows online only; the test draws the dialog in a layer of its own.
      v.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
          [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
            // The popup is read without a check because it is set in this same update and nothing
            // in the test closes it. A test that closes the dialog has to check first, as the
            // backdrop test below does.
            return message_tools::menus::render_pin_dialog(self, *self.message_tools->chat_popup, frame.viewport.height,
                                                           ecx, cx);
          };
    });
    screen.platform->advance_clock(std::chrono::milliseconds(150));
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    const std::string dialog = testing::dump_subtree(dump, "div#message-pin-backdrop ");
    ASSERT_FALSE(dialog.empty()) << dump;
    log.add(c.name, dialog);
    accessibility.add(c.name, testing::dump_subtree(screen.window->dump_accessibility(), "dialog #"));
  }
  quirn::TestWindow::expect_golden("message_pin_dialog", log.text());
  quirn::TestWindow::expect_golden("message_pin_dialog_a11y", accessibility.text());
}

// The delete card and the pin dialog come in as the other dialogs do: from
// 8 px lower at 20 % opacity, in place after 150 ms; with animations off at
// once.
TEST(MessageDialogsWindow, TheDeleteCardAndThePinDialogComeInFromBelow) {
  struct Case {
    const char* card;
    bool pin;
  };
  for (const Case c : {Case{"div#delete-message-confirm-card ", false}, Case{"div#message-pin-dialog ", true}}) {
    for (const bool animations : {true, false}) {
      SCOPED_TRACE(std::string(c.card) + (animations ? "animated" : "animations off"));
      MenuScreen screen;
      screen.update([&](ChatPreview& v, ViewContext& cx) {
        // Set before the dialog opens, in the same update, so its very first frame already follows
        // the setting.
        v.animations_enabled = animations;
        if (!c.pin) {
          message_tools::menus::open_delete_confirmation(v, k_direct, 2, cx);
          return;
        }
        v.reading[k_direct].state = pin_state(false, {});
        v.message_tools->chat_popup = ChatPopup{ChatPopupKind::PinConfirm, k_direct, 2, 1U | (1U << 8U), false, {300, 300}};
        v.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
            [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& vcx) {
              return message_tools::menus::render_pin_dialog(self, *self.message_tools->chat_popup,
                                                             frame.viewport.height, ecx, vcx);
            };
      });
      // The first line of the card's subtree, which describes the card itself; its children's
      // lines could carry an opacity or a place of their own.
      const auto card_line = [&] {
        const std::string card = testing::dump_subtree(screen.window->dump(), c.card);
        return card.substr(0, card.find('\n'));
      };
      // Reads the y from "x,y WxH": the text after the first comma, where stoi stops at the first
      // character that is not a digit. From "440,308 400x200" it takes 308.
      const auto top_of = [](const std::string& line) { return std::stoi(line.substr(line.find(',') + 1)); };
      // Taken before the clock moves, so an animated card is caught at the very start of its
      // entrance.
      const std::string entering = card_line();
      ASSERT_FALSE(entering.empty()) << screen.window->dump();
      // Comparing with `animations` checks both ways: the faint first frame must be there when
      // animated and must be absent when not.
      EXPECT_EQ(entering.find(" opacity=0.2") != std::string::npos, animations) << entering;
      screen.platform->advance_clock(std::chrono::milliseconds(150));
      screen.window->run_until_idle();
      const std::string settled = card_line();
      EXPECT_EQ(settled.find("opacity"), std::string::npos) << settled;
      // y grows downwards, so a card that starts lower has the larger top, and the difference is
      // +8. With animations off the two dumps must agree.
      EXPECT_EQ(top_of(entering) - top_of(settled), animations ? 8 : 0) << entering << "\n" << settled;
    }
  }
}

TEST(PinDialogWindow, OnlyALeftPressOnTheBackdropClosesAndARowMovesTheMark) {
  MenuScreen screen;
  screen.update([](ChatPreview& v, ViewContext&) {
    v.reading[k_direct].state = pin_state(true, {});
    // A key_b of 1 means pinning with choice 0 selected, so the click on the other row has a mark
    // to move.
    v.message_tools->chat_popup = ChatPopup{ChatPopupKind::PinConfirm, k_direct, 2, 1, false, {300, 300}};
    v.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
        [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
           ViewContext& cx) -> std::optional<quirn::AnyElement> {
      // The last press closes the popup and this layer is drawn once more after it, with no popup
      // left to read.
      if (!self.message_tools->chat_popup) return std::nullopt;
      return message_tools::menus::render_pin_dialog(self, *self.message_tools->chat_popup, frame.viewport.height, ecx,
                                                     cx);
    };
  });
  screen.click("div#Для всех");
  ASSERT_TRUE(screen.read().message_tools->chat_popup.has_value());
  // Bit 0 still says that this is a pin, and the choice from bit 8 is now 1. Choosing a row
  // changes the mark only and confirms nothing.
  EXPECT_EQ(screen.read().message_tools->chat_popup->key_b, 1U | (1U << 8U));
  screen.press(screen.centre_of("div#message-pin-dialog"), quirn::MouseButton::Left);
  // The delete card closes on a right press too, but the pin dialog must not; a left press at the
  // same point then does close it.
  screen.press({5, 795}, quirn::MouseButton::Right);
  EXPECT_TRUE(screen.read().message_tools->chat_popup.has_value());
  screen.press({5, 795}, quirn::MouseButton::Left);
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
}

TEST(MessageMenuWindow, EscapeClosesThePinPopupAndTheDeleteCardFromTheirFocus) {
  struct Case {
    const char* name;
    const char* element;
    std::function<void(ChatPreview&, ViewContext&)> open;
    std::function<bool(const ChatPreview&)> open_now;
  };
  const auto popup_open = [](const ChatPreview& v) { return v.message_tools->chat_popup.has_value(); };
  const std::vector<Case> cases = {
      {"pin popup", "div#message-pin-dialog ",
       [](ChatPreview& v, ViewContext& cx) {
         v.reading[k_direct].state = pin_state(true, {});
         // Opening through open_chat_popover gives the popup its focus, which this test depends
         // on; the golden tests above write chat_popup directly because they only look at the
         // drawing.
         message_tools::menus::open_chat_popover(
             v, ChatPopup{ChatPopupKind::PinConfirm, k_direct, 2, 1, false, {300, 300}}, cx);
       },
       popup_open},
      {"delete card", "div#delete-message-confirm-card ",
       [](ChatPreview& v, ViewContext& cx) { message_tools::menus::open_delete_confirmation(v, k_direct, 2, cx); },
       [](const ChatPreview& v) { return v.message_tools->menus->delete_confirmation.open(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuScreen screen;
    screen.window->run_until_idle();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The pin popup's layer shows offline too here.
      v.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
          [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
             ViewContext& vcx) -> std::optional<quirn::AnyElement> {
        // Also what keeps this layer empty in the delete card's case, where no chat popup is open.
        if (!self.message_tools->chat_popup) return std::nullopt;
        return message_tools::menus::render_pin_dialog(self, *self.message_tools->chat_popup, frame.viewport.height,
                                                       ecx, vcx);
      };
      c.open(v, cx);
    });
    screen.window->run_until_idle();
    ASSERT_NE(screen.window->dump().find(c.element), std::string::npos) << screen.window->dump();
    // The popup's one focus slot holds the focus, so Escape starts there.
    ASSERT_TRUE(screen.read().popup_focus.has_value());
    // Asks whether the focus is on the slot or inside it, so a focused button within the popup
    // counts too.
    EXPECT_TRUE(screen.window->cx().contains_focused(*screen.read().popup_focus));
    screen.window->keystroke("escape");
    screen.window->run_until_idle();
    EXPECT_FALSE(c.open_now(screen.read()));
    EXPECT_EQ(screen.window->dump().find(c.element), std::string::npos);
    // Closing has to release the focus as well; left on a popup that is no longer drawn, it would
    // keep the next keys from reaching the chat.
    EXPECT_FALSE(screen.window->cx().contains_focused(*screen.read().popup_focus));
  }
}

// --- Against the service ---

/// The service with one conversation of six messages: odd positions the
/// peer's, even ones the own account's.
struct Service : testing::DirectService {
  Service() {
    conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 6);
    // The details request is left without an answer, so what a test sees comes from the history
    // page and from its own actions. The path contains the conversation's id, so the conversation
    // has to be created first.
    server->route("POST", "/api/v1/social/dm/" + conversation + "/message-details", {.stall = true});
  }
  std::string conversation;
};

/// Chat 0 the conversation, opened with its six messages; chat 1 a room chat
/// of community 0. The server announced batch details and reading state.
struct Client : testing::DirectClient {
  // The capabilities are entered under the account's key before the history is asked for, so the
  // loading already runs with them. The constructor returns only once the page has arrived, so a
  // test can use positions 1 to 6 at once.
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(key);
      v.message_tools->capability_sets.reading_state.insert(key);
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
    EXPECT_EQ(read().chats[0].messages.size(), 6U);
  }
  // Turns a position into the id the service gave the message, since pins name messages by id. An
  // unknown position is reported and gives a null id.
  protocol::Uuid server_id(std::uint64_t position) const {
    for (const ChatMessage& m : read().chats[0].messages) {
      if (m.id == position) return m.server_id;
    }
    ADD_FAILURE() << "no message at " << position;
    return {};
  }
};

TEST(DeleteConfirmationOnline, TheRightsMatrix) {
  Service service;
  Client client(service);
  const protocol::Uuid author = protocol::Uuid::parse(testing::peer_id(5)).value();
  struct Case {
    const char* name;
    std::optional<std::uint8_t> own_role;
    std::optional<std::uint8_t> author_role;  // none: the author is not a member
    bool author_id;
    bool members;
    bool permitted;
  };
  // The rank rule tested above, now with the roles looked up in the community. An author who can't
  // be found counts as unknown: a moderator may not delete another moderator's message, but may
  // when the message has no author id or the member list is empty.
  const Case cases[] = {
      {"owner on an admin", 0, 1, true, true, true},
      {"owner on an owner", 0, 0, true, true, false},
      {"admin on a moderator", 1, 2, true, true, true},
      {"admin on an admin", 1, 1, true, true, false},
      {"moderator on a member", 2, 3, true, true, true},
      {"moderator on a moderator", 2, 2, true, true, false},
      {"member on a member", 3, 3, true, true, false},
      {"admin on an unknown author", 1, std::nullopt, true, true, true},
      {"moderator, no author id", 2, 2, false, true, true},
      {"moderator, empty member list", 2, std::nullopt, true, false, true},
      {"own role unknown", std::nullopt, 3, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.update([&](ChatPreview& v, ViewContext&) {
      CommunityEntry community;
      community.server_key = client_core::session::AccountKey{};
      // An own role that is not given falls back to 3, a plain member, so in that case nothing may
      // be deleted for everyone.
      community.own_role = static_cast<GuildRole>(c.own_role.value_or(3));
      if (c.members) community.members.push_back(MemberEntry{"self", "Я", true, static_cast<GuildRole>(c.own_role.value_or(3)), {}});
      // The author is listed only if the case has both a member list and a role for them;
      // otherwise the lookup by author id comes up empty.
      if (c.members && c.author_role) {
        community.members.push_back(MemberEntry{"a", "Автор", false, static_cast<GuildRole>(*c.author_role), author});
      }
      // One client serves the whole table, so the community is replaced for each case. The room
      // chat belongs to community 0, which is the one pushed next.
      v.communities.clear();
      v.communities.push_back(std::move(community));
      ChatMessage message;
      message.id = 1;
      message.author_id = c.author_id ? author : protocol::Uuid{};
      EXPECT_EQ(message_tools::menus::delete_for_everyone_permitted(v, 1, message), c.permitted);
    });
  }
  client.update([&](ChatPreview& v, ViewContext&) {
    ChatMessage own;
    own.outgoing = true;
    ChatMessage peers;
    peers.author_id = author;
    // The own message anywhere but the favourites; another's in a direct chat never.
    EXPECT_TRUE(message_tools::menus::delete_for_everyone_permitted(v, 0, own));
    EXPECT_FALSE(message_tools::menus::delete_for_everyone_permitted(v, 0, peers));
    // In the favourites there is no one else to delete for, so even one's own message is refused.
    // The flag is set back because the chat is shared with the rest of the test.
    v.chats[0].favourites = true;
    EXPECT_FALSE(message_tools::menus::delete_for_everyone_permitted(v, 0, own));
    v.chats[0].favourites = false;
  });
}

TEST(DeleteConfirmationOnline, ConfirmingTwiceSendsOneDeleteAndARoomDeletionForMeIsHidden) {
  Service service;
  Client client(service);
  const std::uint64_t from = client.read().online->results_handled;
  client.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::open_delete_confirmation(v, 0, 3, cx);
    // Another's message in a direct chat: for the user alone.
    EXPECT_EQ(v.message_tools->menus->delete_confirmation.available, 0);
    // Both confirmations run within one update, before an answer can be handled, so it is the
    // closed card that stops the second one and not the finished deletion.
    message_tools::menus::confirm_delete_message(v, cx);
    message_tools::menus::confirm_delete_message(v, cx);
  });
  client.wait_for(
      [&](const ChatPreview& v) {
        // Two conditions, because a handled result could belong to something else: the deletion is
        // over only when no message action is pending either.
        return v.online->results_handled > from && v.message_tools->server->pending_message_actions.empty();
      },
      "the deletion");
  EXPECT_EQ(service.requests("DELETE", "/messages/"), 1U);
  EXPECT_EQ(service.requests("DELETE", "only_for_me=true"), 1U);
  // The direct chat's deletion went to the server, so it must not also be kept in the list of
  // messages hidden on this side.
  EXPECT_TRUE(client.read().message_tools->menus->hidden_room_messages.empty());

  client.update([](ChatPreview& v, ViewContext& cx) {
    ChatMessage row;
    row.id = 7;
    row.server_id = id_of(7);
    v.chats[1].messages = {row};
    // Deleting for everyone is available (1) but its box is cleared (0), so the message goes for
    // the user alone. In a room that is done by hiding the message here, which the last check
    // looks for.
    v.message_tools->menus->delete_confirmation = DeleteConfirmation{1, 7, id_of(7), 1, 0};
    message_tools::menus::confirm_delete_message(v, cx);
  });
  EXPECT_TRUE(client.read().message_tools->menus->hidden_room_messages.contains(MessageRef{1, 7}));
}

TEST(MessageMenuOnline, TheUnreadRowAndThePinRequest) {
  Service service;
  Client client(service);
  const std::string pins = "/api/v1/social/dm/" + service.conversation + "/message-pins";
  // A successful but empty answer is enough here, as the test counts requests and doesn't read
  // back a new reading state.
  service.server->route("PUT", pins, {.chunks = {"{}"}});
  client.update([](ChatPreview& v, ViewContext&) {
    auto state = pin_state(true, {});
    state.marked = protocol::Position::create(3).value();
    v.reading[0].state = state;
  });
  // Works out the rows anew from the client's present state, so the same question can be asked
  // again after an update.
  const auto has_row = [&](std::uint64_t position, std::string_view label) {
    const std::vector<std::string> rows =
        labels(message_tools::menus::message_menu_rows(client.read(), 0, position, {}).value());
    return std::ranges::find(rows, label) != rows.end();
  };
  // "Снять отметку" only on the message that carries the mark.
  EXPECT_TRUE(has_row(3, "Снять отметку"));
  EXPECT_FALSE(has_row(3, "Пометить непрочитанным"));
  EXPECT_TRUE(has_row(1, "Пометить непрочитанным"));
  // One's own message was never unread: no mark is offered on it.
  client.update([](ChatPreview& v, ViewContext&) {
    // Turns the roles round: message 1 becomes the own one and the others the peer's, so the row
    // offered on it a moment ago must disappear.
    for (ChatMessage& row : v.chats[0].messages) row.outgoing = row.id == 1;
  });
  EXPECT_FALSE(has_row(1, "Пометить непрочитанным"));

  // A choice no longer offered (pinned for me meanwhile) closes the dialog and sends nothing.
  const protocol::Uuid message = client.server_id(1);
  client.update([&](ChatPreview& v, ViewContext& cx) {
    // Only the pins are replaced; the right to share and the unread mark stay as set above.
    v.reading[0].state->pins = pin_state(true, {{message, false}}).pins;
    v.message_tools->chat_popup = ChatPopup{ChatPopupKind::PinConfirm, 0, 1, 1, false, {}};
    // The option was made while the message was not yet pinned in scope 0. The state now holds
    // that pin, so the option is no longer among those offered, and it has to be checked against
    // the present state instead of being sent as given.
    message_tools::menus::confirm_pin_choice(v, 0, PinOption{message, 0, true}, true, cx);
    EXPECT_FALSE(v.message_tools->chat_popup.has_value());
  });
  // A request sent by mistake would go out now, before it is counted; without this the zero below
  // would prove nothing.
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.requests("PUT", "/message-pins"), 0U);

  // "Для всех" is still offered: one pin request.
  const std::uint64_t from = client.read().online->results_handled;
  // Scope 1 is free because only the user's own pin exists and sharing is allowed. The dialog is
  // already closed, so confirming goes by the option it is given and the reading state.
  client.update([&](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::confirm_pin_choice(v, 0, PinOption{message, 1, true}, true, cx);
  });
  client.wait_results(from, 1, "the pin answer");
  EXPECT_EQ(service.requests("PUT", "/message-pins"), 1U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_menu_test
