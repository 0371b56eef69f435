// The LAN lobby in a headless window: opened by the sign-in footer's real
// button, both faces as the user and a screen reader meet them, a room
// hosted on the loopback and left, and the controller's state rules.

#include "veska/desktop/chat_preview/lan/lobby.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "communities/room_screen_support.hpp"
#include "element_centre.hpp"
#include "sign_in_form_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::testing {
namespace lobby_test {

using veska::media::rtc::Address;
using namespace std::chrono_literals;

std::shared_ptr<lan::LanService> fake_service(std::vector<platform::lan::LanInterface> interfaces) {
  auto service = std::make_shared<lan::LanService>();
  service->list_interfaces = [interfaces] { return lan::Lobby::InterfacesResult(interfaces); };
  service->room_options.devices.host = std::make_shared<platform::testing::FakeAudioHost>();
  service->room_options.join_engine = [host = std::make_shared<platform::testing::FakeAudioHost>()](
                                          platform::calls::CallWorkerInput& input) {
    platform::calls::CallEngineOptions options;
    options.devices.host = host;
    return platform::calls::run_call_engine(input, options);
  };
  return service;
}

const std::vector<platform::lan::LanInterface> k_two_interfaces = {
    {Address::v4(10, 77, 0, 1, 0), "Ethernet"},
    {Address::v4(127, 0, 0, 1, 0), "Петля"},
};

struct LobbyWindow : SignInFixture {
  explicit LobbyWindow(std::vector<platform::lan::LanInterface> interfaces = k_two_interfaces) : SignInFixture("cloud", true) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    update([&](ChatPreview& preview, ViewContext&) {
      preview.lan_service = fake_service(std::move(interfaces));
      preview.play_chime = [this](std::uint8_t kind, float) { chimes.push_back(kind); };
    });
    window.emplace(quirn::TestWindow::open(app, {"", 368, 640}, [&](quirn::Window&, quirn::App&) { return *view; }));
    window->run_until_idle();
  }
  void click(std::string_view id) {
    const std::string dump = window->dump();
    const auto centre = desktop::testing::find_centre(dump, "#" + std::string(id) + " ");
    ASSERT_TRUE(centre.has_value()) << id << "\n" << dump;
    window->click(*centre);
    window->run_until_idle();
  }
  const lan::Lobby& lobby() const { return app->read(*read().lan_lobby); }
  void wait_lobby(const std::function<bool(const lan::Lobby&)>& done, std::string_view what) {
    wait_view([&](const ChatPreview& preview) { return preview.lan_lobby && done(app->read(*preview.lan_lobby)); },
              what, &*window);
  }
  std::vector<std::uint8_t> chimes;
  std::optional<quirn::TestWindow> window;
};

