// The media library in the real window under Xvfb: the favourites' photos
// of the loaded history in their monthly grid with the calendar open over
// the panel, drawn by the OpenGL renderer. The screenshot is kept as
// screenshots/media_library_calendar.png.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

// Seeds the favourites chat with five photos, opens the media library on them with its calendar,
// and keeps a screenshot once the result is drawn. All state is set inside one entity update,
// directly on the view, so nothing is loaded from a server. The update reports back through a
// flag, and the event loop then runs until the recorded drawing holds both the calendar and the
// first group of the grid.
TEST(MediaLibraryOnX11, PhotosWithTheCalendarOpen) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& app = screen.app;
  auto& view = screen.view;
  quirn::Window* window = screen.window;
  // Stays false when the update returns early, for want of message tools or of a favourites chat,
  // so both cases fail at the check after the update instead of at the timeout.
  bool opened = false;
  app->update_entity(*view, [&](ChatPreview& self, ViewContext& cx) {
    if (!self.message_tools) return;
    std::size_t chat = 0;
    while (chat < self.chats.size() && !self.chats[chat].favourites) ++chat;
    if (chat == self.chats.size()) return;
    ChatEntry& entry = self.chats[chat];
    const char* names[] = {"море.jpg", "горы.png", "кот.jpg", "закат.jpg", "лес.png"};
    for (std::uint64_t n = 0; n < 5; ++n) {
      ChatMessage message;
      message.id = 9000 + n;
      // Steps of 1,000,000,000 ms are about 11.6 days, so the five photos fall on 31 January, 12
      // and 23 February, and 6 and 17 March 2024 (UTC): three months for the grid to group.
      message.created_at_ms = 1'706'700'000'000 + static_cast<std::int64_t>(n) * 1'000'000'000;
      entry.messages.push_back(message);
      LoadedMessage loaded;
      AttachmentItem photo;
      photo.name = names[n];
      photo.inline_media = true;
      photo.size = 1'500'000;
      loaded.first_attachment = photo;
      // Keyed by the chat's index and the message id, the same id as pushed into the chat above.
      self.message_tools->loaded_messages[{chat, message.id}] = loaded;
    }
    self.message_tools->side_panel = true;
    self.message_tools->side_panel_chat = chat;
    media::library::open_media_library(self, LibraryScope{0, chat, 0}, media::library::LibraryKind::Photos, nullptr, cx);
    media::library::toggle_library_calendar(self, cx);
    media::library::step_library_month(self, -35, cx);
    opened = media::library::media_library_shown(self);
    cx.notify();
  });
  ASSERT_TRUE(opened) << "the favourites' library opens";
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the library with its calendar", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#library-calendar-view ") &&
           screen.drawn("#library-group-0 ");
  }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "media_library_calendar.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
