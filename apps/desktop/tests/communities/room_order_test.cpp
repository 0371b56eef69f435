// The room list's order and drag: the top level and category orders, the
// drop rules and target directions as tables, the merged order of chats and
// communities, and the local example's drags from press to drop in a
// headless window.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/communities/conversation_header.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"
#include "veska/desktop/chat_preview/communities/room_texts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::room_order_test {
namespace {

using namespace std::chrono_literals;
using communities::ConversationOrderKey;
using communities::RoomDropTarget;
using communities::RoomListEntry;
using Kind = RoomListEntry::Kind;

// Builds one community member for the tables below. The display name doubles as the account, so
// two members made with different names also have different accounts.
MemberEntry member(std::string name, GuildRole role, std::string user_name = "", bool self = false) {
  MemberEntry out;
  // The account takes its copy first, because the next line moves name away and would leave
  // nothing dependable to copy.
  out.account = name;
  out.display_name = std::move(name);
  out.is_self = self;
  out.role = role;
  out.user_name = std::move(user_name);
  return out;
}

// The category is an index into the community's category list, and nullopt puts the room at the
// top level. The chat index keeps its default, so these rooms suit order checks but not lookups of
// a chat's title.
RoomEntry room(std::optional<std::size_t> category, std::int32_t position, RoomServer server = RoomServer::Text) {
  RoomEntry out;
  out.category = category;
  out.position = position;
  out.server = server;
  return out;
}

/// A server community: rooms 0 (pos 1), 1 (pos 0), 2 in category 0, 3 in
/// category 0 at the same position, 4 in category 1; categories "А" (pos 1),
/// "" (unnamed) and "В" without a position entry (sorts by its index 2).
CommunityEntry sample() {
  CommunityEntry c;
  // An engaged server key makes this a community of the service, and a room there is listed
  // whatever its view rule, so sample() can leave the permissions unset and still have all five
  // rooms take part in the orders.
  c.server_key = client_core::session::AccountKey{};
  c.own_role = GuildRole::Owner;
  c.categories = {"А", "", "В"};
  c.category_ids.resize(3);
  // Two positions for three categories, on purpose: "А" sorts at 1, the unnamed one has 5, and "В"
  // has no entry and falls back to its own index, 2.
  c.category_positions = {1, 5};
  // Rooms 0 and 1 are stored against their positions, and rooms 2 and 3 share position 3. Room 4's
  // category argument is the index 2, which is "В", not a position.
  c.rooms = {room(std::nullopt, 1), room(std::nullopt, 0), room(0, 3), room(0, 3), room(2, 0)};
  return c;
}

// The expected top level follows from sample(): room 1 at 0, then room 0 and category 0 both at 1
// with the room first, then category 2 at its fallback 2. Category 1 is missing although it has
// position 5, because a category without a name gets no entry.
TEST(RoomOrder, TopLevelAndCategoryOrders) {
  const CommunityEntry c = sample();
  // Equal positions: room 0 before category 0; category 2 sorts at its index.
  EXPECT_EQ(communities::community_room_order(c),
            (std::vector<RoomListEntry>{{Kind::Room, 1}, {Kind::Room, 0}, {Kind::Category, 0}, {Kind::Category, 2}}));
  // Both rooms stand at position 3, so their index in the room list decides: 2 before 3.
  EXPECT_EQ(communities::category_room_order(c, 0), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(communities::category_room_order(c, 2), (std::vector<std::size_t>{4}));
  // All categories at once give the same orders; a room naming a category that is gone is in none.
  CommunityEntry stray = c;
  // There are three categories, so index 7 points past the end. Such a room has to be passed over,
  // not used to index the result.
  stray.rooms.push_back(room(7, 0));
  // The unnamed category keeps an empty list in the middle. The outer index therefore stays the
  // category index, and room 4 is still found under 2.
  EXPECT_EQ(communities::category_room_orders(stray), (std::vector<std::vector<std::size_t>>{{2, 3}, {}, {4}}));
}

// Checks which rooms reach the list at all. A room of the service is listed even for a plain
// member of a private room. For a local room the view value of the viewer's role decides: with 2
// in a private room the owner and admin see it while the moderator and member do not, with 0 in an
// open room even the owner does not, and with 1 a member does.
TEST(RoomOrder, VisibilityOfLocalAndServerRooms) {
  struct Case {
    RoomServer server;
    bool is_private;
    std::uint8_t view_rule;
    GuildRole role;
    bool listed;
  };
  const Case cases[] = {
      {RoomServer::Text, true, 0, GuildRole::Member, true},      // the service's rooms whatever their rules
      {RoomServer::Local, true, 2, GuildRole::Owner, true},      {RoomServer::Local, true, 2, GuildRole::Admin, true},
      {RoomServer::Local, true, 2, GuildRole::Moderator, false}, {RoomServer::Local, true, 2, GuildRole::Member, false},
      {RoomServer::Local, false, 0, GuildRole::Owner, false},    {RoomServer::Local, true, 1, GuildRole::Member, true},
  };
  for (const Case& t : cases) {
    CommunityEntry c;
    c.members = {member("Вы", t.role, "", true)};
    // The comma operator keeps both assignments under the one if. A local community gets neither,
    // so there the viewer's role can come only from the member marked as self.
    if (t.server != RoomServer::Local) c.server_key = client_core::session::AccountKey{}, c.own_role = t.role;
    RoomEntry r = room(std::nullopt, 0, t.server);
    r.is_private = t.is_private;
    // The permissions are indexed by role. Just the tested role's entry is set, so a lookup under
    // a different role would read the default and could fail the case.
    r.permissions[static_cast<std::size_t>(t.role)].view = t.view_rule;
    c.rooms = {r};
    // The community holds one room and no category, so the length of the top-level order is itself
    // the answer: 1 when listed, 0 when hidden.
    EXPECT_EQ(communities::community_room_order(c).size(), t.listed ? 1u : 0u)
        << int(t.server) << " " << int(t.role) << " " << int(t.view_rule);
  }
}

// A slot is a gap between entries, counted before the dragged item is taken out. In the order room
// 1, room 0, category 0, category 2, room 0 stands at 1, so slots 1 and 2 both leave it where it
// is, while 0 and 3 move it. Category 0 stands at 2, which makes 2 and 3 its idle slots. A room
// that does not exist and a category dropped into a category also count as no change.
TEST(RoomOrder, DropsThatChangeNothing) {
  const CommunityEntry c = sample();
  struct Case {
    RoomDragKind kind;
    std::size_t item;
    RoomDropTarget target;
    bool noop;
  };
  const Case cases[] = {
      {RoomDragKind::Room, 0, {std::nullopt, 1}, true},   // its own slot
      {RoomDragKind::Room, 0, {std::nullopt, 2}, true},   // the slot after it
      {RoomDragKind::Room, 0, {std::nullopt, 0}, false},  {RoomDragKind::Room, 0, {std::nullopt, 3}, false},
      {RoomDragKind::Room, 2, {std::nullopt, 2}, false},  // leaving a category never is
      {RoomDragKind::Room, 3, {0, 1}, true},              {RoomDragKind::Room, 3, {0, 0}, false},
      {RoomDragKind::Room, 0, {0, 0}, false},             {RoomDragKind::Room, 9, {std::nullopt, 0}, true},
      {RoomDragKind::Category, 0, {std::nullopt, 2}, true}, {RoomDragKind::Category, 0, {std::nullopt, 3}, true},
      {RoomDragKind::Category, 0, {std::nullopt, 0}, false}, {RoomDragKind::Category, 0, {2, 0}, true},
      {RoomDragKind::Category, 1, {std::nullopt, 0}, false},  // an unnamed category is not in the order
  };
  for (const Case& t : cases) {
    // In the failure text a top-level target prints as category 99, an index the table does not
    // use.
    EXPECT_EQ(communities::room_drop_is_noop(c, t.kind, t.item, t.target), t.noop)
        << int(t.kind) << " " << t.item << " -> " << t.target.category.value_or(99) << "/" << t.target.slot;
  }
}

// Covers how hovering an entry turns into a slot. Within the same list the slot depends on the
// direction of travel: from position 0 over entry 2 it is 3, the gap after that entry, and from
// position 1 over entry 0 it is 0, the gap before it. Without this a drag down onto the next entry
// would land in the item's own place and change nothing.
TEST(RoomOrder, HoveredEntriesAndTargetDirections) {
  const CommunityEntry c = sample();
  ListDrag drag;
  drag.kind = RoomDragKind::Room;
  drag.item = 1;  // top-level position 0
  EXPECT_EQ(communities::hovered_top_slot(c, drag, 2), 3u);  // moving down goes after the entry
  drag.item = 0;                                               // position 1
  EXPECT_EQ(communities::hovered_top_slot(c, drag, 0), 0u);  // moving up goes before it
  drag.item = 2;
  // Room 2 is first in category 0, so over the second room there it is moving down and gets the
  // gap after it, 1 + 1 = 2.
  EXPECT_EQ(communities::hovered_category_slot(c, drag, 0, 1), 2u);
  // In a category the room does not belong to, it has no place to move down from, so it goes
  // before the hovered room, at slot 0.
  EXPECT_EQ(communities::hovered_category_slot(c, drag, 2, 0), 0u);
  struct Case {
    std::optional<RoomDropTarget> from;
    RoomDropTarget to;
    bool down;
  };
  const Case cases[] = {
      {std::nullopt, {std::nullopt, 3}, true}, {RoomDropTarget{std::nullopt, 4}, {std::nullopt, 3}, false},
      {RoomDropTarget{std::nullopt, 3}, {std::nullopt, 3}, true}, {RoomDropTarget{1, 0}, {std::nullopt, 9}, false},
      {RoomDropTarget{std::nullopt, 9}, {1, 0}, true},            {RoomDropTarget{1, 2}, {1, 1}, false},
      {RoomDropTarget{2, 0}, {1, 5}, false},                      {RoomDropTarget{1, 5}, {2, 0}, true},
  };
  // The table orders targets as they stand on screen: the top level before the categories, then
  // categories by index, then slots. From category 2 slot 0 to category 1 slot 5 is thus up,
  // although the slot number grows. No earlier target and an unchanged target both count as down.
  for (const Case& t : cases) EXPECT_EQ(communities::target_moves_down(t.from, t.to), t.down) << t.to.slot;
}

// A key holds, in this order, the pin position, the draft time, whether it is a community, the
// index and the last activity. The pinned case shows that a pin outranks the rest: pin 0 with a
// draft and activity -3 comes first, and an unpinned item with activity 99 comes last. Two drafts
// of the same time fall back to activity, so index 3 with 4 goes before index 1 with 0.
TEST(ConversationOrder, PinnedThenDraftsThenActivity) {
  struct Case {
    std::string name;
    std::vector<ConversationOrderKey> keys;
    std::vector<std::pair<bool, std::size_t>> order;
  };
  const std::vector<Case> cases = {
      {"same activity and kind: index order", {{{}, {}, false, 2, 5}, {{}, {}, false, 1, 5}}, {{false, 1}, {false, 2}}},
      {"same activity: chat first", {{{}, {}, true, 0, 5}, {{}, {}, false, 3, 5}}, {{false, 3}, {true, 0}}},
      {"pinned keep pin order", {{{}, {}, false, 0, 99}, {1, {}, true, 4, 0}, {0, 7, false, 5, -3}},
       {{false, 5}, {true, 4}, {false, 0}}},
      {"drafts newest first, before activity",
       {{{}, {}, false, 0, 100}, {{}, 10, false, 1, 0}, {{}, 20, true, 2, 0}, {{}, 10, false, 3, 4}},
       {{true, 2}, {false, 3}, {false, 1}, {false, 0}}},
      {"negative activity counts as 0", {{{}, {}, false, 0, -5}, {{}, {}, false, 1, 0}}, {{false, 0}, {false, 1}}},
      {"one item", {{{}, {}, true, 7, 0}}, {{true, 7}}},
  };
  for (const Case& t : cases) {
    std::vector<ConversationOrderKey> keys = t.keys;
    // std::ranges::sort does not keep the order of equal elements, so conversation_rank has to
    // settle ties by itself, down to the kind and the index. In the negative activity case a rank
    // that took -5 as it is would put index 1 first.
    std::ranges::sort(keys, {}, communities::conversation_rank);
    std::vector<std::pair<bool, std::size_t>> got;
    for (const auto& k : keys) got.emplace_back(k.community, k.index);
    EXPECT_EQ(got, t.order) << t.name;
  }
}

// --- The local example ---

constexpr std::size_t k_club = 0;      // «Вечерний клуб»: the viewer is a member
constexpr std::size_t k_workshop = 1;  // «Мастерская»: the viewer owns it

// A headless window on the local example account. A test changes the view through update(), lets
// the window settle with run_until_idle() and looks at the result through read() or a dump. No
// state is shared between two Screens, so a table that needs a fresh start makes one for each
// case.
struct Screen {
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // EXPECT, not ASSERT, because gtest's fatal checks return from the function and cannot be used
    // in a constructor. A failure here is recorded and the setup goes on.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The callback builds the root view and also stores it in the view member, so it has to have
    // run before open() returns: the next statements already use the entity.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        // A fixed time and a named zone keep the goldens from depending on the clock and the time
        // zone of the machine that runs them.
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    // Without animations, a dump taken once the window is idle shows final values and not a frame
    // on the way to them.
    app->update_entity(view, [](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    // The result of fn is passed back unchanged, which lets a test compute something inside the
    // view and return it, as the mention table does.
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }

  /// The top level of community `c` as names, a category followed by its rooms in brackets.
  std::string layout(std::size_t c) const {
    // Goes through community_room_order() and category_room_order(), not the stored vectors, so
    // the text shows what the list would show. An empty category still appears, as in "Проекты
    // []".
    const ChatPreview& v = read();
    const CommunityEntry& entry = v.communities[c];
    std::string out;
    for (const RoomListEntry& e : communities::community_room_order(entry)) {
      if (!out.empty()) out += ", ";
      if (e.kind == Kind::Room) {
        out += v.chats[entry.rooms[e.index].chat_index].title;
        continue;
      }
      out += entry.categories[e.index] + " [";
      std::string inner;
      for (const std::size_t r : communities::category_room_order(entry, e.index)) {
        inner += (inner.empty() ? "" : ", ") + v.chats[entry.rooms[r].chat_index].title;
      }
      out += inner + "]";
    }
    return out;
  }
  // Gives the index within the community's rooms, which is not the chat index; the chat is reached
  // through that room's chat_index. The first match wins. An unknown title fails the test but
  // still returns 0, so the lines after it go on with the first room.
  std::size_t room_named(std::size_t c, std::string_view name) const {
    const ChatPreview& v = read();
    for (std::size_t r = 0; r < v.communities[c].rooms.size(); ++r) {
      if (v.chats[v.communities[c].rooms[r].chat_index].title == name) return r;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  /// Presses room `r` (or category `r`) and moves 20 px down, which arms the drag at once.
  void press_and_arm(std::size_t c, std::size_t r, bool category = false) {
    // A room starts through its press handler and a category through its drag handler, both at
    // (150, 300). Where the viewer's role forbids dragging, the press leaves room_drag empty and
    // the move below has nothing to arm.
    update([&](ChatPreview& v, ViewContext& cx) {
      if (category) {
        communities::begin_category_drag(v, c, r, {150, 300}, cx);
      } else {
        communities::press_room_entry(v, c, r, {150, 300}, cx);
      }
    });
    // The move has to carry the held left button to count as a drag. It may also set a target of
    // its own, so the tests choose their target after this call.
    window->mouse_move({150, 320}, quirn::MouseButton::Left);
  }
  // The drop goes to the target stored in room_drag, not to the row under this point. That is why
  // tests can set a target directly and then release here, where press_and_arm() left the pointer.
  void release() {
    window->mouse_up({150, 320});
    window->run_until_idle();
  }

  // The order of these members matters. The platform has to exist before the app that is created
  // from it, and destruction runs in reverse, so the window goes first, then the view handle, then
  // the app and the platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(ConversationOrder, AMixedListSortsPinnedThenDraftsThenActivity) {
  Screen screen;
  const std::size_t general = screen.room_named(k_workshop, "общий");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Activity only where set here: the rooms' messages go, chats 0 to 3 get extreme times.
    for (const CommunityEntry& community : v.communities) {
      // A room's messages would otherwise give its community an activity time, and the expected
      // order relies on all three communities having none.
      for (const RoomEntry& room : community.rooms) v.chats[room.chat_index].messages.clear();
    }
    // The two limits of the type are there for the newest-first order: negating the lowest int64
    // value overflows, so a rank that flips the sign of a raw time would break on chat 0.
    const std::int64_t times[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                  -7, 3};
    for (std::size_t chat = 0; chat < 4; ++chat) v.chats[chat].direct.emplace().last_activity_ms = times[chat];
    // Community 2 is pinned before chat 3. Their order here, not their activity, decides who leads
    // the list.
    v.pinned_items = {pins::item_pin_key(v, true, 2), pins::item_pin_key(v, false, 3)};
    // Drafts saved at one instant: chat 2's and one in a room of «Мастерская».
    for (const std::size_t chat : {std::size_t{2}, v.communities[k_workshop].rooms[general].chat_index}) {
      // The text goes in through the composer so that the draft is recorded the way typing records
      // it. The draft in the workshop's room counts for the whole community, which is how
      // community 1 gets in among the drafts.
      cx.update_entity(v.chats[chat].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text("Набросок", ui::InputWindow{}, icx);
      });
    }
  });
  // Makes sure both drafts arrived before the sort is judged; without them the expected order
  // would fail for a reason that is hard to see.
  ASSERT_EQ(screen.read().drafts.size(), 2U);
  // The chats come in descending and the communities in mixed order, so the expected result cannot
  // come about by leaving the input as it was.
  const std::size_t chats[] = {3, 2, 1, 0};
  const std::size_t communities[] = {2, 0, 1};
  const std::vector<std::pair<bool, std::size_t>> expected = {
      {true, 2}, {false, 3},                // pinned, in pin order
      {false, 2}, {true, 1},                // drafts of one time: the chat first
      {false, 1}, {false, 0}, {true, 0}};  // newest first; the oldest time counts as 0
  EXPECT_EQ(communities::sort_chat_list(screen.read(), chats, communities), expected);
}

// Runs a chain of drags in one window, so each step starts from the layout the one before it left.
// A step that is changed or removed changes the expected text of those after it.
TEST(RoomDrag, TheWorkshopReordersByDragging) {
  Screen screen;
  EXPECT_EQ(screen.layout(k_workshop), "общий, Проекты [идеи], Голосовые [Обсуждение]");
  // Looked up once and used to the end: a drop changes positions and the category but leaves the
  // room's index in the vector alone.
  const std::size_t ideas = screen.room_named(k_workshop, "идеи");
  screen.press_and_arm(k_workshop, ideas);
  // A press alone makes a drag that has not started. Both parts are needed, as a release without
  // started changes nothing.
  ASSERT_TRUE(screen.read().room_drag && screen.read().room_drag->started);
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::target_top_slot(v, k_workshop, 0, cx); });
  screen.release();
  // The release has to clear the drag as well as apply it, or later mouse moves would go on
  // dragging.
  EXPECT_FALSE(screen.read().room_drag.has_value());
  EXPECT_EQ(screen.layout(k_workshop), "идеи, общий, Проекты [], Голосовые [Обсуждение]");

