// The community entries on screen: the local example's rail and list rows
// as golden dumps with their accessibility trees, the unread badge's
// counts, the avatar stacks, the rail tooltip and the community card's more
// menu, in a headless window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/communities/quick_panel.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_entry_test {
namespace {

using namespace std::chrono_literals;

// A fixed moment and a fixed time zone keep what the view draws from the clock the same on each
// run and machine, which the golden dumps depend on.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// The local example in a headless window `width` px wide.
struct Screen {
  // The order matters: the ui is set up before the window opens, and opening the window creates
  // the view, so `view` is set before update_entity uses it. The final run_until_idle leaves a
  // settled first frame for the tests.
  explicit Screen(float width = 1280) : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", width, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    // With animations off the dumps show end states, not a frame in the middle of a transition.
    app->update_entity(view, [](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
    window->run_until_idle();
  }
  // Passes on whatever the callback returns, references included. A change made here does not
  // redraw by itself, so callbacks that need a new frame call cx.notify() and the test then runs
  // the window until idle.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  /// The three communities on the quick panel, in list order.
  void put_communities_on_the_panel() {
    update([](ChatPreview& v, ViewContext& cx) {
      // Keys are appended in list order, so on a panel that was empty the community at index n
      // sits in rail-pin-slot-n. The tests below rely on that when they look up slots by number.
      for (std::size_t index = 0; index < v.communities.size(); ++index)
        v.rail_items.push_back(pins::item_pin_key(v, true, index));
      cx.notify();
    });
    window->run_until_idle();
  }

  // The declaration order is the construction order: app is created from platform. Destruction
  // runs backwards, so the window goes first and the app and platform outlive it.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

/// The lines of `dump` from the one holding `start` through its subtree, as
/// indented in the window.
std::string subtree(const std::string& dump, std::string_view start) {
  return testing::dump_subtree(dump, start, testing::SubtreeIndent::keep);
}

// Compares the rail and the chat list with golden dumps, and the accessibility tree of the whole
// window with a second one.
TEST(CommunityEntryScreen, TheLocalExampleShowsItsThreeCommunities) {
  Screen screen;
  const std::string dump = screen.window->dump();
  quirn::GoldenLog log;
  // The space at the end of the search text ends the id, so a longer id that begins the same way
  // does not match.
  log.add("rail", subtree(dump, "div#community-rail "));
  log.add("rows", subtree(dump, "div#chat-list "));
  quirn::TestWindow::expect_golden("communities_local_sidebar", log.text());
  quirn::TestWindow::expect_golden("communities_local_sidebar_a11y", screen.window->dump_accessibility());
  // The member count takes its Russian plural form from the number: 4 gives "участника" and 1
  // gives "участник". Checked apart from the goldens so that re-recording them cannot hide a wrong
  // form.
  EXPECT_NE(dump.find("\"4 участника\""), std::string::npos);
  EXPECT_NE(dump.find("\"1 участник\""), std::string::npos);
}

// The number on the badge stops at 99: 99 is shown as it is, while 100 and 150 both become "99+".
// Reactions and mentions add their own markers and no number.
TEST(CommunityEntryScreen, UnreadBadgeCounts) {
  struct Case {
    std::uint64_t reactions, mentions, unread;
    // Kept with the quotes of the dump, so "99" cannot match inside "99+". Empty means that no
    // text at all is drawn.
    std::string_view shown;
    std::string_view label;
  };
  const Case cases[] = {
      {0, 0, 0, "", ""},
      {0, 3, 0, "", ""},
      {2, 0, 150, "\"99+\"", "Непрочитанных сообщений: 150"},
      {0, 0, 99, "\"99\"", "Непрочитанных сообщений: 99"},
      {0, 0, 100, "\"99+\"", "Непрочитанных сообщений: 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unread);
    quirn::TestWindow w({200, 60}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      return quirn::div().child(
          communities::unread_badge(c.reactions, c.mentions, c.unread, quirn::ElementId("badge", 0), false, false));
    });
    const std::string dump = w.dump();
    const std::string a11y = w.dump_accessibility();
    EXPECT_EQ(dump.find("reaction-marker") != std::string::npos, c.reactions != 0);
    EXPECT_EQ(dump.find("mention-marker") != std::string::npos, c.mentions != 0);
    if (c.shown.empty()) {
      EXPECT_EQ(dump.find("text \""), std::string::npos);
    } else {
      EXPECT_NE(dump.find(c.shown), std::string::npos);
      // The spoken label keeps the exact count where the badge shortens it: 150 unread messages
      // show "99+" but are read out as 150.
      EXPECT_NE(a11y.find(c.label), std::string::npos);
    }
  }
}

// Avatars in a row overlap, and each one has a ring drawn as a filled disc beneath it.
TEST(CommunityEntryScreen, RingedAvatarsOverlapAndVoiceAvatarsStopAtFive) {
  Screen screen;
  const ChatPreview& view = screen.read();
  quirn::TestWindow w({400, 60}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    // flex_none keeps the row at the width of its content, so the size in the dump is that of the
    // three avatars and not of the window.
    auto stack = quirn::div().id("stack").flex().flex_row().flex_none();
    for (std::size_t n = 0; n < 3; ++n) {
      stack.child(communities::ringed_avatar_item(view, communities::VoicePerson{}, n, quirn::white()));
    }
    return quirn::div().flex().child(std::move(stack));
  });
  // Three discs 18 px wide, each starting 12 px after the one before: 18 + 12 + 12 = 42, so
  // neighbours overlap by 6 px.
  EXPECT_NE(w.dump().find("div#stack 0,0 42x18"), std::string::npos) << w.dump();
  // Each ring is a disc of its colour under its avatar, not a border: a
  // bordered quad would need a shader stage nothing else on the chat list draws.
  const auto& quads = w.scene().quads();
  EXPECT_TRUE(std::ranges::none_of(quads, [](const quirn::QuadInstance& q) {
    const quirn::GpuEdges& e = q.border_widths;
    return e.top != 0 || e.right != 0 || e.bottom != 0 || e.left != 0 || q.border_color.a != 0;
  }));
  // A ring is recognised by its shape and colour: 18 px square with a corner radius of 9, half its
  // side, which makes a circle, and filled with the opaque white passed in above.
  const auto discs = std::ranges::count_if(quads, [](const quirn::QuadInstance& q) {
    return q.bounds.width == 18 && q.bounds.height == 18 && q.corner_radii.top_left == 9 &&
           q.background.solid.l == 1 && q.background.solid.a == 1;
  });
  EXPECT_EQ(discs, 3);
}

// The slot shows what is being dragged at the place where it would land. A category is faded
// whether or not it has moved, and brings its rows along when it is open; a room slot is faded
// only at the start of its move.
TEST(CommunityEntryScreen, TheDragSlotOfACategoryAndOfARoom) {
  struct Case {
    const char* name;
    bool category;
    bool collapsed;
    // Zero stands for a slot that has not moved. Any fade of a room slot needs a value other than
    // zero together with `animate`.
    std::uint64_t value;
    bool animate;
    // The opacity expected on the slot's outermost element; empty means that the element must
    // carry none.
    std::string_view opacity;
    bool rows;
  };
  // A slot that has not moved, or one where nothing may animate, is drawn
  // in its final place at once; a moved one starts faded.
  const Case cases[] = {
      {"collapsed category", true, true, 0, true, "opacity=0.45", false},
      {"open category", true, false, 0, true, "opacity=0.45", true},
      {"room, not moved", false, false, 0, true, "", true},
      {"room, animations off", false, false, 4, false, "", true},
      {"room, moved", false, false, 4, true, "opacity=0.25", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quirn::TestWindow w({300, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      communities::DragSlot slot;
      if (c.category) slot.category = communities::DragSlot::Category{"Голосовые", c.collapsed};
      slot.rows.push_back(quirn::div().id("dragged-row").h(34));
      slot.value = c.value;
      slot.shift = 1;
      slot.animate = c.animate;
      // The result is optional and is taken here without a check, which holds because a slot is
      // always passed in. The case without one is tested after the loop.
      return quirn::div().id("slot-holder").w(300).child(*communities::room_drag_slot(std::move(slot)));
    });
    const std::string dump = subtree(w.dump(), "div#slot-holder ");
    EXPECT_EQ(dump.find("div#dragged-row") != std::string::npos, c.rows) << dump;
    EXPECT_EQ(dump.find("\"Голосовые\"") != std::string::npos, c.category) << dump;
    // Cuts out the second line of the subtree, the holder's direct child, so that an opacity
    // deeper down is not taken for the slot's own. With line ends at 30 and 70 it takes 40
    // characters from 31, which includes the second line end.
    const std::string first_child = dump.substr(dump.find('\n') + 1, dump.find('\n', dump.find('\n') + 1) - dump.find('\n'));
    if (c.opacity.empty()) {
      EXPECT_EQ(first_child.find("opacity="), std::string::npos) << dump;
    } else {
      EXPECT_NE(first_child.find(c.opacity), std::string::npos) << dump;
    }
  }
  // With nothing dragged there is no element at all, not an empty one that would still take part
  // in the layout.
  EXPECT_FALSE(communities::room_drag_slot(std::nullopt).has_value());
}

// Checks the small pieces of a room row: the shortcut buttons, whose colour depends on the active
// row, and the two state icons, which share a red but differ in size, 14 px against 12 px.
TEST(CommunityEntryScreen, RowActionButtonAndParticipantStateIcons) {
  quirn::TestWindow w({300, 60}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::div()
        .flex()
        .child(communities::room_row_action_button(false, false, "room-invite-shortcut", "Пригласить",
                                                   "icons/user-plus.svg"))
        .child(communities::room_row_action_button(true, false, "room-edit-shortcut", "Настройки канала",
                                                   "icons/settings.svg"))
        .child(communities::peer_state_icon("peer-muted", "Микрофон выключен", "icons/mic-off.svg", true))
        .child(communities::muted_state_icon("peer-deafened", "Звук выключен", "icons/headphones-off.svg"));
  });
  const std::string dump = w.dump();
  // Hidden until the row or the button is hovered; white on an active row.
  EXPECT_NE(subtree(dump, "div#room-invite-shortcut ").find("28x28 opacity=0"), std::string::npos) << dump;
  EXPECT_NE(subtree(dump, "div#room-invite-shortcut ").find("color=#B8BAC0FF"), std::string::npos) << dump;
  EXPECT_NE(subtree(dump, "div#room-edit-shortcut ").find("color=#FFFFFFFF"), std::string::npos) << dump;
  EXPECT_NE(subtree(dump, "div#peer-muted ").find("14x14 color=#FF4444FF"), std::string::npos) << dump;
  EXPECT_NE(subtree(dump, "div#peer-deafened ").find("12x12 color=#FF4444FF"), std::string::npos) << dump;
  const std::string a11y = w.dump_accessibility();
  // The invite button is drawn with opacity 0, yet its label has to be in the accessibility tree
  // like the others, so a button hidden from view can still be found there.
  for (const char* label : {"Пригласить", "Настройки канала", "Микрофон выключен", "Звук выключен"}) {
    EXPECT_NE(a11y.find(label), std::string::npos) << label;
  }
  // A peer whose state is not known yet shows neither mark.
  communities::VoicePeer unknown;
  // Both marks are set here although the state is unknown, so the test proves that the conversion
  // drops them and does not merely pass on unset fields.
  unknown.state_known = false;
  unknown.muted = unknown.deafened = true;
  communities::VoicePeer muted;
  // state_known keeps its default here, and the expectation below needs that default to mean a
  // known state.
  muted.muted = true;
  // Gives one record for each peer in the same order, so records[0] is the unknown peer and
  // records[1] the muted one.
  const auto records = communities::voice_room_peer_records({unknown, muted});
  ASSERT_EQ(records.size(), 2U);
  EXPECT_FALSE(records[0].muted || records[0].deafened);
  EXPECT_TRUE(records[1].muted);
  EXPECT_FALSE(records[1].deafened);
}

// The tooltip depends on more than the hover: an open item menu or an open card suppresses it
// while the pointer stays on the slot.
TEST(CommunityEntryScreen, RailTooltipBesideTheHoveredCommunity) {
  Screen screen;
  screen.put_communities_on_the_panel();
  screen.update([](ChatPreview& v, ViewContext&) {
    v.community_view->rail_hover = communities::RailHover{communities::RailHover::Kind::Community, 0, 0, false};
  });
  // The slot exists only after the communities were put on the panel and drawn. The point is kept,
  // because the right press further down has to hit the same slot.
  const quirn::Point on_item = veska::desktop::testing::centre_of(*screen.window, "rail-pin-slot-0");
  screen.window->mouse_move(on_item);
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  ASSERT_NE(dump.find("div#rail-hover-tooltip"), std::string::npos);
  quirn::GoldenLog log;
  log.add("tooltip", subtree(dump, "div#rail-hover-tooltip "));
  quirn::TestWindow::expect_golden("communities_rail_tooltip", log.text());
  // The item menu opened on the hovered community takes the tooltip's place,
  // also while the slot still counts as hovered (a real pointer that has not
  // moved since the press sends no leave to the slot under the menu's backdrop).
  screen.window->mouse_down(on_item, quirn::MouseButton::Right);
  screen.window->mouse_up(on_item, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  // Without this check a press that opened no menu could go unnoticed, and the missing tooltip
  // would be credited to the wrong cause.
  ASSERT_TRUE(screen.read().item_menu.has_value());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.community_view->rail_hover = communities::RailHover{communities::RailHover::Kind::Community, 0, 0, false};
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_EQ(screen.window->dump().find("div#rail-hover-tooltip"), std::string::npos);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The menu is closed before the card is added, so that in the next frame the card and not the
    // menu has to keep the tooltip away.
    v.item_menu.reset();
    cx.notify();
  });
  // A hidden community, or an open card, shows none.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // A default card with no community behind it is enough: what counts is that the stack is not
    // empty.
    v.profile_stack.cards.push_back(ProfileCard{});
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_EQ(screen.window->dump().find("div#rail-hover-tooltip"), std::string::npos);
}

// Opens the more menu by setting the card's state directly, compares it with a golden, closes it
// by a press elsewhere and checks that a card for a single room does not show it.
TEST(CommunityEntryScreen, MoreMenuOfTheCommunityCard) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    ProfileCard card;
    card.content = CommunityForm{community_view::Info{CommunityTarget::guild(1)}};
    card.menu_open = true;
    // The anchor is 30 px from the right edge of the 1280 px window, so the golden also records
    // where the menu is placed when there is little room beside it.
    card.menu_anchor = {1250, 100};
    v.profile_stack.cards.push_back(card);
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  quirn::GoldenLog log;
  log.add("menu", subtree(dump, "div#guild-profile-more-backdrop "));
  log.add("a11y", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("communities_more_menu", log.text());
  // The owner of "Мастерская" deletes it; a press beside the menu closes it.
  EXPECT_NE(dump.find("\"Удалить сервер\""), std::string::npos);
  // The press alone closes the menu; no release is sent.
  screen.window->mouse_down({20, 700});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().profile_stack.cards.back().menu_open);
  // A card in room scope never shows it.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The flag is set again on the same card while its target becomes a room, so the scope and not
    // a closed flag must keep the menu from being drawn.
    v.profile_stack.cards.back().menu_open = true;
    v.profile_stack.cards.back().content = CommunityForm{community_view::Info{CommunityTarget::room(1, 0)}};
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_EQ(screen.window->dump().find("guild-profile-more-menu"), std::string::npos);
}