TEST(LanLobbyWindow, OpensFromTheSignInFooterHostsARoomAndGoesBack) {
  LobbyWindow fx;
  fx.click("login-lan-room");
  fx.wait_lobby([](const lan::Lobby& lobby) { return lobby.interfaces.size() == 2; }, "the interface list");
  // The invitation field has the keyboard as the lobby opens: typed text lands in it.
  fx.window->type_text("veska");
  fx.window->run_until_idle();
  EXPECT_EQ(fx.app->read(fx.lobby().link_input).text(), "veska") << "the invitation field has no keyboard focus";
  fx.app->update_entity(fx.lobby().link_input,
                        [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text("", {}, icx); });
  fx.window->run_until_idle();
  quirn::TestWindow::expect_golden("lan_lobby_idle", fx.window->dump());
  quirn::TestWindow::expect_golden("lan_lobby_idle_a11y", fx.window->dump_accessibility());

  // With two interfaces nothing is chosen until a row is clicked.
  EXPECT_FALSE(fx.lobby().selected_interface);
  fx.click("lan-interface1");
  ASSERT_TRUE(fx.lobby().selected_interface);
  EXPECT_EQ(*fx.lobby().selected_interface, k_two_interfaces[1].address);
  fx.click("lan-host");
  fx.wait_lobby([](const lan::Lobby& lobby) { return lobby.invitation && lobby.participants == 1; }, "the hosted room");
  EXPECT_EQ(fx.chimes, (std::vector<std::uint8_t>{2}));
  fx.click("lan-copy");
  const auto copied = fx.platform->read_from_clipboard();
  ASSERT_TRUE(copied && !copied->entries.empty());
  EXPECT_EQ(std::get<quirn::ClipboardText>(copied->entries[0]).text, *fx.lobby().invitation);
  fx.click("lan-deafen");
  EXPECT_TRUE(fx.lobby().muted && fx.lobby().deafened);
  quirn::TestWindow::expect_golden("lan_lobby_room", fx.window->dump());
  quirn::TestWindow::expect_golden("lan_lobby_room_a11y", fx.window->dump_accessibility());
  // The microphone button with the sound off turns both back on: chime 9.
  fx.click("lan-mute");
  EXPECT_FALSE(fx.lobby().muted || fx.lobby().deafened);
  EXPECT_EQ(fx.chimes, (std::vector<std::uint8_t>{2, 8, 9}));
  // The microphone alone: off with chime 6, on again with chime 7.
  fx.click("lan-mute");
  EXPECT_TRUE(fx.lobby().muted && !fx.lobby().deafened);
  fx.click("lan-mute");
  EXPECT_FALSE(fx.lobby().muted);
  EXPECT_EQ(fx.chimes, (std::vector<std::uint8_t>{2, 8, 9, 6, 7}));

  fx.click("lan-back");
  fx.wait_view([](const ChatPreview& preview) { return !preview.lan_lobby; }, "the lobby to close", &*fx.window);
  EXPECT_EQ(fx.chimes, (std::vector<std::uint8_t>{2, 8, 9, 6, 7, 3}));
  EXPECT_NE(fx.window->dump().find("#login-lan-room "), std::string::npos) << "the sign-in screen did not come back";
}

// The keyboard keeps working when the control that held it goes: a press on
// the disabled "Создать комнату" leaves Tab its way into the lobby, and the
// hosting view that replaces the button starts on "Скопировать приглашение",
// where Enter copies, Tab moves on and Escape leaves.
TEST(LanLobbyWindow, TheHostingViewTakesTabEnterAndEscapeAfterCreateRoom) {
  LobbyWindow fx;
  fx.click("login-lan-room");
  fx.wait_lobby([](const lan::Lobby& lobby) { return lobby.interfaces.size() == 2; }, "the interface list");
  const auto focused = [&](std::string_view id) {
    const std::string a11y = fx.window->dump_accessibility();
    const std::size_t at = a11y.find("automation-id=\"" + std::string(id) + "\"");
    return at != std::string::npos && a11y.substr(at, a11y.find('\n', at) - at).find("[focused]") != std::string::npos;
  };
  // Nothing chosen yet: the button is disabled, and the press on it leaves nothing focused.
  fx.click("lan-host");
  fx.window->keystroke("tab");
  fx.window->type_text("v");
  fx.window->run_until_idle();
  EXPECT_EQ(fx.app->read(fx.lobby().link_input).text(), "v") << "Tab went nowhere";

  fx.click("lan-interface1");
  fx.click("lan-host");
  fx.wait_lobby([](const lan::Lobby& lobby) { return lobby.invitation && lobby.participants == 1; }, "the hosted room");
  EXPECT_TRUE(focused("lan-copy")) << fx.window->dump_accessibility();
  fx.window->keystroke("enter");
  fx.window->run_until_idle();
  const auto copied = fx.platform->read_from_clipboard();
  ASSERT_TRUE(copied && !copied->entries.empty()) << "Enter copied nothing";
  EXPECT_EQ(std::get<quirn::ClipboardText>(copied->entries[0]).text, *fx.lobby().invitation);
  fx.window->keystroke("tab");
  fx.window->run_until_idle();
  EXPECT_TRUE(focused("lan-mute")) << fx.window->dump_accessibility();
  fx.window->keystroke("escape");
  fx.wait_view([](const ChatPreview& preview) { return !preview.lan_lobby; }, "Escape to leave the room", &*fx.window);
}

