// The root view of the local example with the Linux text system and the
// built-in fonts (private fontconfig, as the tests use), in a 1280×800
// headless window:
//   BM_RootRenderLocalExample: one whole frame of the chat screen with chat 1
//     open (the root view's render, layout, prepaint and paint into the
//     scene), caches warm from earlier frames;
//   BM_SidebarResizeFrame: one pointer move of a chat-list resize drag (the
//     root's move handler) and the whole re-rendered frame it causes
//     (render, layout, prepaint and paint); target at most 2 ms;
//   BM_CaretBlinkLocalExample: one blink of the focused composer's caret on
//     that screen, from its timer to what the window draws for it;
//   BM_FirstFrameLocalExample: ChatPreview::new_view and the window's first
//     frame, on a fresh application and text system each time (made outside
//     the timing, as the launch step makes them once).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::PreviewAccount;
using veska::desktop::chat_preview::ViewContext;

struct RootWindow {
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
  std::optional<veska::quirn::TestWindow> window;

  RootWindow() {
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
  }

  void open() {
    NewViewArgs args;
    args.custom_titlebar = true;
    args.preview_account = PreviewAccount{"example", "", "Вы", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    window.emplace(veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
  }
};

void BM_RootRenderLocalExample(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) root.window->draw();
}
BENCHMARK(BM_RootRenderLocalExample)->Unit(benchmark::kMicrosecond);

void BM_CaretBlinkLocalExample(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  const veska::quirn::Entity<veska::ui::TextInput> composer = root.app->read(root.view).chats[1].composer;
  root.window->cx().focus(veska::ui::text_input_focus_handle(*root.app, composer));
  root.window->draw();
  root.window->run_until_idle();
  if (!root.app->read(composer).blinking()) std::abort();
  // The caret rests after 10 s without input: a key that edits nothing,
  // pressed every 16 blinks outside the timing, keeps it blinking.
  std::uint64_t blinks = 0;
  for (auto _ : state) {
    root.platform->advance_clock(std::chrono::milliseconds(530));
    if (++blinks % 16 == 0) {
      state.PauseTiming();
      root.window->keystroke("ctrl-c");
      state.ResumeTiming();
    }
  }
  if (!root.app->read(composer).blinking()) state.SkipWithError("the caret stopped blinking");
}
BENCHMARK(BM_CaretBlinkLocalExample)->Unit(benchmark::kMicrosecond);

void BM_SidebarResizeFrame(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  const float handle_x = 8 + root.app->read(root.view).chat_list_width(1280) + 4;
  root.window->mouse_down({handle_x, 400});
  if (!root.app->read(root.view).sidebar_resizing) std::abort();
  float x = 360;
  for (auto _ : state) {
    // Back and forth over the whole range, so every move changes the width.
    x = x >= 560 ? 360 : x + 7;
    root.window->mouse_move({x, 400}, veska::quirn::MouseButton::Left);
    root.window->draw();
  }
  root.window->mouse_up({x, 400});
}
BENCHMARK(BM_SidebarResizeFrame)->Unit(benchmark::kMicrosecond);

void BM_FirstFrameLocalExample(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<RootWindow>();
    state.ResumeTiming();
    root->open();
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrameLocalExample)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
