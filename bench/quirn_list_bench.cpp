// One frame of a bottom-aligned virtual list after a 300 px wheel scroll, with
// 1,000 and with 100,000 rows: only the rows in view (and the overdraw) are
// rendered and laid out, so the two should cost the same. Target: under
// 0.5 ms a frame, the two within 10 %.

#include <benchmark/benchmark.h>

#include "veska/quirn/list.hpp"
#include "veska/quirn/test_window.hpp"

namespace {

using namespace veska::quirn;

// A message row as a history shows it: an avatar and a bubble of text.
AnyElement history_row(std::size_t ix) {
  return div()
      .id(ElementId("message", static_cast<std::int64_t>(ix)))
      .flex()
      .gap(8)
      .px_(12)
      .py(4)
      .w_full()
      .child(div().size(32).rounded(16).flex_shrink_0().bg(rgb(0x8B8D94)))
      .child(div()
                 .flex()
                 .flex_col()
                 .px_(12)
                 .py(8)
                 .rounded(16)
                 .bg(rgb(0x1B1D23))
                 .child(text(ix % 3 == 0 ? "Привет! Как дела?" : "Сейчас пришлю файлы с отчётом за неделю")));
}

void BM_VirtualListFrame(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ListState history(count, ListAlignment::Bottom, 100,
                    [](std::size_t ix, ElementContext&) -> AnyElement { return history_row(ix); });
  TestWindow window({480, 720}, 1, [history](ElementContext&) -> AnyElement {
    return div().size_full().text_color(white()).text_size(14).child(list(history).size_full());
  });
  // Start well inside the list, then scroll 300 px back and forth.
  history.scroll_to_item(count / 2);
  window.draw();
  float direction = 1;
  for (auto _ : state) {
    window.scroll({240, 360}, {ScrollDelta::Unit::Pixels, {0, 300 * direction}});
    direction = -direction;
  }
  state.counters["frames"] = static_cast<double>(window.frame_count());
}
BENCHMARK(BM_VirtualListFrame)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
