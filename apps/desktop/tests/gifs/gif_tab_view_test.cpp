// The GIF tab drawn in a 1280×800 headless window against the kit's GIF
// catalog: its status texts, the grid whose visible tiles show their
// stills, the action menu (public or not, saved or not), a loading tile's
// ids in the docked panel, and the report card over the window; element and
// accessibility goldens.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "direct_client_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "gifs/gif_test_media.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace gif_tab_view_test {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

std::string gif_text(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "9b000000-0000-4000-8000-%012zu", n);
  return text;
}

protocol::Uuid gif_id(std::size_t n) { return protocol::Uuid::parse(gif_text(n)).value(); }

/// Where the panel is drawn: floating (a height basis, 390 px wide) or docked.
struct PanelForm {
  bool floating = true;
  float basis = 800;
  float width = 390;
};

/// The window's root: chat 0's emoji and GIF panel in its frame, and the
/// report card over the whole window when one is open.
struct PanelHost {
  static constexpr std::string_view k_type_name = "gif_tab_view_test::PanelHost";
  quirn::Entity<ChatPreview> view;
  PanelForm form;
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<PanelHost>& cx) {
    std::optional<quirn::AnyElement> report;
    quirn::AnyElement panel = cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      report = gifs::render_gif_report(chat, ecx, vcx);
      return emoji::render_emoji_gif_popover(chat, 0, form.floating, form.basis, form.width, ecx, vcx);
    });
    auto frame = quirn::div().id("panel-frame").absolute().left(16).bottom(4).flex().flex_col().p(8).rounded(12).bg(
        quirn::rgb(0x161821));
    if (form.floating) {
      frame.w(form.width);
    } else {
      // As the docked pane: 10 px padding round the panel's width.
      frame.w(form.width + 20).top(4).p(10);
    }
    // White text, as under the chat screen's root (the emoji cells inherit it).
    quirn::Div pane = quirn::div().id("pane").relative_pos().size_full().text_color(quirn::rgb(0xFFFFFF)).child(
        std::move(frame.child(std::move(panel))));
    if (report) pane.child(std::move(*report));
    return quirn::AnyElement(std::move(pane));
  }
};

/// A client whose server's catalog holds 60 GIFs of 4 × 3 stills, the GIF
/// tab open on them, drawn in a window that is not in front (stills only).
struct Screen {
  explicit Screen(PanelForm form = {}) {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    const std::string still = testing::as_string(
        imaging::encode_png(std::vector<std::uint8_t>(4 * 3 * 4, 0x80), 4, 3).value());
    for (std::size_t n = 0; n < 60; ++n) {
      service.chats.add_catalog_gif({.id = gif_text(n),
                                     .is_public = n != 2,
                                     .saved = n == 2,
                                     .title = n == 1 ? "Танцующий кот" : "",
                                     .author = "Мурка",
                                     .source_url = "https://example.org/cat",
                                     .license_url = "https://example.org/license",
                                     .still = still,
                                     .clip = testing::make_webp(16, 8, 4)});
    }
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    imaging::install_quirn_image_decoder();
    client.update([](ChatPreview& view, ViewContext& cx) {
      view.animations_enabled = false;
      view.message_tools->capability_sets.gif_catalog.insert(view.online->session->account_key());
      gifs::select_popover_tab(view, true, 0, cx);
    });
    client.wait_for([](const ChatPreview& v) { return v.message_tools->gif_popover->results.size() == 60; },
                    "the catalog's first page");
    window.emplace(quirn::TestWindow::open(client.fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<PanelHost>([&](quirn::Context<PanelHost>&) { return PanelHost{*client.fx.view, form}; });
    }));
    window->platform_window().simulate_active(false);
  }
  /// Draws until the range tracker reports nothing new and the visible
  /// tiles' stills are in (their ratios repack the rows, which moves the
  /// range once more).
  void settle() {
    std::pair<std::size_t, std::size_t> drawn_range{0, 0};
    for (int round = 0; round < 40; ++round) {
      window->draw();
      client.fx.platform->run_until_idle();
      client.wait_for([](const ChatPreview& v) { return v.message_tools->gif_popover->media.jobs.empty(); },
                      "the visible stills");
      const gifs::GifMediaState& media = popover().media;
      const std::pair<std::size_t, std::size_t> range{media.visible_first, media.visible_end};
      const bool loaded = range.second > 0 && media.cache.size() >= range.second - range.first;
      if (loaded && range == drawn_range) break;
      drawn_range = range;
    }
    window->draw();
  }
  template <class F>
  void change(F&& fn) {
    client.update(std::forward<F>(fn));
    window->draw();
  }
  [[nodiscard]] const gifs::EmojiGifPopover& popover() const { return *client.read().message_tools->gif_popover; }
  void expect_goldens(const std::string& name, std::string_view root = "div#panel-frame ") {
    quirn::TestWindow::expect_golden(name, testing::renumbered_dump(testing::element_dump(window->dump(), root)));
    quirn::TestWindow::expect_golden(name + "_a11y", window->dump_accessibility());
  }

  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}}};
  std::optional<quirn::TestWindow> window;
};

