// The 87 embedded drawings drawn at 24 px, by our SVG rasteriser and by
// librsvg (with cairo) in the same run: parsing and drawing each document,
// and drawing an already parsed one. Target: ours at least 3 times faster.

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <string_view>
#include <vector>

#include "veska/imaging/svg.hpp"
#include "veska/ui/assets.hpp"

namespace {

// Times two rasterisers on the same icon texts, once with parsing in the loop and once with the
// documents parsed beforehand. Both sides draw at the same size and count one item per drawing, so
// their item rates compare directly. Ours gets a new mask from each call, while librsvg draws into
// one surface made before the loop, and clearing that surface is part of the measured time.
constexpr int k_side = 24;

// The views outlive the local assets object, so they hold only while load gives out bytes that are
// owned elsewhere, such as data embedded in the program.
std::vector<std::string_view> drawings() {
  const veska::ui::EmbeddedAssets assets;
  std::vector<std::string_view> out;
  for (const std::string& path : assets.list("")) {
    const auto bytes = *assets.load(path);
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

// Clears the surface and draws the document into it, as librsvg's users do.
void draw_with_librsvg(RsvgHandle* handle, cairo_surface_t* surface) {
  cairo_t* cairo = cairo_create(surface);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  // Back to OVER before the document is drawn: with CLEAR still set, its shapes would erase
  // instead of paint.
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  const RsvgRectangle viewport{0, 0, k_side, k_side};
  rsvg_handle_render_document(handle, cairo, &viewport, nullptr);
  cairo_destroy(cairo);
}

void BM_RasterIconSet_Ours(benchmark::State& state) {
  const auto texts = drawings();
  for (auto _ : state) {
    for (const std::string_view text : texts) {
      const auto document = veska::imaging::SvgDocument::parse(text);
      auto mask = document->render_mask(k_side, k_side);
      benchmark::DoNotOptimize(mask->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_RasterIconSet_Ours)->Unit(benchmark::kMillisecond);

void BM_RasterIconSet_Librsvg(benchmark::State& state) {
  const auto texts = drawings();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_side, k_side);
  for (auto _ : state) {
    for (const std::string_view text : texts) {
      // The text is a view with no promise of a closing zero, so its length goes along. The handle
      // is owned here and released after each drawing.
      RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
      draw_with_librsvg(handle, surface);
      g_object_unref(handle);
    }
    // Cairo asks for a flush before the pixels are read directly; one per pass covers all the
    // drawings.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_RasterIconSet_Librsvg)->Unit(benchmark::kMillisecond);

// Drawing only: the documents are parsed once, outside the timing.
void BM_RasterIconSet_Ours_DrawOnly(benchmark::State& state) {
  std::vector<veska::imaging::SvgDocument> documents;
  for (const std::string_view text : drawings()) documents.push_back(*veska::imaging::SvgDocument::parse(text));
  for (auto _ : state) {
    for (const auto& document : documents) {
      auto mask = document.render_mask(k_side, k_side);
      benchmark::DoNotOptimize(mask->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(documents.size()));
}
BENCHMARK(BM_RasterIconSet_Ours_DrawOnly)->Unit(benchmark::kMillisecond);

void BM_RasterIconSet_Librsvg_DrawOnly(benchmark::State& state) {
  std::vector<RsvgHandle*> handles;
  for (const std::string_view text : drawings()) {
    // These handles are owning raw pointers, kept through the whole loop and released by hand
    // after it.
    handles.push_back(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr));
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_side, k_side);
  for (auto _ : state) {
    for (RsvgHandle* handle : handles) {
      draw_with_librsvg(handle, surface);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  for (RsvgHandle* handle : handles) g_object_unref(handle);
  cairo_surface_destroy(surface);
  // The vector still holds its pointers after the release, but just their count is read.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handles.size()));
}
BENCHMARK(BM_RasterIconSet_Librsvg_DrawOnly)->Unit(benchmark::kMillisecond);

}  // namespace
