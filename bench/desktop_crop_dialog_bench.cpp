// The avatar crop dialog over the local example's settings, Linux text
// system and built-in fonts, in a 1280×800 headless window:
//   BM_CropDialogFrame: one whole frame (render, layout, prepaint, paint)
//     with the dialog open on a 4000×3000 photo's 1400×1050 preview, caches
//     warm (the preview in the atlas); target at most 2 ms of CPU on one core.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/image.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
namespace profiles = veska::desktop::chat_preview::profiles;

/// A 4000×3000 picture of soft bands and its preview, as the loading step
/// prepares them.
profiles::PreparedPicture photo() {
  veska::imaging::Bitmap full{4000, 3000, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4, 255)};
  for (std::size_t i = 0; i < full.bgra.size(); i += 4) {
    const std::size_t pixel = i / 4;
    full.bgra[i] = static_cast<std::uint8_t>(pixel % 4000 / 16);
    full.bgra[i + 1] = static_cast<std::uint8_t>(pixel / 4000 / 12);
  }
  const veska::imaging::Bitmap fitted = veska::imaging::resize(full, 1400, 1050, veska::imaging::ResizeFilter::Box);
  auto png = veska::imaging::encode_png(fitted.bgra, fitted.width, fitted.height);
  if (!png) std::abort();
  return {std::make_shared<const veska::imaging::Bitmap>(std::move(full)),
          veska::quirn::ImageSource::from_bytes(std::move(*png), veska::quirn::ImageFormat::Png), false};
}

void BM_CropDialogFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  auto& window = *screen.window;
  profiles::PreparedPicture picture = photo();
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    veska::desktop::chat_preview::settings::open_settings(v, window.window(), cx);
    profiles::build_profile_editor(v, false, cx);
    profiles::open_crop_editor(v, profiles::PictureLoad(std::move(picture)), window.window(), cx);
  });
  window.run_until_idle();
  const auto& editor = screen.app->read(screen.view).profiles->editor;
  if (!editor || !editor->crop_editor) std::abort();
  for (int i = 0; i < 3; ++i) window.draw();
  for (auto _ : state) window.draw();
}
BENCHMARK(BM_CropDialogFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
