// The media viewer against the kit: twelve photos of a conversation, the
// third opened in its own window ("Фото 3 из 12"), its file fetched once,
// stepped with the keys, zoomed and dragged, copied, closed with Escape and
// reopened at the place it was moved to.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "dump_support.hpp"
#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::viewer_window_test {
namespace {

using media::viewer::MediaLightboxView;
using media::viewer::ShownItem;

constexpr std::size_t k_photos = 12;

std::string png_of(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
  const auto png = imaging::encode_png(pixels, width, height).value();
  return {png.begin(), png.end()};
}

struct Service : testing::DirectService {
  Service() { conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"}); }
  std::string conversation;
};

/// Chat 0 the conversation with twelve messages, each one inline photo the
/// kit stores (message 6 also carries a voice message and a plain file).
struct Viewer {
  explicit Viewer(Service& kit) : service(kit), client(kit, {{.peer = 1}}) {
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    client.fx.platform->set_displays({display()});
    client.update([&](ChatPreview& v, ViewContext& cx) {
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(key);
      v.select_chat(0, cx);
    });
    client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
    client.update([&](ChatPreview& v, ViewContext&) {
      ChatEntry& chat = v.chats[0];
      chat.messages.clear();
      for (std::uint64_t id = 1; id <= k_photos; ++id) {
        ChatMessage message;
        message.id = id;
        message.author = "peer1";
        message.time_label = "09:0" + std::to_string(id % 10);
        message.text = id == 3 ? "  Закат над рекой  " : "Вложение";
        chat.messages.push_back(message);
        LoadedMessage loaded;
        if (id == 6) {
          AttachmentItem voice;
          voice.role = AttachmentRole::VoiceMessage;
          voice.inline_media = true;
          loaded.more_attachments.push_back(voice);
          AttachmentItem file;
          file.name = "отчёт.pdf";
          loaded.more_attachments.push_back(file);
        }
        loaded.more_attachments.push_back(photo(id));
        v.message_tools->loaded_messages[{0, id}] = std::move(loaded);
      }
      chat.message_list.reset(chat.messages.size() + 1);
    });
  }

  static quirn::PlatformDisplay display() {
    quirn::PlatformDisplay main;
    main.id = 7;
    main.bounds = {{0, 0}, {1920, 1080}};
    main.visible_bounds = {{0, 0}, {1920, 1040}};
    return main;
  }

  AttachmentItem photo(std::uint64_t id) {
    veska::testing::FakeChatService::StoredUpload upload;
    upload.id = testing::peer_id(0x500 + static_cast<unsigned>(id));
    upload.name = "photo-" + std::to_string(id) + ".png";
    upload.body = png_of(40, 30);
    upload.inline_image = true;
    const std::string record = service.chats.store_file(upload);
    return AttachmentItem::from_attachment(client_core::dm::Attachment::deserialize(record).value());
  }

  void open(std::uint64_t message, std::uint64_t number = 0) {
    client.update([&](ChatPreview& v, ViewContext& cx) { v.open_attachment(0, message, number, false, cx); });
  }
  [[nodiscard]] const LightboxSlot& slot() const { return client.read().message_tools->viewer; }
  /// Waits for the viewer window and wraps it.
  quirn::TestWindow& window() {
    client.wait_for([](const ChatPreview& v) { return v.message_tools->media_viewer_window.has_value(); },
                    "the viewer window");
    const quirn::WindowId id = *client.read().message_tools->media_viewer_window;
    if (!shown || shown_id != id) {
      shown.reset();
      shown.emplace(client.fx.app, quirn::AnyWindowHandle(id));
      shown_id = id;
    }
    shown->draw();
    return *shown;
  }
  void wait_stored() {
    client.wait_for([](const ChatPreview& v) { return v.message_tools->viewer.state == LightboxSlot::State::FileStored; },
                    "the viewer's file");
  }
  const MediaLightboxView& view() {
    const auto& root = window().window().root();
    return client.fx.app->read(quirn::Entity<MediaLightboxView>(root));
  }

