// A community's information and settings in the real window under Xvfb
// against the kit's fake chat service, by clicks and keys: a right press on
// the owner's room list opens the community menu and Escape closes it; the
// room list header's title opens "Информация о сервере", whose mute tile
// makes the service keep the community muted; the "Настройки" tile opens
// the settings, where a PNG dragged in from a second X client (XDND) opens
// the crop dialog and "Сохранить" gives the service the picture. The room
// list's header carries the band the owner chose on the settings' "Оформление"
// page by clicking "Лагуна" and "Волна", which the service keeps; the
// screenshot screenshots/community_info.png shows it beside the settings. The
// settings' "Тип сервера" row then opens the type page, where "Открытый" is
// chosen by a click (screenshots/r6-server-type.png). A room's card, opened
// by the conversation's title, gives the owner "Изменить", which opens the
// room's settings over it (screenshots/r6b-room-settings.png).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include "veska/linux_backend/testing/xdnd_source.hpp"
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace community_info_xtest {

using veska::testing::FakeChatService;
using x11_testing::k_club;
using x11_testing::OnlineChatOnX11;

/// The patterns' and palettes' places in the style tables.
constexpr std::size_t k_wave = 3;
constexpr std::size_t k_lagoon = 1;

/// A 400 × 300 PNG in a file of its own, removed however the test ends.
struct PngFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("veska-community-info-xtest-" + std::to_string(::getpid()) + ".png");
  PngFile() {
    std::vector<std::uint8_t> bgra(std::size_t{400} * 300 * 4, 255);
    for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i + 1] = static_cast<std::uint8_t>(i / 4 % 400 / 2);
    const auto png = imaging::encode_png(bgra, 400, 300).value();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  ~PngFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

TEST(CommunityInfoOnX11, MutedFromItsCardAndGivenAPhotoByDropAndCrop) {
  const PngFile picture;
  OnlineChatOnX11 f;
  f.serve_club();
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json(
                       {"messages.batch_details", "communities", "community.notification_preference",
                        "community.settings_patch", "community.header_style"})}});
  f.chats.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  // The program's own keys (the panel's Escape among them), as its start binds them.
  for (int batch = 1; batch <= k_key_table_batches; ++batch) f.app->keymap().add_bindings(key_table_batch(batch));
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("«Клуб» and its session", [&] {
    return f.root().communities.size() == 1 && f.root().online->community_session != nullptr &&
           !f.root().communities[0].details_loading;
  }));
  ASSERT_TRUE(f.wait_for("«Клуб»'s entry", [&] { return !f.window->is_dirty() && f.line_of("community-0"); }));
  f.click("community-0");
  ASSERT_TRUE(f.wait_for("the room list with its band", [&] {
    return !f.window->is_dirty() && f.line_of("guild-title").has_value();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the room list's reveal"));

  // A right press on the room list: the community menu; Escape closes it.
  f.click("room-list-0", 3);
  ASSERT_TRUE(f.wait_for("the community menu with the keyboard", [&] {
    const auto& focus = f.root().profile_stack.menu_focus;
    return !f.window->is_dirty() && f.line_of("guild-menu") && focus &&
           f.window->element_context().contains_focused((*focus)[2]);
  })) << f.dump();
  f.press(XKeysymToKeycode(f.display, XK_Escape), false);
  ASSERT_TRUE(f.wait_for("the menu closed", [&] {
    return !f.root().profile_stack.menu && !f.window->is_dirty() && !f.line_of("guild-menu");
  })) << f.dump();

  // "Информация о сервере": the card with its tiles; the mute tile.
  f.click("guild-title");
  ASSERT_TRUE(f.wait_for("the information card", [&] {
    return !f.window->is_dirty() && f.line_of("guild-profile-tiles") && f.line_of("Заглушить");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the card's entrance"));
  f.click("Заглушить");
  ASSERT_TRUE(f.wait_for("the service's muted community", [&] {
    const auto listed = f.chats.listed_communities();
    return !listed.empty() && listed[0].notifications_muted && !f.root().communities[0].mute_change_pending;
  }));
  EXPECT_EQ(f.chats.community_requests(FakeChatService::CommunityRoute::CommunityMute), 1U);
  ASSERT_TRUE(f.wait_for("the tile's new label", [&] { return !f.window->is_dirty() && f.line_of("Включить звук"); }))
      << f.dump();
  // "Настройки", "Оформление": "Лагуна", then "Волна", applied; the service
  // keeps the style, and the room list's header carries the band.
  f.click("Настройки");
  ASSERT_TRUE(f.wait_for("the settings' appearance row", [&] {
    return !f.window->is_dirty() && f.line_of("Оформление");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings' entrance"));
  f.click("Оформление");
  ASSERT_TRUE(f.wait_for("the header style page", [&] {
    return !f.window->is_dirty() && f.line_of("guild-header-palette-1") && f.line_of("guild-header-pattern-3");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the header style page's entrance"));
  f.click("guild-header-palette-" + std::to_string(k_lagoon));
  ASSERT_TRUE(f.wait_for("the lagoon staged", [&] { return !f.window->is_dirty(); }));
  f.click("guild-header-pattern-" + std::to_string(k_wave));
  ASSERT_TRUE(f.wait_for("the wave staged", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return !f.window->is_dirty() && form != nullptr && form->edited_header &&
           form->edited_header->color_block.has_value();
  })) << f.dump();
  const client_core::communities::GuildHeader chosen = *f.root().profile_stack.top_form()->edited_header;
  f.click("apply-guild-header");
  ASSERT_TRUE(f.wait_for("the style kept by the service and shown", [&] {
    const auto listed = f.chats.listed_communities();
    return !listed.empty() && !listed[0].header_style.empty() && f.root().communities[0].header_style == chosen &&
           !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the room list's band"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "community_info.png");

  // Back on the settings, the PNG dropped on the picture square.
  if (!f.line_of("guild-photo-picker")) f.click("dialog-back");
  ASSERT_TRUE(f.wait_for("the settings with the picture square", [&] {
    return !f.window->is_dirty() && f.line_of("guild-photo-picker");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings again"));
  const auto square = f.bounds_of("guild-photo-picker");
  ASSERT_TRUE(square.has_value());
  const float scale = f.window->scale_factor();
  linux_backend::xtest::DragSource source;
  source.uri_list = "file://" + picture.path.string() + "\r\n";
  source.target = f.xid;
  source.x = static_cast<int>((square->x + square->width / 2) * scale);
  source.y = static_cast<int>((square->y + square->height / 2) * scale);
  std::thread drag([&] { source.run(); });
  const bool cropping = f.wait_for("the crop dialog", [&] {
    return !f.window->is_dirty() && f.line_of("avatar-crop-dialog").has_value();
  });
  drag.join();
  ASSERT_TRUE(cropping) << f.dump();
  EXPECT_EQ(source.finished_accepted.load(), 1);
  ASSERT_TRUE(f.revealed("the crop dialog's entrance"));
  f.click("crop-save");
  ASSERT_TRUE(f.wait_for("the picture in the service", [&] { return f.chats.community_avatar(k_club).has_value(); }))
      << f.dump();
  const std::string stored = *f.chats.community_avatar(k_club);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(static_cast<unsigned char>(stored[0]), 0xFFU) << "the crop is sent as a JPEG";

  // Back on the settings: "Тип сервера" opens the type page; "Открытый".
  ASSERT_TRUE(f.wait_for("the settings' type row", [&] {
    return !f.window->is_dirty() && !f.line_of("avatar-crop-dialog") && f.line_of("Тип сервера");
  })) << f.dump();
  f.click("Тип сервера");
  ASSERT_TRUE(f.wait_for("the type page", [&] { return !f.window->is_dirty() && f.line_of("guild-type-public"); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the type page's entrance"));
  f.click("guild-type-public");
  ASSERT_TRUE(f.wait_for("the public choice", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return !f.window->is_dirty() && form != nullptr && form->open;
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the chosen type"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r6-server-type.png");
}

TEST(CommunityInfoOnX11, TheRoomCardsEditButtonOpensTheRoomsSettings) {
  OnlineChatOnX11 f;
  f.serve_club();
  f.chats.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  const std::optional<std::size_t> chat = f.open_room(0, "общий");
  ASSERT_TRUE(chat.has_value()) << f.dump();
  ASSERT_TRUE(f.wait_for("the room's title", [&] { return !f.window->is_dirty() && f.line_of("chat-title"); }));
  f.click("chat-title");
  ASSERT_TRUE(f.wait_for("the room's card", [&] {
    return !f.window->is_dirty() && f.line_of("edit-community-info").has_value();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the card's entrance"));
  f.click("edit-community-info");
  ASSERT_TRUE(f.wait_for("the room's settings over the card", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return !f.window->is_dirty() && form != nullptr && std::holds_alternative<community_view::Edit>(form->view) &&
           f.root().profile_stack.cards.size() == 2 && f.line_of("room-edit-name").has_value();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings' entrance"));
  ASSERT_TRUE(f.drawn("the room's settings"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r6b-room-settings.png");
}

}  // namespace community_info_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
