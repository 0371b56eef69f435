// The participant menu through the window: the local example's call peer
// (volume, mute, HUD, Tab round the rows, Escape and a press outside), the
// window it was opened in, and a community member's person rows against
// the loopback service ("Профиль" opens the person's panel, "Написать
// сообщение" their conversation).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::voice_menu_test {  // Named: unity batches.
namespace {

using calls::CallPhase;
using desktop::testing::centre_of;
using desktop::testing::click_element;
using desktop::testing::focused_control;

/// The local example in a 1280×800 headless window with a 1:1 call of chat 1 in call.
struct ExampleCall {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;

  ExampleCall() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
    act([](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      reading::select_chat(v, 1, cx);
      auto& call = v.call_surface_state->call_view.emplace();
      call.chat_index = 1;
      call.phase = CallPhase::InCall;
      cx.notify();
    });
  }
  template <class F>
  void act(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  [[nodiscard]] const calls::ParticipantMenu& menu() const { return read().call_surface_state->participant_menu; }
  void right_press(quirn::TestWindow& on, std::string_view id) {
    const quirn::Point at = centre_of(on, id);
    on.mouse_down(at, quirn::MouseButton::Right);
    on.mouse_up(at, quirn::MouseButton::Right);
    on.run_until_idle();
  }
  [[nodiscard]] std::string menu_dump(quirn::TestWindow& on) const {
    return testing::dump_subtree(on.dump(), "div#voice-context-menu ");
  }
  [[nodiscard]] std::uint8_t slider() const { return menu().volume->read(*app).value(); }
};

TEST(VoiceMenu, TheCallPeersMenuSetsItsVolumeMutesAndSwitchesTheHud) {
  ExampleCall fx;
  const std::string before = focused_control(*fx.window);
  fx.right_press(*fx.window, "call-peer-0");
  ASSERT_TRUE(fx.menu().open);
  EXPECT_EQ(fx.menu().target, (calls::MenuTarget{calls::MenuTarget::Kind::CallPeer, {}, 1}));
  std::string dump = "# the call's peer: its volume at 100, the mute and the HUD rows\n" + fx.menu_dump(*fx.window);
  const std::string a11y = fx.window->dump_accessibility();
  std::string a11y_dump = testing::dump_subtree(a11y, "menu #");
  const auto focused = [&](std::size_t row) {
    return row == 9 ? fx.window->is_focused(fx.menu().volume->read(*fx.app).focus_handle())
                    : fx.window->is_focused(*fx.menu().row_focus[row]);
  };
  constexpr std::size_t slider = 9, mute = 2, hud = 4;
  EXPECT_TRUE(focused(slider)) << "the volume comes first";
  // Tab goes round the rows; Shift+Tab back round.
  for (const std::size_t next : {mute, hud, slider}) {
    fx.window->keystroke("tab");
    fx.window->run_until_idle();
    EXPECT_TRUE(focused(next)) << next;
  }
  fx.window->keystroke("shift-tab");
  fx.window->run_until_idle();
  EXPECT_TRUE(focused(hud));

  // The mute row goes to 0 and back to the level before; the call plays it.
  ASSERT_TRUE(click_element(*fx.window, "voice-source-muted"));
  fx.window->run_until_idle();
  EXPECT_EQ(fx.slider(), 0);
  EXPECT_EQ(fx.read().call_surface_state->call_view->peer_level, 0);
  dump += "# muted\n" + fx.menu_dump(*fx.window);
  ASSERT_TRUE(click_element(*fx.window, "voice-source-muted"));
  fx.window->run_until_idle();
  EXPECT_EQ(fx.slider(), 100);
  EXPECT_EQ(fx.read().call_surface_state->call_view->peer_level, 100);

  // The HUD switch keeps the menu open.
  ASSERT_TRUE(click_element(*fx.window, "voice-show-hud"));
  fx.window->run_until_idle();
  EXPECT_TRUE(fx.read().call_surface_state->hud_hidden);
  EXPECT_TRUE(fx.menu().open);
  dump += "# the HUD hidden\n" + fx.menu_dump(*fx.window);
  a11y_dump += "# the HUD hidden\n" + testing::dump_subtree(fx.window->dump_accessibility(), "name=\"Показывать HUD\"");
  quirn::TestWindow::expect_golden("voice_menu_call_peer", dump);
  quirn::TestWindow::expect_golden("voice_menu_call_peer_a11y", a11y_dump);

  // Escape closes it and gives the keyboard back.
  fx.window->keystroke("escape");
  fx.window->run_until_idle();
  EXPECT_TRUE(fx.window->last_key().handled());
  EXPECT_FALSE(fx.menu().open);
  EXPECT_TRUE(fx.menu_dump(*fx.window).empty());
  EXPECT_EQ(focused_control(*fx.window), before);

  // The call's own menu holds the HUD row only; a press outside closes it.
  fx.right_press(*fx.window, "voice-scene");
  ASSERT_TRUE(fx.menu().open);
  const std::string own = fx.menu_dump(*fx.window);
  EXPECT_NE(own.find("\"Показывать HUD\""), std::string::npos) << own;
  EXPECT_EQ(own.find("peer-volume"), std::string::npos) << own;
  fx.window->click(quirn::Point{4, 400});
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.menu().open);
}

