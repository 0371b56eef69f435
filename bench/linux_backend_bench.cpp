// The Linux text system next to Pango (PangoFT2) in the same run, both on a
// private fontconfig holding the four "Golos Text" WOFF2 subsets and the
// colour emoji font:
//   BM_ShapeWrapChatPage / BM_PangoChatPage: 500 message texts of about 200
//     bytes (Cyrillic, Latin, emoji) shaped and wrapped at 480 px, warm (fonts
//     loaded, every text seen before, every line laid out again each pass);
//   BM_ShapeWrapTimedChatPage: the same texts with a bubble's time room after
//     each, a run of its own (the peer of BM_DWriteShapeTimedChatPage);
//   BM_ShapeColdLine / BM_PangoColdLine: one line of words never shaped before;
//   BM_FreeTypeRasterizeGlyph: one glyph rasterised, the peer of the Windows
//     build's BM_DWriteRasterizeGlyph (bench/run-windows.sh);
//   BM_FreeTypeRasterizeColdGlyph: glyphs never rasterised before, bounds
//     and pixels, the peer of BM_DWriteRasterizeColdGlyph.

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangoft2.h>
#include <pango/pangofc-fontmap.h>

#include <random>
#include <string>
#include <vector>

#include "veska/linux_backend/builtin_fonts.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "chat_page_texts.hpp"
#include "veska/quirn/text.hpp"

namespace {

using namespace veska;

constexpr float k_font_size = bench::k_page_font_size;
constexpr float k_width = bench::k_page_width;
using bench::chat_page;

// A word of random Cyrillic and Latin letters: never shaped before.
std::string fresh_line(std::mt19937& rng) {
  static const char* const letters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п",
                                        "р", "с", "т", "у", "ф", "a", "b", "c", "d", "e", "f", "g", "h", "k", "m"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 1);
  std::string line;
  for (int w = 0; w < 8; ++w) {
    if (w) line += ' ';
    for (int c = 0; c < 7; ++c) line += letters[pick(rng)];
  }
  return line;
}

std::vector<std::string> font_files() {
  std::vector<std::string> files;
  for (const char* subset : {"latin", "latin-ext", "cyrillic", "cyrillic-ext"}) {
    files.push_back(std::string(VESKA_GOLOS_DIR) + "/golos-text-" + subset + ".woff2");
  }
  files.push_back(linux_backend::emoji_font_path());
  return files;
}

struct Ours {
  std::shared_ptr<linux_backend::LinuxTextSystem> system;
  quirn::FontId font = 0;

  Ours() {
    auto s = linux_backend::deterministic_text_system();
    if (!s) std::abort();
    system = *s;
    font = *system->font_id(quirn::FontDescription{});
  }

  // Shaped, broken at the line-break opportunities and wrapped, as the text layer does.
  std::size_t lay_out(const std::string& text) { return bench::lay_out_message(*system, font, text); }
};

struct Pango {
  FcConfig* config = FcConfigCreate();
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;

  Pango() {
    for (const std::string& file : font_files()) {
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), 72, 72);
    context = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_from_string("Golos Text");
    pango_font_description_set_absolute_size(font, k_font_size * PANGO_SCALE);
    pango_context_set_font_description(context, font);
    pango_font_description_free(font);
    layout = pango_layout_new(context);
    pango_layout_set_width(layout, static_cast<int>(k_width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  ~Pango() {
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    FcConfigDestroy(config);
  }

  std::size_t lay_out(const std::string& text) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, static_cast<int>(k_width * PANGO_SCALE));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return static_cast<std::size_t>(height);
  }
};

template <class System>
void chat_page(benchmark::State& state) {
  System system;
  for (const std::string& text : chat_page()) system.lay_out(text);  // warm: fonts loaded, texts seen
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : chat_page()) {
      benchmark::DoNotOptimize(system.lay_out(text));
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chat_page().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

template <class System>
void cold_line(benchmark::State& state) {
  System system;
  std::mt19937 rng(11);
  system.lay_out(fresh_line(rng));
  std::vector<std::string> lines;
  for (auto _ : state) {
    state.PauseTiming();
    std::string line = fresh_line(rng);
    state.ResumeTiming();
    benchmark::DoNotOptimize(system.lay_out(line));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One glyph ("ж" of "Golos Text" at 16 px) rasterised again each pass, as
// the atlas asks for a glyph it has not seen.
void BM_FreeTypeRasterizeGlyph(benchmark::State& state) {
  Ours ours;
  const quirn::GlyphKey key{.font_id = ours.font, .glyph_id = *ours.system->glyph_for_char(ours.font, U'ж'),
                            .font_size = k_font_size, .scale_factor = 1};
  const quirn::RasterBounds bounds = *ours.system->glyph_raster_bounds(key);
  for (auto _ : state) benchmark::DoNotOptimize(ours.system->rasterize_glyph(key, bounds));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FreeTypeRasterizeGlyph)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeRasterizeColdGlyph(benchmark::State& state) {
  static Ours ours;
  static std::size_t next = 0;
  bench::rasterize_cold_glyphs(state, *ours.system, ours.font, next);
}
BENCHMARK(BM_FreeTypeRasterizeColdGlyph)->Iterations(bench::k_cold_glyphs)->Unit(benchmark::kMicrosecond);

void BM_ShapeWrapChatPage(benchmark::State& state) { chat_page<Ours>(state); }
void BM_ShapeWrapTimedChatPage(benchmark::State& state) {
  Ours ours;
  const auto lay_out = [&](const std::string& text) {
    return bench::lay_out_message(*ours.system, ours.font, text, bench::k_time_room_bytes);
  };
  for (const std::string& text : bench::timed_chat_page()) lay_out(text);
  for (auto _ : state) {
    for (const std::string& text : bench::timed_chat_page()) benchmark::DoNotOptimize(lay_out(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench::timed_chat_page().size()));
}
void BM_PangoChatPage(benchmark::State& state) { chat_page<Pango>(state); }
void BM_ShapeColdLine(benchmark::State& state) { cold_line<Ours>(state); }
void BM_PangoColdLine(benchmark::State& state) { cold_line<Pango>(state); }

BENCHMARK(BM_ShapeWrapChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeWrapTimedChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PangoChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeColdLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PangoColdLine)->Unit(benchmark::kMicrosecond);

}  // namespace
