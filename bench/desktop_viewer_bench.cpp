// The media viewer, with the Linux text system and the built-in fonts:
//   BM_MediaViewerFrame: one whole frame of the viewer window at 1920×1080
//     showing a decoded 4000×3000 photo zoomed 2× under a 2,000-character
//     caption; target at most 2 ms.
//   BM_ViewerMediaItems: the viewable attachments of a chat of 10,000 loaded
//     messages with three attachments each; target at most 1 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"

namespace {

using namespace veska::desktop::chat_preview;
namespace dm = veska::client_core::dm;
namespace quirn = veska::quirn;

// Puts one chat of photo messages into a view with a ready-made session, then times two things on
// it: redrawing the viewer window and collecting the viewable attachments. The fixture stores the
// photo records beside the messages, tied to them by message id. The frame benchmark fills the
// viewer slot by hand with an already decoded picture, draws twice and checks the dump before its
// timed loop. The list benchmark reads the finished view without changing it.
AttachmentItem photo(std::size_t n) {
  dm::Attachment record;
  record.id = veska::desktop_bench::numbered(10'000 + n);
  record.name = "photo-" + std::to_string(n) + ".jpg";
  record.media_type = "image/jpeg";
  record.size = 2'000'000;
  record.thumbnail = true;
  record.inline_image = true;
  record.width = 4000;
  record.height = 3000;
  return AttachmentItem::from_attachment(std::move(record));
}

// The members are declared below the constructor but set up before its body runs, in their
// declared order: the platform takes the clock and the app takes the platform, so moving one above
// what it uses would break the start. The view is empty until the body's last statement.
struct Bench {
  explicit Bench(std::size_t messages) {
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    NewViewArgs args;
    args.online = true;
    args.online_setup.runtime_options.name = "veska-bench-net";
    args.online_setup.runtime_options.clock = clock;
    args.online_setup.http_options.clock = clock;
    args.online_setup.http_options.system_roots = false;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview made = ChatPreview::new_view(std::move(args), cx);
      made.online->session = veska::desktop_bench::signed_in_session();
      ChatEntry entry;
      entry.title = "Мария";
      for (std::size_t n = 0; n < messages; ++n) {
        // Message n gets id n + 1, and only the first carries the 2,000-letter caption, so
        // Bench(1) holds exactly the captioned one.
        entry.messages.push_back(ChatMessage{.id = 1 + n, .text = n == 0 ? std::string(2000, 'a') : "", .time_label = "10:00",
                                             .author = "Мария"});
        LoadedMessage& loaded = made.message_tools->loaded_messages[{0, 1 + n}];
        // Numbers 3n to 3n + 2 keep ids and names distinct across messages: message 0 takes photos
        // 0 to 2, message 1 takes 3 to 5, and the last of 10,000 takes 29,997 to 29,999.
        loaded.more_attachments = {photo(3 * n), photo(3 * n + 1), photo(3 * n + 2)};
      }
      made.chats.push_back(std::move(entry));
      return made;
    });
  }
  std::shared_ptr<veska::runtime::TestClock> clock = veska::runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  decltype(veska::linux_backend::deterministic_text_system()) system = veska::linux_backend::deterministic_text_system();
  quirn::Entity<ChatPreview> view;
};

void BM_MediaViewerFrame(benchmark::State& state) {
  Bench bench(1);
  bench.app->update_entity(bench.view, [](ChatPreview& self, ViewContext&) {
    LightboxSlot& slot = self.message_tools->viewer;
    slot.state = LightboxSlot::State::FileStored;
    slot.key = {0, 1, 0};
    quirn::DecodedImage decoded;
    decoded.width = 4000;
    decoded.height = 3000;
    quirn::DecodedFrame frame;
    // Four bytes a pixel make 48,000,000 bytes; the buffer has to agree with the width and height
    // set on the decoded picture.
    frame.bgra.assign(static_cast<std::size_t>(4000) * 3000 * 4, 0x80);
    decoded.frames.push_back(std::move(frame));
    slot.media.image = std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(decoded)));
    slot.media.width = 4000;
    slot.media.height = 3000;
  });
  quirn::Entity<media::viewer::MediaLightboxView> lightbox;
  quirn::TestWindow window =
      quirn::TestWindow::open(bench.app, {"", 1920, 1080}, [&](quirn::Window&, quirn::App& a) {
        lightbox = a.new_entity<media::viewer::MediaLightboxView>([&](media::viewer::MediaLightboxView::Cx&) {
          // The viewer gets a weak handle, so bench.view is what keeps the chat view alive through
          // the loop.
          return media::viewer::MediaLightboxView(bench.view.downgrade(), a.focus_handle(), {0, 0, 1920, 1080}, false);
        });
        return lightbox;
      });
  window.draw();
  bench.app->update_entity(lightbox, [](media::viewer::MediaLightboxView& v, media::viewer::MediaLightboxView::Cx& cx) {
    v.scale = 2.0F;
    cx.notify();
  });
  window.draw();
  const std::string dump = window.dump();
  // The space after each name makes its end match too, not just the start of a longer name.
  // Without the caption or the zoom badge the loop would time a lighter frame.
  if (dump.find("#media-lightbox-caption-scroll ") == std::string::npos ||
      dump.find("#media-lightbox-zoom-badge ") == std::string::npos) {
    std::abort();
  }
  // This comes after the dump was taken, which needs the recording; the timed frames then go
  // without its cost.
  window.window().element_context().set_recording(false);
  for (auto _ : state) {
    bench.app->update_entity(lightbox, [](media::viewer::MediaLightboxView&, media::viewer::MediaLightboxView::Cx& cx) {
      cx.notify();
    });
    window.draw();
  }
}
BENCHMARK(BM_MediaViewerFrame)->Unit(benchmark::kMicrosecond);

void BM_ViewerMediaItems(benchmark::State& state) {
  Bench bench(10'000);
  const ChatPreview& view = bench.app->read(bench.view);
  for (auto _ : state) {
    auto items = veska::desktop::chat_preview::media::viewer::viewer_media_items(view, 0, false);
    // 10,000 messages with three photos each give 30,000 items; with a shorter list the time would
    // mean nothing.
    if (items.size() != 30'000) std::abort();
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ViewerMediaItems)->Unit(benchmark::kMicrosecond);

}  // namespace
