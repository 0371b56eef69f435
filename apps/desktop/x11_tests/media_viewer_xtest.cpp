// The media viewer in a real window under Xvfb: a photo of the local
// example's chat opens in its own window, read and decoded from its file in
// the background, zoomed by Ctrl+wheel through the window's input, drawn by
// the OpenGL renderer. The screenshot is kept as screenshots/media_viewer.png.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_screenshot.hpp"
#include "x11_viewer_photo.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::seconds;

// Opens a photo from a chat in a second window, zooms it there and keeps a screenshot of that
// window. The main window holds the chat view, whose message tools carry the viewer's slot. The
// test polls that slot and the list of windows until the file is stored and the viewer has drawn.
// The wheel event goes through the viewer window's own input dispatch, and the zoom is read back
// from the view at that window's root.
TEST(MediaViewerOnX11, APhotoOpensInItsOwnWindowAndCtrlWheelZooms) {
  imaging::install_quirn_image_decoder();
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  // Filled by the window's builder below and kept, as the later updates and reads reach the chat
  // view through this handle.
  std::optional<quirn::Entity<ChatPreview>> view;
  quirn::WindowOptions options;
  options.title = "Veska";
  options.width = 1280;
  options.height = 800;
  options.origin = quirn::Point{0, 0};
  auto opened = app->open_window(options, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      // A fixed clock makes each run show the same time: 1,797,498,300 s is 17 December 2026,
      // 09:05 UTC, or 12:05 in Moscow.
      args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
      args.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
      return ChatPreview::new_view(std::move(args), cx);
    });
    return *view;
  });
  ASSERT_TRUE(opened.has_value());
  const quirn::WindowId main_window = opened->id();
  const std::filesystem::path photo = desktop::testing::gradient_photo_file();
  app->update_entity(*view, [&](ChatPreview& self, ViewContext& cx) {
    // A failed ASSERT returns from the function it stands in, so this lambda has to return void.
    ASSERT_TRUE(self.message_tools.has_value());
    desktop::testing::put_photo_message(self, photo);
    media::viewer::open_attachment(self, 0, 1, 0, false, cx);
  });
  quirn::Window* viewer = nullptr;
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the viewer window with its photo", seconds(15), [&] {
    // The viewer has no id known beforehand: it is whichever window is not the main one, and stays
    // null until it opens.
    for (const quirn::WindowId id : app->window_ids()) {
      if (id != main_window) viewer = app->window(id);
    }
    if (viewer == nullptr) return false;
    viewer->element_context().set_recording(true);
    const auto& slot = app->read(*view).message_tools->viewer;
    // The stored file comes from background work, so a drawn, clean window alone would not prove
    // that the photo has arrived.
    return slot.state == LightboxSlot::State::FileStored && viewer->frame_count() >= 1 && !viewer->is_dirty();
  }));
  EXPECT_EQ(viewer->title(), "Veska — просмотр изображения");
  viewer->refresh();
  // A clean window can be seen before late work has asked for another frame, so the loop runs for
  // at least 500 ms before cleanness counts.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the photo drawn", seconds(10), [&] {
    return std::chrono::steady_clock::now() > settled && !viewer->is_dirty();
  }));

  // The wheel turns at the centre of the viewer's own viewport, whatever size that window was
  // given.
  const quirn::Size size = viewer->viewport_size();
  app->update_entity(*view, [&](ChatPreview&, ViewContext&) {});
  (void)viewer->dispatch_input(quirn::ScrollWheelEvent{
      {size.width / 2, size.height / 2}, {quirn::ScrollDelta::Unit::Lines, {0, 3}}, {.control = true}});
  const auto zoomed = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the zoomed photo", seconds(10), [&] {
    return std::chrono::steady_clock::now() > zoomed && !viewer->is_dirty();
  }));
  const auto& root = viewer->root();
  // One event of three lines must give 1.18 in all; a factor of 1.18 for each line would give
  // about 1.643 and fail.
  EXPECT_NEAR(app->read(quirn::Entity<media::viewer::MediaLightboxView>(root)).scale, 1.18F, 1e-4);

  const auto xid = linux_backend::x11_window_info(viewer->platform_window())->xid;
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "media_viewer.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