  // Moving a top-level room down: its own place before the slot lowers it by one.
  screen.press_and_arm(k_workshop, ideas);
  // The order is now идеи, общий, Проекты, Голосовые, and slot 3 is the gap before Голосовые.
  // Taking идеи out from index 0 moves that gap to 2, which gives общий, Проекты, идеи, Голосовые.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::target_top_slot(v, k_workshop, 3, cx); });
  screen.release();
  EXPECT_EQ(screen.layout(k_workshop), "общий, Проекты [], идеи, Голосовые [Обсуждение]");

  // A category moves to the top; into a collapsed category a room drop expands it.
  screen.press_and_arm(k_workshop, 1, true);
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::target_category_heading(v, k_workshop, 0, 1, cx); });
  screen.release();
  EXPECT_EQ(screen.layout(k_workshop), "Голосовые [Обсуждение], общий, Проекты [], идеи");
  // Проекты is still category 0, although it is now drawn below Голосовые. Dragging changes a
  // category's position, not its index, so the key in collapsed_categories stays valid after a
  // move.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::toggle_category_collapsed(v, k_workshop, 0, cx); });
  EXPECT_TRUE(screen.read().community_view->collapsed_categories.contains({k_workshop, 0}));
  screen.press_and_arm(k_workshop, ideas);
  // Проекты has no rooms left, so there is no row to aim at and the empty category itself is the
  // target.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::target_empty_category(v, k_workshop, 0, cx); });
  screen.release();
  EXPECT_EQ(screen.layout(k_workshop), "Голосовые [Обсуждение], общий, Проекты [идеи]");
  EXPECT_FALSE(screen.read().community_view->collapsed_categories.contains({k_workshop, 0}));
}

