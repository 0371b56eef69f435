// The emoji picker on the built-in tables:
//   BM_EmojiPickerLines: the picker's lines for one search text (a walk of
//     the catalogue per category, the ranks and the sorts), the index built
//     beforehand; for "", "с", "сердце", ":)" and "👍🏽"; target at most 1 ms
//     each on one core.
//   BM_EmojiIndexBuild: the search index from the tables; target at most 20 ms.
//   BM_EmojiPickerFrame: one whole frame (render, layout, prepaint, paint) of
//     the local example's chat in a 1280×800 headless window with the hover
//     popover open on "с", Linux text system and built-in fonts; target at
//     most 2 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/emoji/search.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace {

namespace emoji = veska::desktop::chat_preview::emoji;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::PreviewAccount;
using veska::desktop::chat_preview::ViewContext;

const char* const k_queries[] = {"", "с", "сердце", ":)", "👍🏽"};

void BM_EmojiPickerLines(benchmark::State& state) {
  const char* text = k_queries[state.range(0)];
  state.SetLabel(*text ? text : "(none)");
  (void)emoji::emoji_search_index();
  const std::vector<std::string> recent = {"😀", "👍🏽", "❤️"};
  const veska::desktop::EmojiTones tones;
  for (auto _ : state) {
    const auto query = emoji::make_emoji_query(text);
    auto lines = emoji::build_picker_lines(query ? &*query : nullptr, recent, tones, 8);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_EmojiPickerLines)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_EmojiIndexBuild(benchmark::State& state) {
  (void)emoji::emoji_catalogue();
  for (auto _ : state) {
    auto index = emoji::build_emoji_search_index();
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_EmojiIndexBuild)->Unit(benchmark::kMillisecond);

void BM_EmojiPickerFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  auto& window = *screen.window;
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(v, 1, cx);
    veska::desktop::chat_preview::emoji::set_emoji_popover_hover(v, 1, 0, 0, true, cx);
    cx.update_entity(v.message_tools->emoji_search_input, [](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
      input.set_text("с", veska::ui::InputWindow{}, icx);
    });
  });
  window.run_until_idle();
  if (window.dump().find("#composer-emoji-panel ") == std::string::npos) std::abort();
  for (int i = 0; i < 3; ++i) window.draw();
  for (auto _ : state) window.draw();
}
BENCHMARK(BM_EmojiPickerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