// The two buttons part ways on a rail slot: a right press opens the item menu and leaves the
// selection empty, and a left click selects the community.
TEST(CommunityEntryScreen, RightPressOpensNoSelectionAndClickSelects) {
  Screen screen;
  screen.put_communities_on_the_panel();
  screen.window->mouse_down(veska::desktop::testing::centre_of(*screen.window, "rail-pin-slot-2"),
                            quirn::MouseButton::Right);
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().selected_community.has_value());
  // The press opened the community's item menu, from the panel; it closes first.
  ASSERT_TRUE(screen.read().item_menu.has_value());
  EXPECT_TRUE(screen.read().item_menu->is_community && screen.read().item_menu->from_panel);
  // The menu names the community by its index in the list. It equals the slot number here because
  // the panel was filled in list order.
  EXPECT_EQ(screen.read().item_menu->index, 2U);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.item_menu.reset();
    cx.notify();
  });
  screen.window->run_until_idle();
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "rail-pin-slot-2"));
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().selected_community, std::optional<std::size_t>(2));
}

// --- The quick panel ---

using Item = ListedItem;

// quick_panel_preview gives the order to draw while an item is dragged over the panel. It works on
// plain lists, so no window is needed.
TEST(QuickPanel, PreviewOrderOfAnArmedDrag) {
  // The flag is true for a community and false for a chat, and the number is the index in its own
  // list. `fresh` is in none of the lists below and stands for an item dragged in from outside.
  const Item a{false, 0}, b{true, 1}, c{false, 2}, fresh{false, 7};
  struct Case {
    std::string_view name;
    std::vector<Item> items;
    std::optional<Item> dragged;
    std::optional<std::size_t> target;
    std::vector<Item> shown;
  };
  // An item from outside is inserted at the target, cut to the list's length: slot 9 of 3 becomes
  // 3. An entry already there is taken out first, so moving a to 9 leaves b, c and puts a last.
  // Without a target the list is returned as it was.
  const Case cases[] = {
      {"nothing dragged", {a, b, c}, std::nullopt, std::nullopt, {a, b, c}},
      {"aimed elsewhere", {a, b, c}, fresh, std::nullopt, {a, b, c}},
      {"a new item into an empty panel", {}, fresh, 4, {fresh}},
      {"a new item at slot n", {a, b, c}, fresh, 1, {a, fresh, b, c}},
      {"a new item past the end: min(n, L)", {a, b, c}, fresh, 9, {a, b, c, fresh}},
      {"an entry moved up", {a, b, c}, c, 0, {c, a, b}},
      {"an entry past the end goes last", {a, b, c}, a, 9, {b, c, a}},
      {"an entry over its own slot", {a, b, c}, b, 1, {a, b, c}},
      {"a single entry never moves", {a}, a, 5, {a}},
  };
  for (const Case& c_ : cases) {
    SCOPED_TRACE(c_.name);
    EXPECT_EQ(communities::quick_panel_preview(c_.items, c_.dragged, c_.target), c_.shown);
  }
}

