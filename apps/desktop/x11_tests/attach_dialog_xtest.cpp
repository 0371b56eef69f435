// The attachment dialog in the real window under Xvfb: three photos in its
// grid over the local example's chat, with a caption, drawn by the OpenGL
// renderer, then the caption's editing menu opened by a right press. The
// screenshots are kept as screenshots/attach_dialog.png and
// screenshots/q8-caption-menu.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

/// A prepared photo whose preview is a gradient of its own hue.
AttachmentItem photo(unsigned n) {
  quirn::DecodedImage image;
  image.width = 96;
  image.height = 64;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(60 + n * 60), static_cast<std::uint8_t>(80 + y * 2),
                                   static_cast<std::uint8_t>(40 + x * 2), 255});
    }
  }
  image.frames.push_back({std::move(pixels), milliseconds(0)});
  AttachmentItem item;
  item.name = "photo-" + std::to_string(n) + ".jpg";
  item.size = 250000;
  item.picture_preview = true;
  item.pixel_size = std::pair<std::uint32_t, std::uint32_t>{1600, 1200};
  item.preview_image = std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
  return item;
}

/// Opens the dialog over chat 1 with three photos and a caption.
void open_three_photos(x11_testing::ChatWindow& screen) {
  screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, 1, cx);
    const protocol::Uuid request(protocol::Uuid::Bytes{7});
    self.message_tools->conversation(1).attachment_request = request;
    message_tools::attachments::open_attach_modal(self, 1, request, {},
                                                  AttachPreparation{{photo(0), photo(1), photo(2)}, std::nullopt}, cx);
    cx.update_entity(self.message_tools->attach_modal->caption_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) {
                       input.set_text("Вечер на набережной", ui::InputWindow{}, icx);
                     });
  });
}

TEST(AttachDialogOnX11, ThreePhotosInTheGrid) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  quirn::Window* window = screen.window;
  open_three_photos(screen);
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the dialog with three photos", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#attach-modal-photo-grid ") &&
           screen.drawn("#attachment-preview-2 ");
  }));
  EXPECT_TRUE(screen.drawn("\"Отправить фото (3)\""));
  EXPECT_TRUE(screen.drawn("img "));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "attach_dialog.png");
}

TEST(AttachDialogOnX11, ARightPressOnTheCaptionOpensItsEditingMenu) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  quirn::Window* window = screen.window;
  open_three_photos(screen);
  const auto settled = [&](std::string_view what, auto done) {
    return desktop::testing::run_loop_until(*screen.platform, what, seconds(10),
                                            [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the dialog", [&] { return window->frame_count() >= 1 && screen.drawn("#attach-modal-caption "); }));
  ASSERT_TRUE(screen.click("#attach-modal-caption ", 3));
  ASSERT_TRUE(settled("the caption's menu", [&] { return screen.drawn("#composer-editor-menu "); }));
  const ChatPreview& view = screen.app->read(*screen.view);
  ASSERT_TRUE(view.composer_menu.has_value());
  ASSERT_TRUE(view.message_tools->attach_modal.has_value()) << "the dialog stays under its menu";
  EXPECT_EQ(view.composer_menu->input, view.message_tools->attach_modal->caption_input);
  EXPECT_TRUE(screen.drawn("\"Выделить всё\""));
  EXPECT_FALSE(screen.drawn("#formatting "));
  // The menu fades in over 140 ms; the picture is taken once it is whole.
  const auto shown = steady_clock::now();
  ASSERT_TRUE(settled("the menu's appear", [&] { return steady_clock::now() - shown > milliseconds(250); }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q8-caption-menu.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