TEST(LanLobby, ConnectRulesAndLateResults) {
  LobbyWindow fx({{Address::v4(127, 0, 0, 1, 0), "Петля"}});
  fx.click("login-lan-room");
  fx.wait_lobby([](const lan::Lobby& lobby) { return lobby.selected_interface.has_value(); }, "one interface chosen");
  const auto lobby = *fx.read().lan_lobby;
  // A link of white space starts nothing: no generation, no status.
  fx.app->update_entity(lobby, [](lan::Lobby& self, lan::Lobby::Cx& cx) {
    cx.app().update_entity(self.link_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text(" \n ", {}, icx);
    });
    self.connect(false, cx);
    EXPECT_EQ(self.generation, 0U);
    EXPECT_FALSE(self.busy);
    // Hosting starts; a second click while it runs starts nothing.
    self.connect(true, cx);
    EXPECT_TRUE(self.busy);
    self.connect(true, cx);
    EXPECT_EQ(self.generation, 1U);
    // Leaving while it starts: the late room is released, never shown.
    self.leave(cx);
    EXPECT_FALSE(self.busy);
  });
  fx.wait_view([&](const ChatPreview&) { return true; }, "idle");
  for (int i = 0; i < 50; ++i) {
    fx.platform->run_until_idle();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(fx.lobby().room) << "a room that came after leaving was shown";
  EXPECT_FALSE(fx.lobby().status);

  // A failed join shows the lobby's own text, not the service's.
  fx.app->update_entity(lobby, [](lan::Lobby& self, lan::Lobby::Cx& cx) {
    cx.app().update_entity(self.link_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("veska-lan://8.8.8.8:1/v1/x.y", {}, icx);
    });
    self.connect(false, cx);
  });
  fx.wait_lobby([](const lan::Lobby& self) { return self.status.has_value(); }, "the join failure");
  EXPECT_EQ(*fx.lobby().status, "Не удалось подключиться. Проверьте приглашение, сеть и доступ к аудиоустройству.");
  EXPECT_FALSE(fx.lobby().busy);
}

// Signed in, the account menu's row closes the settings and opens the lobby,
// unless a call is in progress: then the status notice asks to end it first.
TEST(LanLobby, TheAccountMenuOpensTheLobbyUnlessACallIsInProgress) {
  for (const bool in_call : {false, true}) {
    SCOPED_TRACE(in_call ? "in a call" : "no call");
    room_screen::RoomScreen screen;
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext&) {
      v.animations_enabled = false;
      v.lan_service = fake_service(k_two_interfaces);
      if (in_call) v.call_surface_state.emplace().call_view.emplace();
    });
    quirn::TestWindow& w = *screen.window;
    for (const char* id : {"settings", "settings-actions", "lan-room-from-account"}) {
      w.draw();
      const auto at = desktop::testing::find_centre(w.dump(), "#" + std::string(id) + " ");
      ASSERT_TRUE(at.has_value()) << id << "\n" << w.dump();
      w.click(*at);
      w.run_until_idle();
    }
    EXPECT_FALSE(settings::settings_shown(screen.read()));
    w.draw();
    const std::string notice = "Завершите текущий звонок, чтобы открыть локальную комнату.";
    EXPECT_EQ(screen.read().lan_lobby.has_value(), !in_call);
    EXPECT_EQ(screen.online().sign_in_message == notice, in_call);
    EXPECT_EQ(w.dump().find("\"" + notice + "\"") != std::string::npos, in_call) << w.dump();
    EXPECT_EQ(w.dump().find("#lan-room ") != std::string::npos, !in_call);
  }
}

}  // namespace lobby_test
}  // namespace veska::desktop::chat_preview::testing