TEST(RoomListRows, HoverShowsTheSettingsShortcutToTheOwnerOnly) {
  struct Case {
    std::string_view name;
    std::size_t community;
    bool settings;
  };
  const Case cases[] = {{"the owner", k_workshop, true}, {"a member", k_club, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) { communities::select_community(v, c.community, cx); });
    screen.window->run_until_idle();
    const std::size_t chat = screen.read().communities[c.community].rooms[0].chat_index;
    const std::string index = std::to_string(chat);
    // Returns the dump line of one shortcut, or an empty string when the element is not there. The
    // space after the index keeps room 1 from matching room 12. A new dump is taken on every call,
    // so the answer follows the hover.
    const auto shortcut = [&](std::string_view kind) {
      const std::string dump = screen.window->dump();
      const std::size_t at = dump.find("div#room-" + std::string(kind) + "-shortcut-" + index + " ");
      return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
    };
    // Unhovered, the shortcuts are there but invisible.
    EXPECT_NE(shortcut("invite").find("opacity=0"), std::string::npos) << shortcut("invite");
    screen.window->mouse_move(veska::desktop::testing::centre_of(*screen.window, "room-" + index));
    screen.window->run_until_idle();
    // Has to come before the opacity check: a missing element gives an empty string, which does
    // not contain "opacity=0" either and would pass it.
    EXPECT_FALSE(shortcut("invite").empty());
    EXPECT_EQ(shortcut("invite").find("opacity=0"), std::string::npos) << shortcut("invite");
    // For a member the edit shortcut is left out of the tree altogether and not just made
    // invisible, so its presence is compared with the case.
    EXPECT_EQ(!shortcut("edit").empty(), c.settings);
  }
}

