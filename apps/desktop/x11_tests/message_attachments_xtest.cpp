// A message's attachments in the real window under Xvfb: the local example's
// direct chat with a photo (its time pill over it) and a PDF file card,
// drawn by the OpenGL renderer. The screenshot is kept as
// screenshots/message_attachments.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

// Fills one chat with two textless messages, one carrying a photo and the other a PDF, and checks
// how both are drawn. The attachments are built in memory and placed in the view's loaded
// messages, with a generated picture, so no file is read or decoded. The test selects the chat,
// fills it in the same update, then waits for both attachments in the recorded drawing before it
// checks the labels and keeps the screenshot.
constexpr std::size_t k_direct = 1;

// Goes through the same conversion as a real attachment record. The pixel size must be set before
// the record is moved into it, while the inline flag is set on the finished item. `n` keeps the
// ids apart: 1 and 2 give 801 and 802.
AttachmentItem attachment(unsigned n, std::string name, std::string type, bool media, std::int64_t size) {
  client_core::dm::Attachment record;
  record.id = testing::person(800 + n);
  record.name = std::move(name);
  record.media_type = std::move(type);
  record.size = size;
  if (media) {
    record.width = 1600;
    record.height = 1200;
  }
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  item.inline_media = media;
  return item;
}

// Needs the message tools to be present, as they are used unchecked. The loaded entries are keyed
// by chat index and message id, so keys 1 and 2 must match the two rows made here.
void fill_direct(ChatPreview& view) {
  const year_month_day day = 2025y / March / 6;
  view.chats[k_direct].messages = {testing::row(1, "Мария", 4, day, false, "11:00", ""),
                                   testing::row(2, "Алексей Петров", 9, day, true, "11:02", "")};
  auto& loaded = view.message_tools->loaded_messages;
  AttachmentItem photo = attachment(1, "sea.jpg", "image/jpeg", true, 250000);
  // A blue-green gradient stands in for the decoded photo.
  quirn::DecodedImage image;
  // 64 × 48 has the same 4:3 shape as the 1600 × 1200 stated in the record.
  image.width = 64;
  image.height = 48;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Both ramps stay within a byte: at x = 63 the first is 246, at y = 47 the second is 221.
      // Rows are written top to bottom, 12,288 bytes in all.
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(120 + x * 2), static_cast<std::uint8_t>(80 + y * 3), 30, 255});
    }
  }
  image.frames.push_back({std::move(pixels), milliseconds(0)});
  photo.picture = std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
  loaded[{k_direct, 1}].first_attachment = photo;
  // The photo is a first attachment and the PDF sits among the further ones, so both places are
  // drawn.
  loaded[{k_direct, 2}].more_attachments = {attachment(2, "report.pdf", "application/pdf", false, 1536)};
  // Comes after the rows are replaced, since the count is taken from them: two messages give
  // three.
  view.chats[k_direct].message_list.reset(view.chats[k_direct].messages.size() + 1);
}

TEST(MessageAttachmentsOnX11, PhotoWithTimePillAndFileCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  // Binds by position to the window helper's members, so their order there matters.
  auto& [platform, display, app, view, window] = screen;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_direct, cx);
    fill_direct(self);
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the photo and the file card", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#attached-photo-1-0 ") &&
           screen.drawn("#attached-file-2-0 ");
  }));
  // The PDF's 1536 bytes divided by 1024.
  EXPECT_TRUE(screen.drawn("\"1.5 КБ\""));
  EXPECT_TRUE(screen.drawn("\"11:00\""));
  EXPECT_TRUE(screen.drawn("img "));

  const auto xid = screen.xid();
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_attachments.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