  media::downloads::DownloadsSandbox sandbox;
  Service& service;
  testing::DirectClient client;
  std::optional<quirn::TestWindow> shown;
  quirn::WindowId shown_id{};
};

TEST(MediaViewerKit, OpensTheThirdOfTwelveOnceStepsZoomsCopiesAndCloses) {
  Service service;
  Viewer viewer(service);
  const std::size_t before = service.chats.download_requests();
  viewer.open(3);
  viewer.open(3);
  viewer.wait_stored();
  EXPECT_EQ(service.chats.download_requests() - before, 1U) << "two opens fetch the file once";
  EXPECT_NE(viewer.slot().media.image, nullptr);

  quirn::TestWindow& window = viewer.window();
  EXPECT_EQ(window.window().title(), "Veska — просмотр изображения");
  // The default place: 920 × 640 centred on the work area (the test
  // platform opens every window as windowed).
  EXPECT_EQ(window.window().bounds(), (quirn::Bounds{{500, 200}, {920, 640}}));
  const std::string dump = window.dump();
  EXPECT_NE(dump.find("Фото 3 из 12"), std::string::npos);
  EXPECT_NE(dump.find("Закат над рекой"), std::string::npos);
  EXPECT_NE(dump.find("peer1 · 09:03"), std::string::npos);

  // Ctrl+wheel zooms about the pointer; the zoomed picture drags.
  window.dispatch(quirn::ScrollWheelEvent{{460, 320}, {quirn::ScrollDelta::Unit::Lines, {0, 3}}, {.control = true}});
  window.draw();
  EXPECT_NEAR(viewer.view().scale, 1.18F, 1e-4);
  EXPECT_NE(window.dump().find("118%"), std::string::npos);

  window.keystroke("ctrl-c");
  viewer.client.wait_for([&](const ChatPreview&) { return viewer.view().clipboard_writes == 1; }, "the copy");
  EXPECT_TRUE(viewer.client.fx.platform->read_from_clipboard().has_value());

  window.keystroke("right");
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.slot().key, (ViewerRequestKey{0, 4, 0}));
  window.draw();
  EXPECT_NE(window.dump().find("Фото 4 из 12"), std::string::npos);
  EXPECT_EQ(viewer.view().scale, 1.0F) << "another item starts fitted";

  window.keystroke("escape");
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);
  EXPECT_FALSE(viewer.client.read().message_tools->media_viewer_window.has_value());
}

TEST(MediaViewerKit, StepsSkipVoiceAndFilesButCountThemAndStopAtTheEnds) {
  Service service;
  Viewer viewer(service);
  const std::vector<ViewerRequestKey> items = viewer.client.read().viewer_media_items(0, false);
  ASSERT_EQ(items.size(), k_photos);
  EXPECT_EQ(items[5], (ViewerRequestKey{0, 6, 2})) << "the voice message and the file keep their numbers";
  struct Case {
    const char* name;
    std::uint64_t from;
    std::uint32_t number;
    int step;
    ViewerRequestKey shown;
  };
  const Case cases[] = {
      {"past the first", 1, 0, -1, {0, 1, 0}},
      {"past the last", 12, 0, 1, {0, 12, 0}},
      {"over the voice message", 5, 0, 1, {0, 6, 2}},
      {"back from it", 6, 2, -1, {0, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer.open(c.from, c.number);
    viewer.client.update([&](ChatPreview& v, ViewContext& cx) { v.step_media_viewer(c.step, cx); });
    EXPECT_EQ(viewer.slot().key, c.shown);
  }
  // A library open is gated: the library lists nothing yet.
  viewer.client.update([](ChatPreview& v, ViewContext& cx) {
    v.close_media_lightbox(cx);
    v.open_dialog.emplace();
    v.open_attachment(0, 2, 0, true, cx);
  });
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);
}

TEST(MediaViewerKit, MovedBeforeClosingItReopensThere) {
  Service service;
  Viewer viewer(service);
  viewer.open(2);
  quirn::TestWindow& window = viewer.window();
  auto& platform_window = window.platform_window();
  platform_window.simulate_window_kind(quirn::WindowBoundsKind::Windowed);
  platform_window.simulate_move({300, 120});
  window.run_until_idle();
  ASSERT_TRUE(platform_window.simulate_close());
  viewer.client.fx.platform->run_until_idle();
  EXPECT_FALSE(viewer.client.read().message_tools->media_viewer_window.has_value());
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);

  viewer.open(5);
  quirn::TestWindow& again = viewer.window();
  EXPECT_EQ(again.window().bounds().origin.x, 300);
  EXPECT_EQ(again.window().bounds().origin.y, 120);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::viewer_window_test