// Checks the rules at the moment of the drop, apart from those of the press. A moderator may move
// a room but not a category, a member may move neither, a category does not go into another one
// even for the owner, and a drag that never started is dropped without effect.
TEST(RoomDrag, DropsTheRulesRefuseChangeNothing) {
  struct Case {
    std::string name;
    GuildRole role;
    bool category;
    bool arm;
    RoomDropTarget target;
    std::string layout;
  };
  const std::string before = "общий, Проекты [идеи], Голосовые [Обсуждение]";
  const std::vector<Case> cases = {
      {"an unarmed press", GuildRole::Owner, false, false, {std::nullopt, 0}, before},
      {"a moderator moves a room", GuildRole::Moderator, false, true, {std::nullopt, 0},
       "идеи, общий, Проекты [], Голосовые [Обсуждение]"},
      {"a moderator cannot move a category", GuildRole::Moderator, true, true, {std::nullopt, 0}, before},
      {"a member cannot move a room", GuildRole::Member, false, true, {std::nullopt, 0}, before},
      {"a category into a category", GuildRole::Owner, true, true, {1, 0}, before},
  };
  for (const Case& t : cases) {
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext&) {
      for (MemberEntry& m : v.communities[k_workshop].members) {
        // The example is a local community, so the viewer's role is taken from their own member
        // entry. Changing that entry is enough to act under another role.
        if (m.is_self) m.role = t.role;
      }
    });
    const std::size_t item = t.category ? 0 : screen.room_named(k_workshop, "идеи");
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The press itself is refused where the role may not drag; the drop
      // rules are checked on a drag made directly.
      ListDrag drag;
      drag.kind = t.category ? RoomDragKind::Category : RoomDragKind::Room;
      drag.community = k_workshop;
      drag.item = item;
      drag.started = t.arm;
      // A target is stored in two parts, the slot and the category it counts in. With no category
      // the slot counts top-level entries.
      drag.target = t.target.slot;
      drag.drop_category = t.target.category;
      v.room_drag = drag;
      (void)cx;
    });
    screen.release();
    EXPECT_EQ(screen.layout(k_workshop), t.layout) << t.name;
  }
}

