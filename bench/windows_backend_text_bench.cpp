// The DirectWrite text system under Wine on the fonts the program embeds,
// the peers of linux_backend_bench's FreeType and HarfBuzz figures on the
// same chat page and glyph (bench/run-windows.sh runs them back to back):
//   BM_DWriteShapeChatPage: 500 message texts shaped and wrapped at 480 px,
//     warm (fonts loaded, every text seen before);
//   BM_DWriteShapeTimedChatPage: the same texts with a bubble's time room
//     after each, a run of its own (the peer of BM_ShapeWrapTimedChatPage);
//   BM_DWriteRasterizeGlyph: "ж" of "Golos Text" at 16 px rasterised again
//     each pass;
//   BM_DWriteRasterizeColdGlyph: glyphs of "Golos Text" never rasterised
//     before, bounds and pixels, the peer of BM_FreeTypeRasterizeColdGlyph.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "chat_page_texts.hpp"
#include "veska/windows_backend/directwrite_text_system.hpp"

namespace {

using namespace veska;

struct DirectWrite {
  std::shared_ptr<windows_backend::DirectWriteTextSystem> system;
  quirn::FontId font = 0;

  DirectWrite() {
    auto made = windows_backend::DirectWriteTextSystem::create();
    if (!made || !(*made)->add_fonts(windows_backend::builtin_fonts())) std::abort();
    system = *made;
    font = *system->font_id(quirn::FontDescription{});
  }
};

void BM_DWriteShapeChatPage(benchmark::State& state) {
  DirectWrite text;
  for (const std::string& message : bench::chat_page()) bench::lay_out_message(*text.system, text.font, message);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& message : bench::chat_page()) {
      benchmark::DoNotOptimize(bench::lay_out_message(*text.system, text.font, message));
      bytes += message.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench::chat_page().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DWriteShapeChatPage)->Unit(benchmark::kMillisecond);

void BM_DWriteShapeTimedChatPage(benchmark::State& state) {
  DirectWrite text;
  for (const std::string& message : bench::timed_chat_page()) {
    bench::lay_out_message(*text.system, text.font, message, bench::k_time_room_bytes);
  }
  for (auto _ : state) {
    for (const std::string& message : bench::timed_chat_page()) {
      benchmark::DoNotOptimize(bench::lay_out_message(*text.system, text.font, message, bench::k_time_room_bytes));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench::timed_chat_page().size()));
}
BENCHMARK(BM_DWriteShapeTimedChatPage)->Unit(benchmark::kMillisecond);

void BM_DWriteRasterizeGlyph(benchmark::State& state) {
  DirectWrite text;
  const quirn::GlyphKey key{.font_id = text.font, .glyph_id = *text.system->glyph_for_char(text.font, U'ж'),
                            .font_size = bench::k_page_font_size, .scale_factor = 1};
  const quirn::RasterBounds bounds = *text.system->glyph_raster_bounds(key);
  for (auto _ : state) benchmark::DoNotOptimize(text.system->rasterize_glyph(key, bounds));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DWriteRasterizeGlyph)->Unit(benchmark::kMicrosecond);

void BM_DWriteRasterizeColdGlyph(benchmark::State& state) {
  static DirectWrite text;
  static std::size_t next = 0;
  bench::rasterize_cold_glyphs(state, *text.system, text.font, next);
}
BENCHMARK(BM_DWriteRasterizeColdGlyph)->Iterations(bench::k_cold_glyphs)->Unit(benchmark::kMicrosecond);

}  // namespace