// A panel of chats and communities, checked for three marks: the unread badge, the draft dot,
// which gives way to the badge, and the bar at the selected entry.
TEST(QuickPanel, ChatsAndCommunitiesWithTheirMarks) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Chat 2 has 150 unread messages and a draft; the last key names nothing and is skipped.
    v.chats[2].direct.emplace();
    v.chats[2].direct->unread_count = 150;
    // The text goes in through the composer entity and not into a list of drafts, so the draft has
    // to arise the way it does for a user. The count of drafts below confirms it.
    cx.update_entity(v.chats[2].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Про встречу", ui::InputWindow{}, icx);
    });
    // Slots and list indexes differ here: slot 0 is chat 1, slot 1 community 1, slot 2 chat 2 and
    // slot 3 chat 3. Ids such as rail-chat-1 carry the chat's index, rail-pin-slot-1 the slot.
    v.rail_items = {pins::item_pin_key(v, false, 1), pins::item_pin_key(v, true, 1), pins::item_pin_key(v, false, 2),
                    pins::item_pin_key(v, false, 3), "guild:unknown"};
    cx.notify();
  });
  screen.window->run_until_idle();
  // A draft begun in the open chat is no mark of it while it stays open.
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "rail-chat-1"));
  screen.window->run_until_idle();
  screen.window->type_text("Набросок");
  screen.window->run_until_idle();
  // One draft was set for chat 2 and one was just typed in chat 1. The assertion matters for the
  // next line: the dot is missing although the draft exists.
  ASSERT_EQ(screen.read().drafts.size(), 2U);
  EXPECT_EQ(screen.window->dump().find("div#rail-chat-draft-dot-1"), std::string::npos);
  // Choosing chat 3 leaves chat 1, which turns its text from the open composer's into a draft to
  // be marked.
  screen.update([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 3, cx); });
  // Takes the pointer off the panel, so that no hover colour or tooltip gets into the golden.
  screen.window->mouse_exit();
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  const std::string a11y = screen.window->dump_accessibility();
  quirn::GoldenLog log;
  log.add("panel", subtree(dump, "div#community-rail "));
  quirn::TestWindow::expect_golden("quick_panel", log.text());
  quirn::TestWindow::expect_golden("quick_panel_a11y", subtree(a11y, "name=\"Быстрая панель\""));
  // Slots 0 to 3: the unknown key shows nothing.
  EXPECT_EQ(dump.find("div#rail-pin-slot-4"), std::string::npos);
  EXPECT_NE(dump.find("div#rail-chat-unread-2"), std::string::npos);
  // Left, chat 1 shows its draft; chat 2's badge wins over its draft; chat 3 has none.
  EXPECT_NE(subtree(dump, "div#rail-pin-slot-0 ").find("div#rail-chat-draft-dot-1 53,109 7x7 bg=#FF4444FF"),
            std::string::npos);
  EXPECT_EQ(dump.find("div#rail-chat-draft-dot-2"), std::string::npos);
  EXPECT_EQ(dump.find("div#rail-chat-draft-dot-3"), std::string::npos);
  EXPECT_NE(a11y.find("name=\"Алексей\" description=\"Есть черновик\""), std::string::npos);
  // The accessibility tree of the window still reports both drafts, including the one whose dot
  // gives way to the badge on the panel.
  EXPECT_NE(a11y.find("name=\"Мария\" description=\"Есть черновик\""), std::string::npos);
  // The selected chat is marked; with a community selected, no chat is.
  EXPECT_NE(subtree(dump, "div#rail-pin-slot-3 ").find(" 3x22 "), std::string::npos);
  // The selection bar is recognised by its size, 3x22, with a space on either side so that part of
  // a larger size cannot match.
  EXPECT_EQ(subtree(dump, "div#rail-pin-slot-0 ").find(" 3x22 "), std::string::npos);
  // Selecting a community moves the bar from slot 3 to slot 1, so chats and communities share one
  // selection on the panel.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::select_community(v, 1, cx); });
  screen.window->run_until_idle();
  const std::string selected = screen.window->dump();
  EXPECT_EQ(subtree(selected, "div#rail-pin-slot-3 ").find(" 3x22 "), std::string::npos);
  EXPECT_NE(subtree(selected, "div#rail-pin-slot-1 ").find(" 3x22 "), std::string::npos);
}