// The pointer at x = 30 is over the rail and at x = 150 over the list. Leaving the list sets a
// target of its own, the gap after the last top-level entry, so a room can be taken out of its
// category without aiming at a row.
TEST(RoomDrag, OverTheRailACategorisedRoomGoesToTheEndOfTheTopLevel) {
  Screen screen;
  const std::size_t ideas = screen.room_named(k_workshop, "идеи");
  screen.press_and_arm(k_workshop, ideas);
  screen.window->mouse_move({30, 320}, quirn::MouseButton::Left);
  const ListDrag& drag = *screen.read().room_drag;
  // The top level is общий, Проекты and Голосовые, so slot 3 is the gap after the last of them.
  EXPECT_EQ(communities::drop_target_of(drag), (RoomDropTarget{std::nullopt, 3}));
  EXPECT_TRUE(drag.outside_list);
  // Coming back clears the mark, so it follows the pointer and does not stick after one trip
  // outside. The next move goes out again to let the drop use the rail's target.
  screen.window->mouse_move({150, 320}, quirn::MouseButton::Left);
  EXPECT_FALSE(screen.read().room_drag->outside_list);
  screen.window->mouse_move({30, 320}, quirn::MouseButton::Left);
  screen.release();
  EXPECT_EQ(screen.layout(k_workshop), "общий, Проекты [], Голосовые [Обсуждение], идеи");

  // A member of «Вечерний клуб» cannot start a drag at all.
  screen.update([&](ChatPreview& v, ViewContext& cx) { communities::press_room_entry(v, k_club, 0, {150, 300}, cx); });
  EXPECT_FALSE(screen.read().room_drag.has_value());
}

// The drag is armed and never released. Selecting a community has to end it, even when it is the
// community whose room is being dragged; otherwise a later mouse release would still drop the
// room.
TEST(CommunitySelection, CancelsADragAndTakesTheFocus) {
  Screen screen;
  screen.press_and_arm(k_workshop, 0);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.refocus_view = false;
    communities::select_community(v, k_workshop, cx);
  });
  EXPECT_FALSE(screen.read().room_drag.has_value());
  EXPECT_EQ(screen.read().selected_community, std::optional<std::size_t>(k_workshop));
}

TEST(CommunitySelection, AVoiceRoomOpensItsChat) {
  Screen screen;
  const std::size_t lounge = screen.room_named(k_club, "Гостиная");
  const std::size_t chat = screen.read().communities[k_club].rooms[lounge].chat_index;
  // The call gets just a chat index, so the community has to be found from the chat itself; both
  // selections are checked below.
  screen.update([&](ChatPreview& v, ViewContext& cx) { communities::open_chat_or_join_voice(v, chat, cx); });
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(chat));
  EXPECT_EQ(screen.read().selected_community, std::optional<std::size_t>(k_club));
}


