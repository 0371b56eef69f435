// The LAN lobby in the real window: opened by a click on the sign-in
// screen's "Локальная комната", a room created on the loopback by a click,
// its screenshot kept, and the room left.

#include <gtest/gtest.h>

#include <filesystem>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/lan/lobby.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview::x11_testing {
namespace {

TEST(LanLobbyOnX11, CreateARoomFromTheSignInScreenAndLeaveIt) {
  OnlineChatOnX11 f;
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  // The machine's own interfaces vary: the room is hosted on the loopback.
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext&) {
    auto service = std::make_shared<lan::LanService>();
    service->list_interfaces = [] {
      return lan::Lobby::InterfacesResult(
          std::vector<platform::lan::LanInterface>{{veska::media::rtc::Address::v4(127, 0, 0, 1, 0), "Петля"}});
    };
    v.lan_service = std::move(service);
  });
  ASSERT_TRUE(f.wait_for("the sign-in footer", [&] { return f.line_of("login-lan-room").has_value(); }));
  f.click("login-lan-room");
  ASSERT_TRUE(f.wait_for("the lobby with its interface chosen", [&] {
    return f.root().lan_lobby && f.app->read(*f.root().lan_lobby).selected_interface && f.line_of("lan-host");
  }));
  ASSERT_TRUE(f.drawn("the enabled create button"));
  f.click("lan-host");
  ASSERT_TRUE(f.wait_for("the hosted room", [&] {
    return f.root().lan_lobby && f.app->read(*f.root().lan_lobby).participants == 1 && f.line_of("lan-copy");
  }));
  ASSERT_TRUE(f.drawn("the room face"));
  std::filesystem::create_directories("/tmp/veska-screens");
  desktop::testing::save_x11_screenshot(f.display, f.xid, "/tmp/veska-screens/n1-lobby.png");
  f.click("lan-back");
  ASSERT_TRUE(f.wait_for("the sign-in screen again", [&] { return !f.root().lan_lobby && f.line_of("login-lan-room"); }));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
