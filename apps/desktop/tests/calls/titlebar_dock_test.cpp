// The main window's title-bar content in the local example's 1280×800
// headless window with its own title bar: the context label for what the
// main pane shows, and the active-call dock with its return, device and
// hang-up buttons (a whole-subtree golden with its accessibility dump),
// driven through clicks in the window.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "calls/call_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::titlebar_dock_test {  // Named: unity batches.

using calls::CallPhase;

// Each test builds its own Screen, so no state passes between tests. Helpers change the view
// through act(), which settles the window, and the dumps are read afterwards. Members are
// destroyed in reverse order: the view handle and the window go before the app, and the app before
// the platform.
struct Screen {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;

  // The window's builder callback fills in view, and the act() call at the end already needs it.
  // The UI library is set up before the window opens, as the view is built during the opening.
  Screen() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.custom_titlebar = true;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
    act([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  }
  template <class F>
  void act(F&& fn) {
    // Runs fn on the view, then lets the window go idle, so a dump taken after act() shows the
    // finished result of the change.
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  [[nodiscard]] std::string bar(std::string_view root) const { return testing::dump_subtree(window->dump(), root); }
  [[nodiscard]] std::string dock() const { return bar("div#active-call-dock "); }
  /// The first chat of the first community's rooms that is (or is not) a voice room.
  [[nodiscard]] std::size_t room_chat(bool voice) const {
    // The result is an index into chats, not a position within rooms. With no match the failure is
    // recorded but the test goes on with chat 0.
    for (const RoomEntry& room : read().communities[0].rooms) {
      if (room.voice == voice) return room.chat_index;
    }
    ADD_FAILURE() << "no such room";
    return 0;
  }
  /// A direct chat with someone (no room, not the saved messages).
  [[nodiscard]] std::size_t direct_chat(std::size_t skip = 0) const {
    for (std::size_t n = 0; n < read().chats.size(); ++n) {
      // skip drops only when the first two conditions hold, so it counts direct chats alone. With
      // skip 1 the first direct chat compares 1 with 0 and is passed over, and the second compares
      // 0 with 0 and is returned.
      if (!read().chats[n].room && !read().chats[n].favourites && skip-- == 0) return n;
    }
    ADD_FAILURE() << "no direct chat";
    return 0;
  }
  // Selecting goes through select_chat, while nullopt clears the selection directly and leaves the
  // main pane with no chat.
  void open(std::optional<std::size_t> chat) {
    act([&](ChatPreview& v, ViewContext& cx) {
      if (chat) {
        reading::select_chat(v, *chat, cx);
      } else {
        v.selected_chat.reset();
      }
      cx.notify();
    });
  }
  // Only the phase and kind given here set up the call. Whether its chat is the one on show
  // depends on the open() calls around it, so their order matters in each test.
  void call(std::size_t chat, std::uint8_t kind, CallPhase phase) {
    act([&](ChatPreview& v, ViewContext& cx) {
      (void)testing::show_call(v, chat, kind, phase);
      cx.notify();
    });
  }
};

// A plain substring search, so the pieces carry their own limits. Quotes on both sides keep "·"
// from matching "· Локально", and a trailing space after an id keeps it from matching a longer id.
bool holds(const std::string& dump, std::string_view piece) { return dump.find(piece) != std::string::npos; }

TEST(TitlebarContent, TheLabelNamesWhatTheMainPaneShows) {
  Screen screen;
  const std::size_t text_room = screen.room_chat(false);
  const std::size_t voice_room = screen.room_chat(true);
  const std::size_t direct = screen.direct_chat();
  const std::string community = screen.read().communities[0].name;
  // shown is looked up in the whole label row, absent only in what is left once the network
  // indicator is cut out.
  struct Case {
    const char* what;
    std::optional<std::size_t> chat;
    std::optional<std::size_t> community;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // The cases share one Screen, and each sets both the chat and the community, so nothing carries
  // over from the case before. The room cases leave the community unset, so the name a text room
  // shows comes from the room itself. Index 99 gives the same label as having nothing selected.
  const Case cases[] = {
      {"nothing open", std::nullopt, std::nullopt, {"\"Личные сообщения\"", "\"· Локально\""}, {"svg"}},
      {"a text room", text_room, std::nullopt,
       {"\"" + community + "\"", "\"·\"", "icons/hash.svg", "\"" + screen.read().chats[text_room].title + "\""},
       {"volume-2"}},
      {"a voice room", voice_room, std::nullopt, {"icons/volume-2.svg"}, {"hash.svg"}},
      {"a direct chat", direct, std::nullopt, {"\"" + screen.read().chats[direct].title + "\""}, {"\"·\"", "svg"}},
      {"only a community selected", std::nullopt, 0, {"\"" + community + "\""}, {"\"·\""}},
      {"a community index past the end", std::nullopt, 99, {"\"Личные сообщения\""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen.open(c.chat);
    screen.act([&](ChatPreview& v, ViewContext& cx) {
      // Set after the chat is opened, so the case's value is the one that stands, whatever
      // selecting the chat did to it.
      v.selected_community = c.community;
      cx.notify();
    });
    // The network indicator comes first, then the label row.
    const std::string label = screen.bar("div#titlebar-context ");
    ASSERT_FALSE(label.empty()) << screen.window->dump();
    EXPECT_TRUE(holds(label, "#titlebar-network-indicator ")) << label;
    for (const std::string& piece : c.shown) EXPECT_TRUE(holds(label, piece)) << piece << "\n" << label;
    // What follows the indicator is the label's own.
    std::string own = label;
    // The indentation is kept so that the indicator's text is found in label exactly as it stands
    // there. Left in, an icon of the indicator's own could break the "svg" checks, which are about
    // the label.
    const std::string indicator = testing::dump_subtree(label, "#titlebar-network-indicator ", testing::SubtreeIndent::keep);
    own.erase(own.find(indicator), indicator.size());
    for (const std::string& piece : c.absent) EXPECT_FALSE(holds(own, piece)) << piece << "\n" << own;
  }
}

TEST(ActiveCallDock, AnOutgoingCallElsewhereOffersTheWayBackAndHangUp) {
  Screen screen;
  const std::size_t called = screen.direct_chat(0);
  // Skipping one direct chat gives a different chat from the called one, so the call is not what
  // the main pane shows.
  const std::size_t other = screen.direct_chat(1);
  screen.call(called, calls::k_call_kind_direct, CallPhase::Outgoing);
  screen.open(other);
  const std::string dock = screen.dock();
  ASSERT_FALSE(dock.empty()) << screen.window->dump();
  quirn::TestWindow::expect_golden("titlebar_dock_outgoing", testing::renumbered_dump(dock));
  const std::string a11y = screen.window->dump_accessibility();
  // The accessibility dump is searched by accessible name, where the element dumps are searched by
  // id.
  quirn::TestWindow::expect_golden("titlebar_dock_outgoing_a11y",
                                   testing::dump_subtree(a11y, "name=\"Активный звонок\""));
  EXPECT_FALSE(holds(dock, "#titlebar-voice-mic ")) << "no device switches before the call is on";

  // The voice target goes back to the call with its chat open; the call's
  // surface then covers the title bar.
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-target"));
  // Clicks go straight to the window and not through act(), so each needs its own run to idle
  // before the state is read.
  screen.window->run_until_idle();
  // selected_chat is optional, so this also fails when no chat is selected.
  EXPECT_EQ(screen.read().selected_chat, called);
  EXPECT_TRUE(screen.dock().empty());
  EXPECT_FALSE(testing::dump_subtree(screen.window->dump(), "div#voice-scene ").empty());

  // The dock went away with the return to the call, so another chat is opened again to bring its
  // hang-up button back.
  screen.open(other);
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-hangup"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->call_view) << "the dock's hang-up ends the call";
  // The context label is still there once the call is over.
  EXPECT_FALSE(screen.bar("div#titlebar-context ").empty()) << screen.window->dump();
}

TEST(ActiveCallDock, AHiddenCallKeepsItsSwitchesInTheDockAndComesBack) {
  Screen screen;
  const std::size_t chat = screen.direct_chat();
  // The chat is opened before the call starts in it, so the call takes the main pane and the dock
  // begins empty.
  screen.open(chat);
  screen.call(chat, calls::k_call_kind_direct, CallPhase::InCall);
  ASSERT_TRUE(screen.dock().empty()) << "the call in the main pane covers the title bar";
  ASSERT_TRUE(veska::desktop::testing::click_element(*screen.window, "hide-call")) << screen.window->dump();
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().call_surface_state->call_hidden);
  EXPECT_EQ(screen.read().selected_chat, chat) << "hiding keeps the chat open";
  // The dock appears although the call's own chat is still selected: hiding the call is enough,
  // without moving to another chat.
  ASSERT_TRUE(holds(screen.dock(), "#titlebar-voice-return ")) << screen.window->dump();
  EXPECT_TRUE(holds(screen.dock(), "\"· В звонке\"")) << screen.dock();

  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-mic"));
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().call_surface_state->call_view->microphone_muted);
  // The button is named after what the next click does, so a muted microphone reads as "switch the
  // microphone on". The deafen button below follows the same rule.
  EXPECT_TRUE(holds(screen.window->dump_accessibility(), "name=\"Включить микрофон\""));
  EXPECT_TRUE(holds(screen.dock(), "icons/mic-off.svg")) << screen.dock();
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-deafen"));
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().call_surface_state->call_view->deafened);
  EXPECT_TRUE(holds(screen.window->dump_accessibility(), "name=\"Включить звук\""));

  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-return"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->call_hidden) << "\"Вернуться\" shows the call again";
  EXPECT_EQ(screen.read().selected_chat, chat);
  EXPECT_TRUE(screen.dock().empty());
}

TEST(ActiveCallDock, HidingEndsOnlyTheFullScreenTheCallModeEntered) {
  // Both rounds start from a new Screen and a window switched to full screen, so the flag set
  // below is the only difference.
  for (const bool entered_by_call : {true, false}) {
    SCOPED_TRACE(entered_by_call ? "entered by the call mode" : "the window was full screen before");
    Screen screen;
    const std::size_t chat = screen.direct_chat();
    screen.open(chat);
    screen.call(chat, calls::k_call_kind_direct, CallPhase::InCall);
    screen.window->window().toggle_fullscreen();
    screen.act([&](ChatPreview& v, ViewContext& cx) {
      // The optional holds who entered full screen: true for the call mode, false when the window
      // was already so. Hiding leaves full screen in the first case, keeps it in the second, and
      // empties the optional in both.
      v.call_surface_state->call_fullscreen = entered_by_call;
      // The menu is given a value first, so that the check for k_call_menu_none below tests what
      // hide_call does.
      v.call_surface_state->call_menu = 0;
      calls::hide_call(v, screen.window->window(), cx);
    });
    const calls::CallSurfaceState& state = *screen.read().call_surface_state;
    EXPECT_TRUE(state.call_hidden);
    EXPECT_EQ(state.call_menu, calls::k_call_menu_none) << "the call's menu closes";
    EXPECT_FALSE(state.call_fullscreen.has_value());
    EXPECT_EQ(screen.window->window().is_fullscreen(), !entered_by_call);
  }
}

TEST(ActiveCallDock, AVoiceRoomShowsItsCommunityAndNoStatus) {
  Screen screen;
  const std::size_t room = screen.room_chat(true);
  screen.call(room, calls::k_call_kind_room, CallPhase::InCall);
  screen.open(screen.direct_chat());
  const std::string dock = screen.dock();
  EXPECT_TRUE(holds(dock, "\"" + screen.read().communities[0].name + "\"")) << dock;
  EXPECT_TRUE(holds(dock, "icons/volume-2.svg")) << dock;
  // A direct call in the same phase does show "· В звонке" in its dock.
  EXPECT_FALSE(holds(dock, "В звонке")) << "a room call shows no status";
  // Checked before the share starts, so that the icon found afterwards can only come from the
  // share.
  EXPECT_FALSE(holds(dock, "icons/monitor.svg"));

  // The own screen share live: a red monitor icon follows the call's title.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // A default-made share is enough, as the dock shows the icon once the optional holds a value.
    v.call_surface_state->call_view->simulated_share.emplace();
    cx.notify();
  });
  const std::string shared = screen.dock();
  const std::size_t monitor = shared.find("svg \"icons/monitor.svg\"");
  // Fatal, because substr below would throw if it were given npos as its start.
  ASSERT_NE(monitor, std::string::npos) << shared;
  // The text is cut from the icon to the end of its line, so the red must be the icon's own and
  // not that of a later element.
  EXPECT_TRUE(holds(shared.substr(monitor, shared.find('\n', monitor) - monitor), "color=#FF4444FF")) << shared;
}