// Lists who may be named in a room's chat. The viewer and a member without a user name are left
// out of every case. The entry for all members appears for an owner or admin of a server
// community, not for a moderator and not in the local example. A private local room narrows the
// list to the owner and the admin, and it is empty for a moderator there. Voice and read-only
// rooms offer no one.
TEST(MentionCandidates, WhoARoomChatMayName) {
  struct Case {
    std::string name;
    bool server;
    GuildRole own;
    bool is_private;
    bool voice;
    bool may_write;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"server owner", true, GuildRole::Owner, false, false, true, {"все", "anna", "boris", "vera"}},
      {"server admin", true, GuildRole::Admin, false, false, true, {"все", "anna", "boris", "vera"}},
      {"server moderator", true, GuildRole::Moderator, false, false, true, {"anna", "boris", "vera"}},
      {"local owner", false, GuildRole::Owner, false, false, true, {"anna", "boris", "vera"}},
      {"local private room", false, GuildRole::Owner, true, false, true, {"anna", "boris"}},
      {"local private room, moderator", false, GuildRole::Moderator, true, false, true, {}},
      {"voice room", true, GuildRole::Owner, false, true, true, {}},
      {"read-only room", true, GuildRole::Owner, false, false, false, {}},
  };
  for (const Case& t : cases) {
    Screen screen;
    const std::size_t general = screen.room_named(k_workshop, "общий");
    const std::vector<chat_rules::MentionCandidate> got = screen.update([&](ChatPreview& v, ViewContext&) {
      CommunityEntry& c = v.communities[k_workshop];
      if (t.server) c.server_key = client_core::session::AccountKey{};
      // The role is set both here and on the viewer's member entry below, because a server
      // community reads it from own_role and a local one from the member.
      c.own_role = t.own;
      c.members = {
          member("Вы", t.own, "me", true),          member("Анна", GuildRole::Owner, "anna"),
          member("Борис", GuildRole::Admin, "boris"), member("Без имени", GuildRole::Member),
          member("Вера", GuildRole::Moderator, "vera"),
      };
      RoomEntry& r = c.rooms[general];
      if (t.server) r.server = RoomServer::Text;
      r.is_private = t.is_private;
      r.voice = t.voice;
      v.chats[r.chat_index].may_write = t.may_write;
      // A list local to the lambda, handed to the call by reference. The lambda's return type is
      // deduced as a value, so the result does not refer to it once the lambda ends.
      std::vector<chat_rules::MentionCandidate> made;
      return communities::mention_candidates(v, r.chat_index, made);
    });
    std::vector<std::string> names;
    for (const auto& candidate : got) names.push_back(candidate.user_name);
    EXPECT_EQ(names, t.names) << t.name;
    if (!got.empty()) {
      // The entry for all members has to come first and carry the flag, while a person at the
      // front must not carry it. The check is skipped when there are no candidates, as there is no
      // first one.
      EXPECT_EQ(got[0].all_members, t.names[0] == "все") << t.name;
    }
  }
}


TEST(RoomTexts, LabelsDurationsLimitsAndMenuAnchors) {
  EXPECT_EQ(communities::room_entry_label(false, "общий", true), "Текстовый канал общий · Черновик");
  EXPECT_EQ(communities::room_entry_tooltip("Текстовый канал общий · Черновик", true),
            "Текстовый канал общий · Черновик · Закрытый канал");
  EXPECT_EQ(communities::room_entry_label(true, "Гостиная", false), "Голосовой канал Гостиная");
  struct Description {
    bool voice;
    bool may_write;
    bool is_private;
    std::optional<std::string> text;
  };
  const Description descriptions[] = {
      {true, false, true, "Закрытый канал"},  {true, false, false, std::nullopt},
      {false, true, true, "Закрытый канал"},  {false, false, true, "Закрытый канал · Только чтение"},
      {false, false, false, "Только чтение"}, {false, true, false, std::nullopt},
  };
  // A voice room never gets the read-only note: without the right to write, a private one says
  // just that it is closed, and an open one has no description. A text room with both joins them,
  // the closed note first.
  for (const Description& d : descriptions) {
    EXPECT_EQ(communities::room_entry_description(d.voice, d.may_write, d.is_private), d.text)
        << d.voice << d.may_write << d.is_private;
  }
  const std::pair<std::uint64_t, std::string_view> durations[] = {
      {0, "0:00"}, {59, "0:59"}, {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}};
  // The hours appear from 3600 on, and from there the minutes take two digits: 3723 = 3600 + 2 ×
  // 60 + 3 gives "1:02:03", while 3599 is still "59:59". Below an hour the minutes are not padded,
  // as in "0:59".
  for (const auto& [seconds, text] : durations) EXPECT_EQ(communities::call_duration_text(seconds), text);
  // A limit is padded to at least two digits and a longer one is kept whole, not cut.
  EXPECT_EQ(communities::voice_limit_digits(2), "02");
  EXPECT_EQ(communities::voice_limit_digits(123), "123");
  // The loading text needs the first flag: the third check passes the same other two values with
  // the first one off and gets the plain empty text.
  EXPECT_EQ(communities::empty_room_list_text(true, false, true), "Загрузка каналов…");
  EXPECT_EQ(communities::empty_room_list_text(true, true, false), "На сервере пока нет каналов");
  EXPECT_EQ(communities::empty_room_list_text(false, false, true), "На сервере пока нет каналов");
  // Pop-ups keep 208 px to the right edge and their height to the bottom, never past 8 px.
  EXPECT_EQ(communities::room_list_menu_anchor({100, 200}, {1280, 800}), (quirn::Point{108, 200}));
  // Both edges limit this one: x is 1280 - 208 = 1072, and y is 800 - 180 = 620. In the line above
  // nothing limits it, and the menu just opens 8 px to the right of the pointer.
  EXPECT_EQ(communities::room_list_menu_anchor({1270, 790}, {1280, 800}), (quirn::Point{1072, 620}));
  // The window is smaller than the menu, so the right and bottom limits turn negative (100 - 208 =
  // -108). The lower bound of 8 has to be applied last, or the menu would open outside the window.
  EXPECT_EQ(communities::room_list_menu_anchor({-20, 5}, {100, 100}), (quirn::Point{8, 5}));
  EXPECT_EQ(communities::category_menu_anchor({1270, 790}, {1280, 800}), (quirn::Point{1072, 642}));
  // This menu is 158 px high, so y becomes 800 - 158 = 642. Its x is not moved 8 px to the right
  // as in the room menu: 2 would then give 10, but it is just raised to 8.
  EXPECT_EQ(communities::category_menu_anchor({2, 700}, {1280, 800}), (quirn::Point{8, 642}));
}

// The drag is armed and aimed at slot 0 but not released, so the goldens hold the list in the
// middle of a drag. The target is set after arming, as the mouse move may have chosen another.
TEST(RoomListGoldens, TheWorkshopWithAnArmedDrag) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::select_community(v, k_workshop, cx); });
  screen.window->run_until_idle();
  const std::size_t ideas = screen.room_named(k_workshop, "идеи");
  screen.press_and_arm(k_workshop, ideas);
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::target_top_slot(v, k_workshop, 0, cx); });
  screen.window->run_until_idle();
  quirn::TestWindow::expect_golden("room_list_workshop_drag", screen.window->dump());
  quirn::TestWindow::expect_golden("room_list_workshop_drag_a11y", screen.window->dump_accessibility());
}

