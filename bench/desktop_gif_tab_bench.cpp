// The GIF tab's frame:
//   BM_GifTabFrame: one whole frame (render, layout, prepaint, paint) of a
//     1280×800 headless window holding the floating emoji and GIF panel on
//     its GIF tab with 60 results, the first 24 visible with their stills
//     (already in the atlas), Linux text system and built-in fonts; target at
//     most 2 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace {

using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::DirectChat;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::ViewContext;
namespace gifs = veska::desktop::chat_preview::gifs;
namespace quirn = veska::quirn;
using veska::desktop_bench::numbered;

/// The window's root: chat 0's floating panel near the window's bottom left.
struct PanelHost {
  static constexpr std::string_view k_type_name = "bench::GifPanelHost";
  quirn::Entity<ChatPreview> view;
  // Builds the panel inside an update of the chat view, because the popover reads that view's
  // state, then wraps it in a fixed box. The 390 passed to the popover equals the box's own width
  // and 800 equals the window's height, so these numbers have to change together with the box and
  // the window opened in GifTabScreen.
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<PanelHost>& cx) {
    quirn::AnyElement panel = cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      return veska::desktop::chat_preview::emoji::render_emoji_gif_popover(chat, 0, true, 800, 390, ecx, vcx);
    });
    return quirn::AnyElement(quirn::div().relative_pos().size_full().child(
        quirn::div().absolute().left(16).bottom(16).w(390).p(8).rounded(12).bg(quirn::rgb(0x161821)).child(std::move(panel))));
  }
};

// Ids run from numbered(1000) to numbered(1059) for the 60 results, so each is distinct and
// differs from the peer's numbered(7). The id matters most here: the still cache and the ratio
// table are filled by it.
veska::client_core::message_actions::GifEntry entry(std::uint64_t n) {
  veska::client_core::message_actions::GifEntry out;
  out.file.id = numbered(1000 + n);
  out.file.name = "gif.mp4";
  out.file.size = 1000;
  out.file.media_type = "video/mp4";
  out.is_public = true;
  return out;
}

struct GifTabScreen {
  // The declaration order is a dependency order: the platform takes the clock and the app takes
  // the platform. Destruction runs backwards, so the window goes first and the view handle is
  // released while the app still exists.
  std::shared_ptr<veska::runtime::TestClock> clock = veska::runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  GifTabScreen() {
    // A missing text system or font would change the layout being timed, so setup aborts instead
    // of measuring another frame.
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    // The stills are handed over as encoded PNG bytes, so the decoder is installed before the
    // first frame needs them.
    veska::imaging::install_quirn_image_decoder();
    NewViewArgs args;
    args.online = true;
    args.online_setup.runtime_options.name = "veska-bench-net";
    // The runtime, the HTTP client and the platform share one test clock, so their time cannot
    // drift apart during the run.
    args.online_setup.runtime_options.clock = clock;
    args.online_setup.http_options.clock = clock;
    args.online_setup.http_options.system_roots = false;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    // Four bytes a pixel make 160 × 90 × 4 = 57,600 bytes, all 0x80. The 160:90 shape agrees with
    // the 16:9 ratio recorded for each still below.
    const std::vector<std::uint8_t> png =
        veska::imaging::encode_png(std::vector<std::uint8_t>(160 * 90 * 4, 0x80), 160, 90).value();
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview made = ChatPreview::new_view(std::move(args), cx);
      made.online->session = veska::desktop_bench::signed_in_session();
      made.animations_enabled = false;
      // The key comes from the session, so the session has to be assigned first. The same key then
      // marks the account as having the GIF catalog and binds the results.
      const auto account = made.online->session->account_key();
      made.message_tools->capability_sets.gif_catalog.insert(account);
      ChatEntry chat;
      chat.composer =
          veska::desktop::chat_preview::message_tools::composer::new_composer_input(made, 0, false, true, cx);
      chat.title = "Собеседник";
      const auto key = veska::protocol::DmKey::create(veska::desktop_bench::k_own, numbered(7)).value();
      DirectChat& direct = chat.direct.emplace();
      direct.first_member = key.low();
      direct.second_member = key.high();
      // The chat is added before the binding is made, because chat_server_context looks up chat 0.
      made.chats.push_back(std::move(chat));
      gifs::EmojiGifPopover& popover = *made.message_tools->gif_popover;
      popover.gif_tab_shown = true;
      popover.binding = gifs::GifBinding{
          0, account, veska::desktop::chat_preview::message_tools::server::chat_server_context(made, 0)->target};
      // The state is that of a first page already received: results 0 to 59 are held, more exist,
      // and the next request would start at offset 60.
      for (std::uint64_t n = 0; n < 60; ++n) popover.results.push_back(entry(n));
      popover.has_more = true;
      popover.next_offset = 60;
      // The first 24 GIFs are on screen with their stills; the grid's
      // width and range are those its tracker reports.
      for (std::uint64_t n = 0; n < 24; ++n) {
        // Cache record and ratio use the id of the same result, and all 24 stills are built from
        // the same PNG bytes.
        popover.media.cache.push_back(
            gifs::GifMediaRecord{popover.results[n].file.id, quirn::ImageSource::from_bytes(png), std::nullopt, 0, false});
        popover.ratios[popover.results[n].file.id] = 16.0F / 9.0F;
      }
      return made;
    });
    // The lambda copies the view handle into the root, so the view must have been created by now.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<PanelHost>([&](quirn::Context<PanelHost>&) { return PanelHost{view}; });
    }));
    window->platform_window().simulate_active(false);
    // The tracker's width, then its range, each handled after a frame.
    for (int i = 0; i < 4; ++i) {
      // Drawing comes before the idle run because the frame produces the reports and the idle run
      // handles them; the next round then draws with the new values.
      window->draw();
      window->run_until_idle();
    }
  }
};

void BM_GifTabFrame(benchmark::State& state) {
  GifTabScreen screen;
  // The dump is taken before recording is switched off below. The space after "#gif-59" stops a
  // longer number such as 590 from matching; 59 is the last of the 60 results.
  const std::string dump = screen.window->dump();
  // The grid is drawn with its visible stills, and nothing loads.
  if (dump.find("#gif-59 ") == std::string::npos || dump.find("#gif-preview") == std::string::npos) std::abort();
  screen.window->window().element_context().set_recording(false);
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_GifTabFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
