// The history-load mode's fixture and its scroll probe:
//   BM_HistoryFixtureBuild: the 100 000 messages of the fixture room built
//     from their four templates into storage reserved for all of them;
//     target at most 200 ms on one core.
//   BM_FixtureScrollFrame: one step of the scroll probe and the frame it
//     asks for (the root view's render, layout, prepaint and paint) of the
//     fixture room in the middle of its history, 1280×800 with the Linux
//     text system; target at most 2 ms. Compare with BM_OnlineChatScreenFrame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
namespace diagnostics = veska::desktop::diagnostics;

void BM_HistoryFixtureBuild(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t next_id = 1;
    auto messages = diagnostics::build_fixture_messages(next_id, "Алексей");
    benchmark::DoNotOptimize(messages.data());
  }
}
BENCHMARK(BM_HistoryFixtureBuild)->Unit(benchmark::kMillisecond);

void BM_FixtureScrollFrame(benchmark::State& state) {
  auto platform = std::make_shared<veska::quirn::TestPlatform>();
  auto app = veska::quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  veska::desktop::chat_preview::NewViewArgs args;
  args.preview_account = veska::desktop::chat_preview::PreviewAccount{"veska_demo", "", "Вы", true};
  veska::quirn::Entity<ChatPreview> view;
  auto window = veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview made = ChatPreview::new_view(std::move(args), cx);
      made.animations_enabled = false;
      return made;
    });
    return view;
  });
  window.platform_window().simulate_active(true);
  app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { diagnostics::load_history_fixture(self, cx); });
  window.run_until_idle();
  app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { diagnostics::measure_history_scroll(self, cx); });
  // The probe asks for a frame each step; each is 1/60 s after the last.
  // A ten-second run is 600 frames: the benchmark starts a new run then.
  std::size_t frames = 0;
  window.window().element_context().set_recording(false);
  for (auto _ : state) {
    if (!app->read(view).diagnostics.fixture->running) {
      state.PauseTiming();
      window.run_until_idle();
      app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { diagnostics::measure_history_scroll(self, cx); });
      state.ResumeTiming();
    }
    platform->clock().advance(std::chrono::microseconds(16'667));
    window.platform_window().simulate_frame();
    ++frames;
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_FixtureScrollFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