TEST(RoomListGoldens, TheClubWithItsArchiveCollapsedAndALiveVoiceRoom) {
  Screen screen;
  const std::size_t lounge = screen.room_named(k_club, "Гостиная");
  const std::size_t team = screen.room_named(k_club, "Командная");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::select_community(v, k_club, cx);
    communities::toggle_category_collapsed(v, k_club, 2, cx);
    CommunityEntry& club = v.communities[k_club];
    club.rooms[team].voice_limit = 5;
    communities::VoiceSessionView session;
    session.connected = true;
    session.chat = club.rooms[lounge].chat_index;
    // The start is counted back from the foreground executor's clock, not the system's, so the
    // shown duration comes out the same on each run. 3599 seconds is the last value without an
    // hour part.
    session.started = cx.app().foreground_executor().now() - std::chrono::seconds(3599);
    session.peers = {{protocol::Uuid{}, 2, true, true, false}};
    v.community_view->voice_session = session;
  });
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  quirn::TestWindow::expect_golden("room_list_club_live_voice", dump);
  quirn::TestWindow::expect_golden("room_list_club_live_voice_a11y", screen.window->dump_accessibility());
  EXPECT_NE(dump.find("59:59"), std::string::npos);

  // Collapsing «Мастерская»'s "Голосовые" hides "Обсуждение".
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::select_community(v, k_workshop, cx); });
  screen.window->run_until_idle();
  // Proves that the room is listed before the collapse; without it, the absence checked below
  // could also mean that it had never been there.
  EXPECT_NE(screen.window->dump_accessibility().find("Голосовой канал Обсуждение"), std::string::npos);
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::toggle_category_collapsed(v, k_workshop, 1, cx); });
  screen.window->run_until_idle();
  const std::string collapsed = screen.window->dump_accessibility();
  // The room has to leave the accessibility tree too, not just the picture, while the heading
  // stays and now offers to expand the category.
  EXPECT_EQ(collapsed.find("Голосовой канал Обсуждение"), std::string::npos);
  EXPECT_NE(collapsed.find("Развернуть категорию Голосовые"), std::string::npos);
}


/// The drawn rows of a frame's dump: chat index and top edge of each "room-entry".
std::vector<std::pair<std::size_t, float>> drawn_room_rows(const std::string& dump) {
  // Reads the rows in the order the dump prints them, which the spacing check of the long list
  // relies on as top to bottom.
  std::vector<std::pair<std::size_t, float>> out;
  const std::string mark = "div#room-entry-";
  for (std::size_t at = dump.find(mark); at != std::string::npos; at = dump.find(mark, at + 1)) {
    std::size_t end = 0;
    // stoul stops at the first character that is not a digit and reports in end how many it read,
    // so the search for the comma can start right behind the index.
    const std::size_t chat = std::stoul(dump.substr(at + mark.size()), &end);
    const std::size_t comma = dump.find(',', at + mark.size() + end);
    // The first comma after the index separates the left edge from the top edge, and stof reads
    // the number behind it up to the next character that does not belong to it.
    out.emplace_back(chat, std::stof(dump.substr(comma + 1)));
  }
  return out;
}

// Checks that a list far longer than the window draws just a stretch of its rows and still scrolls
// as if all were there. Each offset is checked for how many rows are drawn, for an unchanged
// scroll range and for which end of the list is present.
TEST(RoomListRows, ALongListDrawsTheRowsInViewInTheirPlaces) {
  Screen screen;
  constexpr std::size_t k_added = 150;
  std::size_t first_chat = 0;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    CommunityEntry& workshop = v.communities[k_workshop];
    first_chat = v.chats.size();
    for (std::size_t n = 0; n < k_added; ++n) {
      RoomEntry room;
      // Taken before the chat is appended, so it is the index the new chat is about to get. Moving
      // it below emplace_back() would point each room one chat too far.
      room.chat_index = v.chats.size();
      // Positions from 100 up put the added rooms behind those of the example, in rising order, so
      // the last one added is also the last row.
      room.position = static_cast<std::int32_t>(100 + n);
      // Every third added room goes into "Проекты", the rest to the top level after it.
      if (n % 3 == 0) room.category = 0;
      const std::size_t index = v.chats.size();
      ChatEntry& chat = v.chats.emplace_back();
      chat.title = "канал-" + std::to_string(n);
      // The link needs the room's index in the community, which is the current size because the
      // room is pushed at the end of this block. Pushing it earlier would make the link point past
      // the room.
      chat.room = RoomLink{k_workshop, workshop.rooms.size()};
      chat.composer = message_tools::composer::new_composer_input(v, index, false, true, cx);
      workshop.rooms.push_back(room);
    }
    communities::select_community(v, k_workshop, cx);
  });
  screen.window->run_until_idle();
  const auto scroll = [&]() { return screen.read().community_scrolls[k_workshop]; };
  (void)screen.window->dump();
  const float range = scroll().max_offset().height;
  // Guards the offsets below: the range has to be well over 2500, or the "middle" case would also
  // show the end of the list.
  ASSERT_GT(range, 4000.0F);

  struct Case {
    const char* name;
    float offset;
    bool first_drawn;
    bool last_drawn;
  };
  for (const Case& t : {Case{"top", 0, true, false}, Case{"middle", 2500, false, false},
                        Case{"bottom", 1e6F, false, true}, Case{"back to top", 0, true, false}}) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The offset moves the content, so scrolling down is negative. The 1e6 of the "bottom" case
      // lies far beyond the range, and the list has to stop at its end.
      v.community_scrolls[k_workshop].set_offset({0, -t.offset});
      cx.notify();
    });
    screen.window->run_until_idle();
    // The frame after the scroll lays out the rows it brings into view.
    (void)screen.window->dump();
    const auto rows = drawn_room_rows(screen.window->dump());
    // Some rows in view and a few beyond, never the whole list.
    EXPECT_GE(rows.size(), 15U) << t.name;
    // The upper limit is what proves that rows are left out, as more than 150 rooms are in the
    // list.
    EXPECT_LE(rows.size(), 40U) << t.name;
    // The list keeps its length whichever rows are drawn.
    EXPECT_EQ(scroll().max_offset().height, range) << t.name;
    const quirn::Bounds view = scroll().bounds();
    bool shown = false;
    for (const auto& [chat, top] : rows) {
      // Counts a row only when all of its 34 px lie inside the view; rows drawn beyond the edges
      // or cut by them are not enough.
      shown = shown || (top >= view.origin.y && top + 34 <= view.origin.y + view.size.height);
    }
    EXPECT_TRUE(shown) << t.name << ": no drawn row is in view";
    // The example's first room is drawn at the top, the last added one at the bottom.
    const auto drawn = [&](std::size_t chat) { return std::ranges::any_of(rows, [&](const auto& r) { return r.first == chat; }); };
    EXPECT_EQ(drawn(screen.read().communities[k_workshop].rooms[0].chat_index), t.first_drawn) << t.name;
    // The last added room is n = 149, and 149 % 3 = 2, so it is at the top level and closes the
    // list.
    EXPECT_EQ(drawn(first_chat + k_added - 1), t.last_drawn) << t.name;
  }

  // A drawn top-level row sits where the whole list would put it: the spacers
  // above it are as high as the rows they stand for.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The 50 rooms added to "Проекты" take about 50 × 36 = 1800 px, so at 2500 the view is past
    // them, among top-level rooms, where no heading breaks the even step.
    v.community_scrolls[k_workshop].set_offset({0, -2500});
    cx.notify();
  });
  screen.window->run_until_idle();
  const auto middle = drawn_room_rows(screen.window->dump());
  // With fewer than two rows the loop below would compare nothing and pass.
  ASSERT_GE(middle.size(), 2U);
  for (std::size_t n = 1; n < middle.size(); ++n) {
    // A row of 34 px and a gap of 2 px make a step of 36. A spacer of the wrong height between
    // drawn rows would show up here as another distance.
    EXPECT_FLOAT_EQ(middle[n].second - middle[n - 1].second, 36.0F) << middle[n].first;
  }
}

