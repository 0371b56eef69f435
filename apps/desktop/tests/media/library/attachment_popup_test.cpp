// A file of the media library opened in the attachment popup of a signed-in
// window: the previous and next buttons step through the library's files
// and stop at its ends, the save entry saves into the downloads folder, and
// a saved file's entry shows it instead.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../direct_client_support.hpp"
#include "../../dump_support.hpp"
#include "../../element_centre.hpp"
#include "../downloads_support.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace attachment_popup_test {

namespace fs = std::filesystem;

constexpr LibraryScope k_direct{0, 0, 0};

/// The service's conversation with three stored files and a video shown
/// inline, oldest first.
struct Service : testing::DirectService {
  Service() {
    (void)chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    const std::vector<std::string> names = {"a.pdf", "b.zip", "c.txt", "clip.mov"};
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::string id = "0f0e0d0c-0b0a-4908-8706-05040302010" + std::to_string(n);
      records.push_back(client_core::dm::Attachment::deserialize(
                            chats.store_file({.id = id, .name = names[n], .body = "bytes of " + names[n]}))
                            .value());
    }
  }
  std::vector<client_core::dm::Attachment> records;
};

/// A signed-in client whose chat 0 holds them as messages 1 to 4 of
/// its loaded history, the person panel open on it, the whole root view in
/// a 1280×800 window; its downloads go into a folder of the test.
struct Window : testing::DirectClient {
  explicit Window(Service& service) : DirectClient(service, {{.peer = 1}}) {
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    folder = service.folders.root() / "Downloads" / "Veska Desktop";
    const fs::path data = service.folders.root() / "Veska";
    fs::create_directories(data);
    std::ofstream(data / "storage-settings-v1.json") << "{\"downloads_dir\":\"" << folder.string() << "\"}";
    update([&](ChatPreview& v, ViewContext&) {
      v.animations_enabled = false;
      for (std::uint64_t id = 1; id <= service.records.size(); ++id) {
        ChatMessage message;
        message.id = id;
        message.created_at_ms = 1'700'000'000'000 + static_cast<std::int64_t>(id) * 1'000;
        v.chats[0].messages.push_back(message);
        LoadedMessage loaded;
        loaded.first_attachment = AttachmentItem::from_attachment(service.records[id - 1]);
        // The video as a service that shows it inline describes it.
        if (id == 4) loaded.first_attachment->inline_media = true;
        v.message_tools->loaded_messages[{0, id}] = std::move(loaded);
      }
      v.message_tools->peer_panel.emplace().chat = 0;
    });
    window.emplace(
        quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App&) { return *fx.view; }));
    update([](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Files, nullptr, cx); });
    redraw();
  }
  void redraw() {
    window->run_until_idle();
    window->draw();
  }
  void click(std::string_view id) {
    redraw();
    const auto at = desktop::testing::find_centre(window->dump(), "div#" + std::string(id) + " ");
    ASSERT_TRUE(at.has_value()) << id << "\n" << window->dump();
    window->click(*at);
    redraw();
  }
  /// The name the popup shows, empty while none shows.
  [[nodiscard]] std::string shown_file() {
    redraw();
    const std::string title = testing::dump_subtree(window->dump(), "div#file-title ");
    for (const char* name : {"a.pdf", "b.zip", "c.txt"}) {
      if (title.find(name) != std::string::npos) return name;
    }
    return {};
  }
  [[nodiscard]] std::string popup() {
    redraw();
    return testing::dump_subtree(window->dump(), "div#chat-message-popup ");
  }
  fs::path folder;
  std::optional<quirn::TestWindow> window;
};

