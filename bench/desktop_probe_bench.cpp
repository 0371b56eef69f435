// The hardware probe window with the Linux text system and the built-in
// fonts, in a 1280×800 headless window:
//   BM_TestHistoryBuild: the synthetic history of 100,000 messages built;
//     its peer BM_TestHistoryTextsInVector fills a std::vector<std::string>
//     with the same texts (target at most 1.5 × the peer);
//   BM_ProbeHistoryFrame: one whole frame of the window holding 100,000
//     messages, scrolled to the newest (target at most 2 ms; compare with
//     BM_OnlineChatScreenFrame);
//   BM_ProbeInputKeystroke: one character typed into the window's field
//     holding 16,000 bytes, caret in the middle, and the frame that shows it
//     (target at most ui_bench's BM_TypeInLongMessage in the same build).
//     Each keystroke is taken back outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/diagnostics/probe/probe_view.hpp"
#include "veska/desktop/diagnostics/probe/test_history.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace {

namespace probe = veska::desktop::diagnostics::probe;

constexpr std::size_t k_probe_messages = 100'000;

void BM_TestHistoryBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto history = probe::TestHistory::build(k_probe_messages);
    if (!history) std::abort();
    benchmark::DoNotOptimize(history->len());
  }
}
BENCHMARK(BM_TestHistoryBuild)->Unit(benchmark::kMillisecond);

void BM_TestHistoryTextsInVector(benchmark::State& state) {
  const auto sample = probe::TestHistory::build(4);
  if (!sample) std::abort();
  std::vector<std::string> bases;
  for (const probe::TestMessage& message : *sample) bases.push_back(message.text.substr(0, message.text.rfind(" · ")));
  for (auto _ : state) {
    std::vector<std::string> texts;
    texts.reserve(k_probe_messages);
    for (std::size_t k = 1; k <= k_probe_messages; ++k) texts.push_back(bases[(k - 1) % 4] + " · " + std::to_string(k));
    benchmark::DoNotOptimize(texts.data());
  }
}
BENCHMARK(BM_TestHistoryTextsInVector)->Unit(benchmark::kMillisecond);

struct ProbeScreen {
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  std::optional<veska::quirn::Entity<probe::ProbeView>> view;
  std::optional<veska::quirn::TestWindow> window;

  ProbeScreen() {
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    app->keymap().add_bindings(probe::probe_input_bindings());
    const veska::quirn::Instant started = app->foreground_executor().now();
    window.emplace(veska::quirn::TestWindow::open(app, {std::string(probe::k_probe_window_title), 1280, 800},
                                                  [&](veska::quirn::Window& opened, veska::quirn::App& a) {
                                                    view = probe::build_probe_view(opened, a, started);
                                                    return *view;
                                                  }));
  }

  /// The history of 100,000 messages, built by the window's own check.
  void fill_history() {
    app->update_entity(*view, [](probe::ProbeView& self, veska::quirn::Context<probe::ProbeView>& cx) {
      self.start_probe(probe::ProbeKind::HistoryPreparation, k_probe_messages, cx);
    });
    window->run_until_idle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window->dump().find("div#cancel ") != std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) std::abort();
      platform->advance_clock(std::chrono::milliseconds(80));
      window->run_until_idle();
    }
    if (window->dump().find("\"100000 сообщений") == std::string::npos) std::abort();
  }
};

void BM_ProbeHistoryFrame(benchmark::State& state) {
  ProbeScreen screen;
  screen.fill_history();
  // The program's window records no dump; the check above needed one.
  screen.window->window().element_context().set_recording(false);
  for (int i = 0; i < 3; ++i) screen.window->draw();
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_ProbeHistoryFrame)->Unit(benchmark::kMicrosecond);

void BM_ProbeInputKeystroke(benchmark::State& state) {
  ProbeScreen screen;
  veska::quirn::InputHandler* handler = screen.window->cx().input_handler();
  if (handler == nullptr) std::abort();
  std::string text;
  while (text.size() < 16'000) text += text.size() % 3 == 0 ? "Проверка ввода " : "typing test ";
  text.resize(16'000);
  handler->replace_text_in_range(std::nullopt, text);
  screen.window->run_until_idle();
  screen.window->keystroke("home");
  for (int i = 0; i < 4000; ++i) screen.window->keystroke("right");
  screen.window->window().element_context().set_recording(false);
  screen.window->draw();
  for (auto _ : state) {
    screen.window->cx().input_handler()->replace_text_in_range(std::nullopt, "ж");
    screen.window->run_until_idle();
    state.PauseTiming();
    screen.window->keystroke("backspace");
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(
      screen.window->cx().input_handler()->text_length());
}
BENCHMARK(BM_ProbeInputKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