// The HUD is the shown call's: without one the switch changes nothing, and
// the hang-up's clearing is all the HUD state a call leaves behind.
TEST(VoiceMenu, TheHudSwitchActsOnlyWhileACallIsShown) {
  ExampleCall fx;
  fx.act([](ChatPreview& v, ViewContext& cx) { calls::toggle_call_hud(v, cx); });
  EXPECT_TRUE(fx.read().call_surface_state->hud_hidden);
  fx.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->clear_call_view();
    calls::toggle_call_hud(v, cx);
  });
  EXPECT_FALSE(fx.read().call_surface_state->hud_hidden) << "no call shown";
}

TEST(VoiceMenu, ItIsDrawnOnlyInItsWindowAndWhileItsCallIsShown) {
  ExampleCall fx;
  fx.right_press(*fx.window, "call-peer-0");
  ASSERT_FALSE(fx.menu_dump(*fx.window).empty());
  // Another chat selected: the call is not shown, nor its menu.
  fx.act([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 0, cx); });
  EXPECT_TRUE(fx.menu_dump(*fx.window).empty());
  fx.act([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 1, cx); });
  fx.act([](ChatPreview& v, ViewContext& cx) { (void)calls::dismiss_voice_menu(v, *cx.app().window(*v.main_window), cx); });

  // Opened in the pop-out, it is drawn there and not in the main window.
  fx.window->click(centre_of(*fx.window, "call-popout-toggle"));
  fx.window->run_until_idle();
  const auto popout = fx.read().call_surface_state->popout_window;
  ASSERT_TRUE(popout.has_value());
  quirn::TestWindow second(fx.app, quirn::AnyWindowHandle(popout->window));
  second.draw();
  fx.right_press(second, "call-peer-0");
  ASSERT_TRUE(fx.menu().open);
  fx.window->run_until_idle();
  second.run_until_idle();
  EXPECT_FALSE(fx.menu_dump(second).empty()) << second.dump();
  EXPECT_TRUE(fx.menu_dump(*fx.window).empty());
  second.keystroke("escape");
  second.run_until_idle();
  EXPECT_FALSE(fx.menu().open) << "the pop-out's Escape closes the menu first";
}

TEST(VoiceMenu, AMembersProfileAndMessageRowsOpenTheirPanelAndConversation) {
  room_screen::RoomScreen screen;
  const std::string ira = testing::person_id(2);
  screen.service.put_community({.id = room_screen::k_club, .name = "Клуб", .role = "owner", .members = 2});
  screen.service.add_conversation({.id = ira, .username = "ira", .display_name = "Ира"});
  screen.sign_in();
  const auto open_members = [&] {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_community_form(v, CommunityView(community_view::Members{screen.community(), false}), true, cx);
    });
    screen.wait_view([](const ChatPreview& v) { return v.communities[0].details_loaded; }, "the members");
    screen.window->run_until_idle();
  };
  const auto open_menu = [&] {
    const quirn::Point at = centre_of(*screen.window, "manage-member-" + ira);
    screen.window->mouse_down(at, quirn::MouseButton::Right);
    screen.window->mouse_up(at, quirn::MouseButton::Right);
    screen.window->run_until_idle();
  };
  open_members();
  // Oneself has no menu.
  const quirn::Point own = centre_of(*screen.window, "manage-member-" + std::string(testing::k_account));
  screen.window->mouse_down(own, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->participant_menu.open);

  open_menu();
  const std::string menu = testing::dump_subtree(screen.window->dump(), "div#voice-context-menu ");
  const std::string a11y = testing::dump_subtree(screen.window->dump_accessibility(), "menu #");
  quirn::TestWindow::expect_golden("voice_menu_member", "# without a call: the person rows only\n" + menu + a11y);

  // "Написать сообщение" leaves the member list for the conversation.
  ASSERT_TRUE(click_element(*screen.window, "voice-peer-message"));
  screen.wait_view(
      [](const ChatPreview& v) {
        return v.selected_chat && v.chats[*v.selected_chat].title == "Ира" && v.profile_stack.cards.empty();
      },
      "the conversation", &*screen.window);
  EXPECT_FALSE(screen.read().call_surface_state->participant_menu.open);
  const std::size_t chat = *screen.read().selected_chat;

  // "Профиль" opens the person's panel beside it.
  open_members();
  open_menu();
  ASSERT_TRUE(click_element(*screen.window, "voice-peer-profile")) << screen.window->dump();
  screen.wait_view(
      [&](const ChatPreview& v) {
        return v.message_tools && v.message_tools->peer_panel && v.message_tools->peer_panel->chat == chat &&
               v.selected_chat == chat;
      },
      "the person's panel", &*screen.window);

  // The members page opened again closes the person's panel, which would
  // lie over it and take the right press meant for a member row.
  open_members();
  EXPECT_FALSE(screen.read().message_tools->peer_panel.has_value());
  open_menu();
  EXPECT_TRUE(screen.read().call_surface_state->participant_menu.open);
  EXPECT_NE(screen.window->dump().find("div#voice-context-menu "), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::voice_menu_test