TEST(AttachmentPopup, StepsThroughTheLibrarysFilesAndStopsAtItsEnds) {
  Service service;
  Window screen(service);
  // The library lists the newest first: c.txt, b.zip, a.pdf.
  screen.click("library-item-0-2-0");
  ASSERT_EQ(screen.shown_file(), "b.zip") << screen.window->dump();
  const std::string popup = screen.popup();
  EXPECT_NE(popup.find("div#shared-file-prev "), std::string::npos) << popup;
  EXPECT_NE(popup.find("Сохранить файл"), std::string::npos) << popup;
  const quirn::Point anchor = screen.read().message_tools->chat_popup->anchor;

  struct Step {
    const char* control;  // a button's id, or a key
    const char* shown;
  };
  // Past either end a button does nothing; each step keeps the anchor.
  for (const Step& step :
       {Step{"shared-file-next", "a.pdf"}, Step{"shared-file-next", "a.pdf"}, Step{"shared-file-prev", "b.zip"},
        Step{"shared-file-prev", "c.txt"}, Step{"shared-file-prev", "c.txt"}}) {
    screen.click(step.control);
    EXPECT_EQ(screen.shown_file(), step.shown) << step.control;
    ASSERT_TRUE(screen.read().message_tools->chat_popup.has_value()) << step.control;
    EXPECT_EQ(screen.read().message_tools->chat_popup->anchor, anchor);
  }
  // The arrow keys step as the buttons do; with a modifier they do not.
  for (const Step& step : {Step{"right", "b.zip"}, Step{"shift-right", "b.zip"}, Step{"left", "c.txt"}}) {
    screen.window->keystroke(step.control);
    EXPECT_EQ(screen.shown_file(), step.shown) << step.control;
  }
  EXPECT_EQ(lightbox_neighbor(screen.read(), -1), std::nullopt) << "the first item";
  EXPECT_EQ(lightbox_neighbor(screen.read(), 2), (LibraryViewerEntry{0, 1, 0}));

  // Escape closes the popup, the focus back in the library's panel, and
  // leaves the library open; nothing steps then.
  EXPECT_TRUE(screen.window->is_focused(*screen.read().popup_focus)) << "the popup holds the focus";
  screen.window->keystroke("escape");
  screen.redraw();
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  ASSERT_TRUE(media_library_shown(screen.read()));
  EXPECT_TRUE(screen.window->window().element_context().contains_focused(
      *screen.read().message_tools->media_library->main->panel_focus));
  EXPECT_EQ(lightbox_neighbor(screen.read(), 1), std::nullopt);
}

TEST(AttachmentPopup, SavesTheFileThenShowsTheSavedCopy) {
  Service service;
  Window screen(service);
  screen.click("library-item-0-3-0");
  ASSERT_EQ(screen.shown_file(), "c.txt");
  screen.click("Сохранить файл");
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value()) << "the entry closes the popup first";
  screen.wait_for([](const ChatPreview& v) { return v.message_tools->downloads->saves_in_progress.empty(); },
                  "the save's end");
  EXPECT_EQ(downloads::read_file(screen.folder / "c.txt"), "bytes of c.txt");
  EXPECT_EQ(service.chats.download_requests(), 1U);

  // Opened again, the saved file is shown in its folder, not fetched again.
  screen.click("library-item-0-3-0");
  ASSERT_EQ(screen.shown_file(), "c.txt");
  screen.click("Показать скачанный файл");
  screen.wait_for([&](const ChatPreview&) { return !screen.fx.platform->revealed_paths().empty(); },
                  "the saved copy shown");
  EXPECT_EQ(screen.fx.platform->revealed_paths().back(), (screen.folder / "c.txt").string());
  EXPECT_EQ(service.chats.download_requests(), 1U);
}

TEST(AttachmentPopup, AVideoIsSavedThroughTheSaveDialog) {
  Service service;
  Window screen(service);
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Videos, nullptr, cx); });
  screen.click("library-item-0-4-0");
  const std::string popup = screen.popup();
  ASSERT_NE(popup.find("clip.mov"), std::string::npos) << popup;
  screen.click("Сохранить как…");
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  screen.wait_for([&](const ChatPreview&) { return !screen.fx.platform->new_path_prompts().empty(); },
                  "the save dialog");
}

}  // namespace attachment_popup_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