// A voice room's screen keeps the window's buttons and the dock over it,
// and goes back to the chats as a direct call does, by its hide button or
// Escape, the user staying in the room.
TEST(ActiveCallDock, AVoiceRoomsScreenKeepsTheWindowButtonsAndGoesBackToTheChats) {
  Screen screen;
  const std::size_t room = screen.room_chat(true);
  screen.open(room);
  screen.call(room, calls::k_call_kind_room, CallPhase::InCall);
  // Run before the first hide and after each return, so coming back must restore the same screen,
  // with the window buttons, the dock and the hide button.
  const auto on_screen = [&] {
    const std::string dump = screen.window->dump();
    EXPECT_FALSE(testing::dump_subtree(dump, "div#voice-scene ").empty()) << dump;
    for (const char* button : {"#window-minimize ", "#window-close ", "#active-call-dock ", "#hide-call "}) {
      EXPECT_TRUE(holds(dump, button)) << button << "\n" << dump;
    }
  };
  on_screen();
  EXPECT_FALSE(holds(screen.dock(), "#titlebar-voice-return ")) << "the room is watched";
  // Each round ends with the call shown again through the return button, so Escape starts from the
  // same state as the hide button did.
  for (const bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "Escape" : "the hide button");
    if (by_escape) {
      screen.window->keystroke("escape");
    } else {
      ASSERT_TRUE(veska::desktop::testing::click_element(*screen.window, "hide-call"));
    }
    screen.window->run_until_idle();
    EXPECT_TRUE(screen.read().call_surface_state->call_hidden);
    // Hiding differs from hanging up: call_view keeps its value here, while the dock's hang-up
    // empties it.
    ASSERT_TRUE(screen.read().call_surface_state->call_view) << "still in the room";
    EXPECT_TRUE(testing::dump_subtree(screen.window->dump(), "div#voice-scene ").empty());
    ASSERT_TRUE(holds(screen.dock(), "#titlebar-voice-return ")) << screen.window->dump();
    screen.window->click(veska::desktop::testing::centre_of(*screen.window, "titlebar-voice-return"));
    screen.window->run_until_idle();
    EXPECT_FALSE(screen.read().call_surface_state->call_hidden);
    on_screen();
  }
}

}  // namespace veska::desktop::chat_preview::titlebar_dock_test
