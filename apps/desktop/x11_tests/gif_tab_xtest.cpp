// The GIF tab in the real window under Xvfb, against the kit's fake chat
// service on a server with the GIF catalog: Анна's chat, the docked emoji
// panel on its "GIF" tab, whose tiles turn from stills into motion;
// then a right press on a tile offers "Сохранить в GIF" and "Пожаловаться
// на GIF"; with the panel closed, the grid's loads stop and its animations
// go. The screenshots are kept as screenshots/gif_tab.png and
// screenshots/gif_action_menu.png beside the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gifs/gif_test_media.hpp"
#include "x11_online_chat.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

using x11_testing::OnlineChatOnX11;

std::string gif_text(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "9c000000-0000-4000-8000-%012zu", n);
  return text;
}

TEST(GifTabOnX11, TilesTurnIntoMotionAndARightPressOffersTheActions) {
  OnlineChatOnX11 f;
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "message.gif_catalog"})}});
  const std::string still = testing::as_string(
      imaging::encode_png(std::vector<std::uint8_t>(64 * 36 * 4, 0x90), 64, 36).value());
  const std::string clip = testing::make_webp(64, 36, 6);
  for (std::size_t n = 0; n < 12; ++n) {
    f.chats.add_catalog_gif({.id = gif_text(n), .title = n == 1 ? "Танцующий кот" : "", .author = "Мурка",
                             .source_url = "https://example.org/cat", .license_url = "https://example.org/license",
                             .still = still, .clip = clip});
  }
  imaging::install_quirn_image_decoder();
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Анна Смирнова") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Анна's chat on a server with the catalog", [&] {
    return f.root().selected_chat == chat && message_tools::server::chat_server_supports_gif_catalog(f.root(), chat);
  }));
  f.app->update_entity(*f.view, [chat](ChatPreview& v, ViewContext& cx) {
    // At 1280 px the conversation has room for the docked panel, where the
    // emoji button puts the picker.
    v.message_tools->side_panel = true;
    gifs::select_popover_tab(v, true, chat, cx);
    cx.notify();
  });
  ASSERT_TRUE(f.wait_for("the tiles playing",
                         [&] {
                           if (!f.window->is_dirty()) f.window->refresh();
                           const gifs::GifMediaState& media = f.root().message_tools->gif_popover->media;
                           const bool moving =
                               media.visible_end > 0 &&
                               std::ranges::all_of(media.cache, [](const auto& r) { return r.motion.has_value(); });
                           return moving && media.cache.size() >= media.visible_end && f.line_of("gif-0").has_value();
                         }))
      << [&] {
           const gifs::EmojiGifPopover& popover = *f.root().message_tools->gif_popover;
           return "results " + std::to_string(popover.results.size()) + ", visible " +
                  std::to_string(popover.media.visible_first) + "-" + std::to_string(popover.media.visible_end) +
                  ", records " + std::to_string(popover.media.cache.size()) + ", jobs " +
                  std::to_string(popover.media.jobs.size()) + ", grid " + std::to_string(popover.media.grid_visible) +
                  ", motion " + std::to_string(popover.media.motion_allowed) + ", drawn " +
                  std::to_string(f.line_of("gif-0").has_value()) + ", loading " + std::to_string(popover.loading) +
                  ", failed " + std::to_string(popover.load_failed);
         }();
  ASSERT_TRUE(f.drawn("the playing tiles"));
  EXPECT_TRUE(f.drawn_inside("gif-0", "#gif-preview"));
  desktop::testing::save_x11_screenshot(f.display, f.xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "gif_tab.png");

  f.click("gif-1", 3);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the action menu", [&] {
    return !f.window->is_dirty() && f.line_of("gif-save").has_value() && f.line_of("gif-report-open").has_value();
  }));
  EXPECT_TRUE(f.drawn_inside("docked-gif-results", "\"Сохранить в GIF\""));
  EXPECT_TRUE(f.drawn_inside("docked-gif-results", "\"Пожаловаться на GIF\""));
  EXPECT_TRUE(f.drawn_inside("docked-gif-results", "\"Танцующий кот · Мурка\""));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "gif_action_menu.png");
  // Back to the grid, then the panel closes: once a frame no longer draws the
  // grid, its loads stop and its animations go; the stills stay.
  f.click("gif-action-close");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the grid again", [&] { return !f.window->is_dirty() && f.line_of("gif-0").has_value(); }));
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) {
    v.message_tools->side_panel = false;
    cx.notify();
  });
  ASSERT_TRUE(f.wait_for("the grid's media hidden", [&] {
    if (!f.window->is_dirty()) f.window->refresh();
    const gifs::GifMediaState& media = f.root().message_tools->gif_popover->media;
    return !media.grid_visible && media.jobs.empty() && !f.line_of("gif-0").has_value();
  }));
  const gifs::GifMediaState& media = f.root().message_tools->gif_popover->media;
  EXPECT_FALSE(media.motion_allowed);
  EXPECT_EQ(media.visible_end, 0U);
  EXPECT_TRUE(std::ranges::none_of(media.cache, [](const auto& r) { return r.motion.has_value(); }));
  EXPECT_TRUE(std::ranges::all_of(media.cache, [](const auto& r) { return r.still.has_value(); }));
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