TEST(GifTabView, StatusTextsWhileThereAreNoResults) {
  struct Case {
    const char* golden;
    float basis;
    bool loading;
    bool failed;
  };
  // Bases 250 and 500 give bodies of 90 and 290 px.
  const Case cases[] = {
      {"gif_tab_searching", 250, true, false},
      {"gif_tab_unavailable", 500, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Screen screen(PanelForm{.basis = c.basis});
    screen.change([&](ChatPreview& view, ViewContext&) {
      gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
      popover.results.clear();
      popover.loading = c.loading;
      popover.load_failed = c.failed;
    });
    screen.expect_goldens(c.golden);
  }
}

TEST(GifTabView, TheGridShowsTheVisibleStillsAndKeepsThemAfterAFailedPage) {
  Screen screen(PanelForm{.basis = 1000});
  screen.settle();
  EXPECT_GT(screen.popover().media.visible_end, 0U);
  screen.expect_goldens("gif_tab_grid");
  // A later page that failed leaves the grid; the status line shows what was set.
  screen.change([](ChatPreview& view, ViewContext&) {
    view.message_tools->gif_popover->load_failed = true;
    view.message_tools->gif_popover->status = "Не удалось сохранить GIF в каталог";
  });
  const std::string dump = screen.window->dump();
  EXPECT_EQ(dump.find("Каталог GIF временно недоступен"), std::string::npos);
  EXPECT_NE(dump.find("div#gif-0 "), std::string::npos);
  EXPECT_NE(dump.find("\"Не удалось сохранить GIF в каталог\""), std::string::npos);
}

TEST(GifTabView, TheActionMenuFollowsTheGifsFlags) {
  struct Case {
    const char* golden;
    std::size_t gif;
  };
  const Case cases[] = {
      {"gif_action_menu_public", 1},  // with its attribution
      {"gif_action_menu_saved", 2},   // not in the common catalog
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Screen screen;
    screen.settle();
    // The right button on the tile opens the menu.
    const auto at = desktop::testing::find_centre(screen.window->dump(), "div#gif-" + std::to_string(c.gif) + " ");
    ASSERT_TRUE(at.has_value());
    screen.window->mouse_down(*at, quirn::MouseButton::Right);
    screen.window->mouse_up(*at, quirn::MouseButton::Right);
    screen.window->draw();
    ASSERT_TRUE(screen.popover().actions.has_value());
    EXPECT_EQ(screen.popover().actions->gif, gif_id(c.gif));
    // While the menu is open nothing loads.
    EXPECT_TRUE(screen.popover().media.jobs.empty());
    EXPECT_EQ(screen.popover().media.visible_end, 0U);
    screen.expect_goldens(c.golden);
  }
}

TEST(GifTabView, ALoadingTileInTheDockedPanelCarriesItsIds) {
  Screen screen(PanelForm{.floating = false, .width = 340});
  screen.settle();
  // The tree is on from here, so the next frame's is the one read below
  // (the frame after it has the tracker's report applied).
  (void)screen.window->dump_accessibility();
  screen.change([](ChatPreview& view, ViewContext&) {
    gifs::GifMediaState& media = view.message_tools->gif_popover->media;
    media.motion_allowed = true;
    media.visible_first = 0;
    media.visible_end = 12;
    media.jobs.emplace(gif_id(7), gifs::GifMediaJob{1000, runtime::Oneshot<runtime::Done>::channel().first, true});
    media.stopped.insert(gif_id(8));
  });
  const std::string dump = screen.window->dump();
  quirn::TestWindow::expect_golden("gif_tile_7_docked", testing::element_dump(dump, "div#gif-7 "));
  EXPECT_NE(dump.find("div#gif-preview-transfer-8 "), std::string::npos);
  const std::string a11y = screen.window->dump_accessibility();
  EXPECT_NE(a11y.find("\"Отменить загрузку GIF\""), std::string::npos);
  EXPECT_NE(a11y.find("\"Возобновить загрузку GIF\""), std::string::npos);
}

// The docked panel's emoji tab: 7 columns below 340 px, 8 from there, with
// the tab bar above it.
TEST(GifTabView, TheDockedEmojiTabTakesAnEighthColumnAt340Px) {
  struct Case {
    const char* golden;
    float width;
    std::size_t columns;
  };
  const Case cases[] = {
      {"emoji_gif_docked_339", 339, 7},
      {"emoji_gif_docked_340", 340, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Screen screen(PanelForm{.floating = false, .width = c.width});
    screen.change([](ChatPreview& view, ViewContext& cx) { gifs::select_popover_tab(view, false, 0, cx); });
    EXPECT_FALSE(screen.popover().gif_tab_shown);
    const std::string dump = screen.window->dump();
    // The first line of cells (line 0 is the first heading) holds one cell a column.
    const std::size_t line = dump.find("div#docked-emoji-row-1 ");
    const std::size_t next = dump.find("div#docked-emoji-row-2 ");
    ASSERT_NE(line, std::string::npos) << dump;
    ASSERT_NE(next, std::string::npos);
    std::size_t cells = 0;
    for (std::size_t at = dump.find("div#", line + 1); at < next; at = dump.find("div#", at + 1)) {
      if (dump.find("div#emoji-hover-preview", at) != at) ++cells;
    }
    EXPECT_EQ(cells, c.columns);
    screen.expect_goldens(c.golden);
  }
}

TEST(GifTabView, TheReportCardCoversTheWindowAndAPressBesideItChangesNothing) {
  Screen screen;
  screen.settle();
  screen.change([](ChatPreview& view, ViewContext& cx) { gifs::open_gif_report(view, 0, gif_id(1), cx); });
  ASSERT_TRUE(screen.popover().report.has_value());
  quirn::TestWindow::expect_golden("gif_report_card",
                                   testing::renumbered_dump(testing::element_dump(screen.window->dump(), "div#gif-report ")));
  quirn::TestWindow::expect_golden("gif_report_card_a11y",
                                   testing::renumbered_dump(testing::element_dump(screen.window->dump_accessibility(), "dialog #")));
  screen.window->click({4, 4});
  screen.window->draw();
  EXPECT_TRUE(screen.popover().report.has_value());
  const auto cancel = desktop::testing::find_centre(screen.window->dump(), "#cancel-gif-report ");
  ASSERT_TRUE(cancel.has_value());
  screen.window->click(*cancel);
  screen.window->draw();
  EXPECT_FALSE(screen.popover().report.has_value());
}

}  // namespace gif_tab_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview
