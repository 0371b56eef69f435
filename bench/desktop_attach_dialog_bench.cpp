// The attachment dialog over the local example's chat screen, Linux text
// system and built-in fonts, in a 1280×800 headless window:
//   BM_AttachDialogFrame: one whole frame (render, layout, prepaint, paint)
//     with the dialog open on ten decoded 1920×1080 photos in its grid and a
//     caption, caches warm (the pictures in the atlas); target at most 2 ms
//     of CPU on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace {

using veska::desktop::chat_preview::AttachmentItem;
using veska::desktop::chat_preview::AttachPreparation;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::PreviewAccount;
using veska::desktop::chat_preview::ViewContext;

/// A decoded 1920×1080 photo of one shade.
AttachmentItem photo(int n) {
  veska::quirn::DecodedImage image;
  image.width = 1920;
  image.height = 1080;
  image.frames.push_back(
      {std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 4, static_cast<std::uint8_t>(40 + n * 17)),
       std::chrono::milliseconds(0)});
  AttachmentItem item;
  item.name = "photo-" + std::to_string(n) + ".jpg";
  item.size = 2'400'000;
  item.picture_preview = true;
  item.pixel_size = std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
  item.preview_image =
      std::make_shared<const veska::quirn::ImageSource>(veska::quirn::ImageSource::from_frames(std::move(image)));
  return item;
}

void BM_AttachDialogFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  auto& app = screen.app;
  auto& view = screen.view;
  auto& window = *screen.window;
  std::vector<AttachmentItem> photos;
  for (int n = 0; n < 10; ++n) photos.push_back(photo(n));
  app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(v, 1, cx);
    const veska::protocol::Uuid request(veska::protocol::Uuid::Bytes{1});
    v.message_tools->conversation(1).attachment_request = request;
    veska::desktop::chat_preview::message_tools::attachments::open_attach_modal(
        v, 1, request, {}, AttachPreparation{std::move(photos), std::nullopt}, cx);
    cx.update_entity(v.message_tools->attach_modal->caption_input,
                     [](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
                       input.set_text("Десять фотографий с прогулки по набережной", veska::ui::InputWindow{}, icx);
                     });
  });
  window.run_until_idle();
  if (!app->read(view).message_tools->attach_modal) std::abort();
  for (int i = 0; i < 3; ++i) window.draw();
  for (auto _ : state) window.draw();
}
BENCHMARK(BM_AttachDialogFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
