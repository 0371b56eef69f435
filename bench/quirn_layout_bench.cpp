// The element layer's frame cost: a chat-like tree laid out, prepainted and
// painted into the frame scene, as a window does every frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/layout.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/text.hpp"
#include "veska/quirn/window.hpp"

namespace {

using namespace veska::quirn;

constexpr int k_rows = 400;  // five elements each: 2,000 elements

const char* const k_bodies[] = {
    "Привет! Как дела?",
    "Отлично, спасибо. Сейчас пришлю файлы с отчётом за неделю",
    "Созвонимся завтра в десять?",
    "Да, давай. Я подготовлю презентацию и пришлю ссылку на встречу заранее, чтобы все успели посмотреть",
};

AnyElement chat_tree() {
  Div list = div();
  list.id("messages").flex().flex_col().gap(8).p(12).w_full();
  for (int i = 0; i < k_rows; ++i) {
    list.child(div()
                   .id(ElementId("message", i))
                   .flex()
                   .gap(8)
                   .items_start()
                   .child(div().size(32).rounded(16).flex_shrink_0().bg(rgb(0x8B8D94)))
                   .child(div()
                              .flex()
                              .flex_col()
                              .gap(2)
                              .px_(12)
                              .py(8)
                              .rounded(16)
                              .min_w(0)
                              .max_w(relative(0.7f))
                              .bg(rgb(0x1B1D23))
                              .child(text(i % 3 == 0 ? "Аня" : "Борис").text_color(rgb(0x4A9FD8)))
                              .child(text(k_bodies[i % 4]))));
  }
  return div().size_full().bg(rgb(0x0B0D12)).text_color(rgb(0xFFFFFF)).text_size(14).child(std::move(list));
}

void run(benchmark::State& state, Size viewport) {
  auto store = std::make_shared<FakeAtlasTextureStore>();
  ElementContext cx(std::make_shared<TextureAtlas>(store), std::make_shared<FixedAdvanceTextSystem>());
  cx.draw(chat_tree(), viewport, 1.5f);  // warm the atlas and caches, as a running window has them
  for (auto _ : state) {
    cx.draw(chat_tree(), viewport, 1.5f);
    benchmark::DoNotOptimize(cx.scene().batches().data());
  }
  state.counters["elements"] = 5 * k_rows + 2;
  state.counters["sprites"] = static_cast<double>(cx.scene().monochrome_sprites().size());
  state.counters["quads"] = static_cast<double>(cx.scene().quads().size());
  state.counters["batches"] = static_cast<double>(cx.scene().batches().size());
}

// Building the element tree (as a view's render does), request layout,
// layout, prepaint and paint into the scene, and dropping the tree, in a
// window of ordinary size: the rows below it are laid out but clipped.
void BM_LayoutPaintChatTree(benchmark::State& state) { run(state, {1280, 800}); }
BENCHMARK(BM_LayoutPaintChatTree)->Unit(benchmark::kMicrosecond);

// The headline figure: the same with everything visible, so every glyph of
// the 2,000 elements reaches the scene.
void BM_LayoutPaintChatTreeAllVisible(benchmark::State& state) { run(state, {1280, 40000}); }
BENCHMARK(BM_LayoutPaintChatTreeAllVisible)->Unit(benchmark::kMicrosecond);

/// A text of two 30 px words with a 10 px space, on one line when there is room.
Size two_words(KnownSize known, AvailableSize available) {
  const float limit = known.width                                              ? *known.width
                      : available.width.is_definite()                          ? available.width.value
                      : available.width.kind == AvailableSpace::Kind::MinContent ? 0.0f
                                                                                 : 1e9f;
  return limit >= 70 ? Size{70, 20} : Size{30, 40};
}

/// A text of `count` words of 30 px with 10 px spaces, wrapped at the
/// offered width.
auto words(int count) {
  return [count](KnownSize known, AvailableSize available) {
    const float limit = known.width                                              ? *known.width
                        : available.width.is_definite()                          ? available.width.value
                        : available.width.kind == AvailableSpace::Kind::MinContent ? 0.0f
                                                                                   : 1e9f;
    const int per_row = std::max(1, std::min(count, static_cast<int>((limit + 10) / 40)));
    const int rows = (count + per_row - 1) / per_row;
    return Size{static_cast<float>(per_row * 40 - 10), static_cast<float>(rows * 20)};
  };
}

/// Lays out, once per iteration, the tree `build` requests inside a 400 px
/// wide root in a 1000×1000 window, and reports the node visits of a layout.
template <class Build>
void measure_layout(benchmark::State& state, Build build) {
  Style root;
  root.width = px(400);
  root.align_items = AlignItems::Start;
  LayoutEngine engine;
  std::size_t visited = 0;
  for (auto _ : state) {
    engine.clear();
    LayoutId id = build(engine);
    id = engine.request_layout(root, std::span<const LayoutId>(&id, 1));
    engine.compute_layout(id, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
    visited = engine.nodes_visited();
    benchmark::DoNotOptimize(engine.layout_bounds(0));
  }
  state.counters["visited"] = static_cast<double>(visited);
}

// Layout alone of 24 nested boxes, each at most 90% of its parent's width,
// around a two-word text: each level's size depends on the levels below and
// above it, which once doubled the work per level.
void BM_LayoutPercentageChain24(benchmark::State& state) {
  Style box;
  box.max_width = relative(0.9f);
  measure_layout(state, [&](LayoutEngine& engine) {
    LayoutId id = engine.request_measured_layout(Style{}, two_words, MeasuredWidth::Content);
    for (int i = 0; i < 24; ++i) id = engine.request_layout(box, std::span<const LayoutId>(&id, 1));
    return id;
  });
}
BENCHMARK(BM_LayoutPercentageChain24)->Unit(benchmark::kMicrosecond);

/// Measures the layout of `depth` nested boxes around a two-word text, each
/// holding a three-word text before the next box; box i takes `odd` when i
/// is odd, else `even`. The texts' widths follow the offer as `leaves` says.
void measure_text_chain(benchmark::State& state, int depth, const Style& even, const Style& odd,
                        MeasuredWidth leaves = MeasuredWidth::Content) {
  measure_layout(state, [&](LayoutEngine& engine) {
    LayoutId id = engine.request_measured_layout(Style{}, words(2), leaves);
    for (int i = 0; i < depth; ++i) {
      const LayoutId kids[2] = {engine.request_measured_layout(Style{}, words(3), leaves), id};
      id = engine.request_layout(i % 2 == 1 ? odd : even, kids);
    }
    return id;
  });
}

// Layout alone of 64 nested columns, each aligning its items to the start
// and holding a three-word text before the next column: every column's
// passes once asked the whole subtree below it again.
void BM_LayoutNestedColumns64(benchmark::State& state) {
  Style column;
  column.flex_direction = FlexDirection::Column;
  column.align_items = AlignItems::Start;
  measure_text_chain(state, 64, column, column);
}
BENCHMARK(BM_LayoutNestedColumns64)->Unit(benchmark::kMicrosecond);

// A column that wraps and has padding of 5% of its containing block's width.
Style padded_wrapping_column() {
  Style column;
  column.flex_direction = FlexDirection::Column;
  column.flex_wrap = FlexWrap::Wrap;
  column.padding = Edges<Length>::all(relative(0.05f));
  return column;
}

// Layout alone of 32 nested boxes around a two-word text, every second one
// a column that wraps and has padding of 5% of its containing block's width:
// the offered height and each column's width question once reached every
// box below, about 43 million node visits for this depth.
void BM_LayoutPaddedWrappingColumns32(benchmark::State& state) {
  Style box;
  const Style column = padded_wrapping_column();
  measure_layout(state, [&](LayoutEngine& engine) {
    LayoutId id = engine.request_measured_layout(Style{}, two_words, MeasuredWidth::Content);
    for (int i = 0; i < 32; ++i) {
      id = engine.request_layout(i % 2 == 1 ? column : box, std::span<const LayoutId>(&id, 1));
    }
    return id;
  });
}
BENCHMARK(BM_LayoutPaddedWrappingColumns32)->Unit(benchmark::kMicrosecond);

// Layout alone of 32 nested boxes, alternately a plain row and a padded
// column that wraps, each holding a three-word text before the next box:
// every column was laid out again for each height an ancestor offered it,
// though its two items share one line at all of them, and the work doubled
// every four levels.
void BM_LayoutWrappingColumnsInRows32(benchmark::State& state) {
  Style row;
  Style column;
  column.flex_direction = FlexDirection::Column;
  column.flex_wrap = FlexWrap::Wrap;
  column.padding = Edges<Length>::all(px(5));
  measure_text_chain(state, 32, row, column);
}
BENCHMARK(BM_LayoutWrappingColumnsInRows32)->Unit(benchmark::kMicrosecond);

// Layout alone of 24 nested boxes, every second one a column that wraps
// with padding of 5% of its containing block's width, each holding a
// three-word text before the next box: every width a pass tried once moved
// the heights below it (3,873 node visits). The padding now counts as zero
// inside boxes sized by their content, and columns wrap only at a fixed
// height: a few visits per node.
void BM_LayoutPaddedWrappingColumnsWithTexts24(benchmark::State& state) {
  Style box;
  const Style column = padded_wrapping_column();
  measure_text_chain(state, 24, box, column);
}
BENCHMARK(BM_LayoutPaddedWrappingColumnsWithTexts24)->Unit(benchmark::kMicrosecond);

// The same chain, 32 boxes deep, around fields, whose widths follow every
// offer in any way: each is measured at every width offered to it, and each
// row lays out the column in it at a width of its own, which the column's
// width question offers to every box below. The measurements the layout
// needs grow with the square of the depth (818 node visits).
void BM_LayoutPaddedWrappingColumnsWithFields32(benchmark::State& state) {
  Style box;
  const Style column = padded_wrapping_column();
  measure_text_chain(state, 32, box, column, MeasuredWidth::FollowsSpace);
}
BENCHMARK(BM_LayoutPaddedWrappingColumnsWithFields32)->Unit(benchmark::kMicrosecond);

// Layout alone of 32 nested boxes, alternately a row that wraps and a
// padded column that wraps, each holding a three-word text before the next
// box: once 1,572 node visits, as each column wrapped at the heights the
// columns above it offered; now a few visits per node.
void BM_LayoutWrappingRowsAndColumns32(benchmark::State& state) {
  Style row;
  row.flex_wrap = FlexWrap::Wrap;
  Style column;
  column.flex_direction = FlexDirection::Column;
  column.flex_wrap = FlexWrap::Wrap;
  column.padding = Edges<Length>::all(px(5));
  measure_text_chain(state, 32, row, column);
}
BENCHMARK(BM_LayoutWrappingRowsAndColumns32)->Unit(benchmark::kMicrosecond);

/// The chat as a view: its render builds the tree.
struct ChatView {
  AnyElement render(ElementContext&, Context<ChatView>&) { return chat_tree(); }
};

// A whole frame of a window, beside the figure above: the view is notified,
// the window marked dirty, and the test platform's frame clock runs the frame
// as one app update (render, layout, prepaint, paint, scene to the platform
// window, effects). Everything visible. Target: 1.5 ms on one core.
void BM_FrameChatTree(benchmark::State& state) {
  auto platform = std::make_shared<TestPlatform>();
  std::shared_ptr<App> app = App::create(platform);
  Entity<ChatView> chat;
  auto handle = app->open_window(WindowOptions{"chat", 1280, 40000}, [&](Window&, App& cx) {
    chat = cx.new_entity<ChatView>([](Context<ChatView>&) { return ChatView{}; });
    return chat;
  });
  if (!handle) {
    state.SkipWithError("no window");
    return;
  }
  platform->window(handle->id())->simulate_resize({1280, 40000}, 1.5f);
  platform->run_until_idle();
  Window& window = *app->window(handle->id());
  for (auto _ : state) {
    app->update_entity(chat, [](ChatView&, Context<ChatView>& cx) { cx.notify(); });
    platform->run_until_idle();
    benchmark::DoNotOptimize(window.scene().batches().data());
  }
  state.counters["frames"] = static_cast<double>(window.frame_count());
  state.counters["quads"] = static_cast<double>(window.scene().quads().size());
}
BENCHMARK(BM_FrameChatTree)->Unit(benchmark::kMicrosecond);

}  // namespace