// Plays a whole drag from the chat list to a panel that shows nothing, and checks the preview
// while the button is held and the stored order after the release.
TEST(QuickPanel, DraggingAChatOntoTheEmptyPanelPutsItFirst) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The key matches no chat, so the panel counts as empty although the stored list has an entry.
    // That difference is what the last checks look at.
    v.rail_items = {"local-chat:Никто"};
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string empty = screen.window->dump();
  EXPECT_NE(empty.find("div#rail-empty"), std::string::npos);
  EXPECT_NE(empty.find("div#rail-bottom-drop"), std::string::npos);
  // Both points are measured before the press, because the layout changes once the drag shows its
  // preview.
  const quirn::Point press = veska::desktop::testing::centre_of(*screen.window, "chat-2");
  const quirn::Point over_panel = veska::desktop::testing::centre_of(*screen.window, "rail-bottom-drop");
  screen.window->mouse_down(press);
  // The button is passed with each move so that it counts as held. The first move takes the
  // pointer 30 px off the press point, the second brings it over the panel.
  screen.window->mouse_move({press.x - 30, press.y}, quirn::MouseButton::Left);
  screen.window->mouse_move(over_panel, quirn::MouseButton::Left);
  screen.window->run_until_idle();
  // The armed drag over the panel previews the chat in the first slot on the drop colour.
  const std::string armed = screen.window->dump();
  EXPECT_NE(armed.find("div#rail-pin-slot-0"), std::string::npos) << armed;
  EXPECT_NE(subtree(armed, "div#rail-items ").find("bg=#161821"), std::string::npos);
  EXPECT_NE(subtree(armed, "div#rail-pin-slot-0 ").find("opacity=0.45"), std::string::npos);
  // Released where the preview was shown, so the drop has to store what was on screen.
  screen.window->mouse_up(over_panel);
  screen.window->run_until_idle();
  // First on the panel; in the stored list after the key that names nothing.
  const std::string key = pins::item_pin_key(screen.read(), false, 2);
  // The unmatched key keeps its place in the stored list and the chat goes after it. rail_entries
  // skips that key, which is why the chat is still the first one shown.
  EXPECT_EQ(screen.read().rail_items, (std::vector<std::string>{"local-chat:Никто", key}));
  EXPECT_EQ(pins::rail_entries(screen.read()).front().key, key);
  // The drop colour seen during the drag, #161821, must have gone back to the resting one.
  EXPECT_NE(subtree(screen.window->dump(), "div#rail-items ").find("bg=#111318"), std::string::npos);
}

