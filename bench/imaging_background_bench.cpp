// The appearance page's background presets drawn at a chosen background's
// size (960×640), each from its SVG text, by the program's own path
// (parse, rasterise to BGRA, wrap as a picture) and by librsvg with cairo on
// the same texts, in the same run. The plain default has no document, so a
// round is the other seven. Target: ours at least 0.8 times librsvg's rate.

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <string>
#include <vector>

#include "veska/desktop/chat_preview/settings/appearance.hpp"

namespace {

namespace settings = veska::desktop::chat_preview::settings;

std::vector<std::string> preset_texts() {
  std::vector<std::string> out;
  for (const settings::BackgroundPreset& preset : settings::BackgroundPreset::all()) {
    if (auto text = preset.svg_text(settings::k_background_size)) out.push_back(std::move(*text));
  }
  return out;
}

void BM_BackgroundPresets_veska(benchmark::State& state) {
  const auto& presets = settings::BackgroundPreset::all();
  std::int64_t drawn = 0;
  for (auto _ : state) {
    for (const settings::BackgroundPreset& preset : presets) {
      auto picture = preset.render_svg(settings::k_background_size);
      benchmark::DoNotOptimize(picture);
      drawn += picture.has_value() ? 1 : 0;
    }
  }
  state.SetItemsProcessed(drawn);
}
BENCHMARK(BM_BackgroundPresets_veska)->Name("BM_BackgroundPresets/veska")->Unit(benchmark::kMillisecond);

void BM_BackgroundPresets_librsvg(benchmark::State& state) {
  const auto texts = preset_texts();
  const int width = static_cast<int>(settings::k_background_size.width);
  const int height = static_cast<int>(settings::k_background_size.height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  for (auto _ : state) {
    for (const std::string& text : texts) {
      RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
      if (handle == nullptr) {
        state.SkipWithError("librsvg refused a preset");
        break;
      }
      cairo_t* cairo = cairo_create(surface);
      cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cairo);
      cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
      const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
      rsvg_handle_render_document(handle, cairo, &viewport, nullptr);
      cairo_destroy(cairo);
      g_object_unref(handle);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_BackgroundPresets_librsvg)->Name("BM_BackgroundPresets/librsvg")->Unit(benchmark::kMillisecond);

}  // namespace