TEST(ConversationHeader, TypingTextsOfARoom) {
  const auto names = [](std::initializer_list<const char*> list) {
    std::vector<std::shared_ptr<const std::string>> out;
    for (const char* name : list) out.push_back(std::make_shared<const std::string>(name));
    return out;
  };
  EXPECT_EQ(communities::room_typing_text(names({"Анна"})), "Анна печатает...");
  EXPECT_EQ(communities::room_typing_text(names({"Анна", "Борис"})), "Анна, Борис печатают...");
  EXPECT_EQ(communities::room_typing_text(names({"Анна", "Борис", "Вера"})), "Анна, Борис, Вера печатают...");
  // Three names are written out and the rest become a number, so the fourth person turns into
  // "+1". The verb is singular for one name and plural from two on.
  EXPECT_EQ(communities::room_typing_text(names({"Анна", "Борис", "Вера", "Глеб"})), "Анна, Борис, Вера +1 печатают...");
}

TEST(ConversationHeaderGoldens, EveryChatKindAndTheVoiceRoomIdleView) {
  Screen screen;
  const std::size_t general = screen.read().communities[k_workshop].rooms[screen.room_named(k_workshop, "общий")].chat_index;
  const std::size_t lounge = screen.read().communities[k_club].rooms[screen.room_named(k_club, "Гостиная")].chat_index;
  std::size_t favourites = 0;
  for (std::size_t c = 0; c < screen.read().chats.size(); ++c) {
    // The favourites chat is found by its flag and not by a fixed index, so the case holds if the
    // example's chats are reordered.
    if (screen.read().chats[c].favourites) favourites = c;
  }
  const std::pair<const char*, std::size_t> kinds[] = {
      {"favourites", favourites}, {"direct", 1}, {"text_room", general}};
  std::string headers;
  std::string headers_a11y;
  for (const auto& [name, chat] : kinds) {
    screen.update([chat = chat](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat, cx); });
    screen.window->run_until_idle();
    // The three headers go into one golden, each under a line with its kind. The picture is cut
    // down to the header, while the accessibility text below covers the whole window.
    headers += std::string("# ") + name + "\n" + testing::dump_subtree(screen.window->dump(), "div#chat-header ");
    headers_a11y += std::string("# ") + name + "\n" + screen.window->dump_accessibility();
  }
  quirn::TestWindow::expect_golden("conversation_headers", headers);
  quirn::TestWindow::expect_golden("conversation_headers_a11y", headers_a11y);

  // «Вечерний клуб»'s "Гостиная" selected outside its call (its row would
  // join the example's call): no header, the connect view, disabled offline:
  // joining a room's call needs the service.
  screen.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, lounge, cx); });
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  // The space after the id ends the name, so an element whose id merely begins with chat-header
  // does not count as a match.
  EXPECT_EQ(dump.find("div#chat-header "), std::string::npos);
  EXPECT_NE(dump.find("Подключиться к «Гостиная»"), std::string::npos);
  quirn::TestWindow::expect_golden("voice_room_idle", testing::dump_subtree(dump, "div#chat-pane "));
  const std::string a11y = screen.window->dump_accessibility();
  quirn::TestWindow::expect_golden("voice_room_idle_a11y", a11y);
  EXPECT_NE(a11y.find("name=\"Подключиться\" actions=click"),
            std::string::npos)
      << a11y;
}

}  // namespace
}  // namespace veska::desktop::chat_preview::room_order_test