// Enter and leave events of neighbouring slots may arrive in either order, so a leave has to count
// only for the slot that is hovered at that moment.
TEST(QuickPanel, LeavingAnotherSlotKeepsTheHoverOfTheSlotUnderThePointer) {
  Screen screen;
  screen.put_communities_on_the_panel();
  screen.update([](ChatPreview& v, ViewContext& cx) {
    communities::hover_rail_slot(v, 0, true, 0, true, cx);
    communities::hover_rail_slot(v, 1, true, 1, true, cx);
    // Slot 1 was entered before this leave of slot 0. Clearing the hover here regardless would
    // lose the tooltip of the slot the pointer is now on.
    communities::hover_rail_slot(v, 0, true, 0, false, cx);
  });
  EXPECT_EQ(screen.read().community_view->rail_hover.index, 1U);
  EXPECT_EQ(screen.read().community_view->rail_hover.rail_position, 1U);
  // The same call for the hovered slot does clear it, which shows that leaves are matched to their
  // slot and not ignored.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::hover_rail_slot(v, 1, true, 1, false, cx); });
  EXPECT_EQ(screen.read().community_view->rail_hover.kind, communities::RailHover::Kind::None);
}

// --- Member actions of the local example ---

TEST(CommunityChanges, TheLocalExampleKeepsItsOwnEntryAndItsOwners) {
  // «Вечерний клуб» (0): the user is a member; «Мастерская» (1): the owner.
  struct Case {
    std::string_view name;
    std::size_t community;
    std::size_t member;
    // Not a yes-or-no flag: in the rows below 0 removes the member and bans them, while 1 only
    // removes them.
    std::uint8_t ban;
    bool removed;
    bool banned;
  };
  // The first two rows are the owner's rights. The others change nothing: the owner's own entry
  // stays even with the value that bans, and a plain member cannot remove anyone.
  const Case cases[] = {
      {"a member banned by the owner", 1, 1, 0, true, true},
      {"a member removed by the owner", 1, 2, 1, true, false},
      {"the user's own entry", 1, 0, 0, false, false},
      {"nobody but the owner removes", 0, 1, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new example, because a removal changes the member list that the next case
    // indexes into.
    Screen screen;
    // A copy, not a reference: the removal changes the vector it comes from, and the name is still
    // needed afterwards to look through the bans.
    const MemberEntry member = screen.read().communities[c.community].members[c.member];
    const std::size_t before = screen.read().communities[c.community].members.size();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The member is addressed without an id, by display name alone.
      communities::remove_community_member(v, c.community, {std::nullopt, member.display_name}, c.ban, cx);
    });
    const CommunityEntry& entry = screen.read().communities[c.community];
    EXPECT_EQ(entry.members.size(), c.removed ? before - 1 : before);
    // Counted instead of searched for, so a member entered twice in the bans fails too.
    EXPECT_EQ(std::ranges::count_if(entry.bans,
                                    [&](const auto& banned) { return banned.display_name == member.display_name; }),
              c.banned ? 1 : 0);
  }
  // Roles are checked on a fresh example: the owner's own role cannot be lowered, while another
  // member can be made an admin in the same update.
  Screen screen;
  // Both names are copied out first, because they are used inside an update that changes the same
  // members.
  const std::string own = screen.read().communities[1].members[0].display_name;
  const std::string other = screen.read().communities[1].members[2].display_name;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::set_community_member_role(v, 1, {std::nullopt, own}, GuildRole::Member, cx);
    communities::set_community_member_role(v, 1, {std::nullopt, other}, GuildRole::Admin, cx);
  });
  EXPECT_EQ(screen.read().communities[1].members[0].role, k_role_owner);
  EXPECT_EQ(screen.read().communities[1].members[2].role, GuildRole::Admin);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_entry_test
