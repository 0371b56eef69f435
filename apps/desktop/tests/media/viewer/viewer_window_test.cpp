// The media viewer against the kit: twelve photos of a conversation, the
// third opened in its own window ("Фото 3 из 12"), its file fetched once,
// stepped with the keys, zoomed and dragged, copied, closed with Escape and
// reopened at the place it was moved to.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "dump_support.hpp"
#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"
#include "veska/ui/init.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::viewer_window_test {
namespace {

using media::viewer::MediaLightboxView;
using media::viewer::ShownItem;

// Drives the media viewer inside a chat preview connected to a fake chat service, and checks three
// layers: the slot that names the item and holds its file, the window that shows it, and the view
// with its zoom, pan, menu and copy state. Tests build a Service first and a Viewer on top of it,
// open a message, then wait, because fetches, decodes and window events finish later on the test
// platform. Input goes in either as window events or as direct calls on the view. Results are read
// from the slot, from text dumps of the window, or from stored golden logs. The last test leaves
// the window out and hands a finished fetch straight to the function that files it.
constexpr std::size_t k_photos = 12;

// Fills every colour and alpha byte with 0x80, four bytes a pixel, so 40 × 30 takes 4800 bytes
// before encoding. The PNG is returned as a string because upload bodies and fetch answers are
// strings here.
std::string png_of(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
  const auto png = imaging::encode_png(pixels, width, height).value();
  return {png.begin(), png.end()};
}

struct Service : testing::DirectService {
  // The conversation is added while the service is built, so it is already there when a Viewer
  // connects its client.
  Service() { conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"}); }
  std::string conversation;
};

/// Chat 0 the conversation with twelve messages, each one inline photo the
/// kit stores (message 6 also carries a voice message and a plain file).
struct Viewer {
  explicit Viewer(Service& kit) : service(kit), client(kit, {{.peer = 1}}) {
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    // The pictures decode as the program decodes them, whatever ran before.
    imaging::install_quirn_image_decoder();
    // The displays are set before the first open, since the default place of the viewer is worked
    // out from them.
    client.fx.platform->set_displays({display()});
    client.update([&](ChatPreview& v, ViewContext& cx) {
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(key);
      reading::select_chat(v, 0, cx);
    });
    // The history load must be over before the messages are replaced below; a page that arrived
    // later could change the list the tests count on.
    client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
    client.update([&](ChatPreview& v, ViewContext&) {
      ChatEntry& chat = v.chats[0];
      chat.messages.clear();
      // Ids start at 1, so message n sits at index n - 1: tests that edit messages[2] change
      // message 3.
      for (std::uint64_t id = 1; id <= k_photos; ++id) {
        ChatMessage message;
        message.id = id;
        message.author = "peer1";
        // The label keeps one digit of the id: message 3 gets 09:03, message 10 gets 09:00 and
        // message 12 gets 09:02, so labels repeat and do not rise with the ids.
        message.time_label = "09:0" + std::to_string(id % 10);
        message.text = id == 3 ? "  Закат над рекой  " : "Вложение";
        chat.messages.push_back(message);
        LoadedMessage loaded;
        // The voice message and the file go in before the photo, which makes the photo attachment
        // number 2 of message 6. In the other messages the photo is number 0.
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
      // The list is told its new length after the messages change: one row more than there are
      // messages, so 13 for twelve.
      chat.message_list.reset(chat.messages.size() + 1);
    });
  }

  static quirn::PlatformDisplay display() {
    quirn::PlatformDisplay main;
    main.id = 7;
    main.bounds = {{0, 0}, {1920, 1080}};
    // The work area is 40 px shorter than the screen, which tells the two apart. A 920 × 640
    // window centred in it starts at x = (1920 - 920) / 2 = 500 and y = (1040 - 640) / 2 = 200;
    // centred on the full screen it would start at y = 220.
    main.visible_bounds = {{0, 0}, {1920, 1040}};
    return main;
  }

  // Stores the file with the service first and builds the item from the serialized record that
  // comes back, so the item carries the server record a fetch needs. Photo ids start from 0x500
  // and GIF ids from 0x600, which keeps the two sets apart.
  AttachmentItem photo(std::uint64_t id) {
    veska::testing::FakeChatService::StoredUpload upload;
    upload.id = testing::peer_id(0x500 + static_cast<unsigned>(id));
    upload.name = "photo-" + std::to_string(id) + ".png";
    upload.body = png_of(40, 30);
    upload.inline_image = true;
    const std::string record = service.chats.store_file(upload);
    return AttachmentItem::from_attachment(client_core::dm::Attachment::deserialize(record).value());
  }

  /// Messages 1 to `count` each one GIF (an MP4 clip of 64 × 48, ten frames
  /// at 10 fps), whose motion the kit serves.
  void use_gifs(std::uint64_t count) {
    const std::vector<std::uint8_t> clip =
        screen_capture::testing::make_test_clip({.width = 64, .height = 48, .fps = 10, .frames = 10});
    client.update([&](ChatPreview& v, ViewContext&) {
      ChatEntry& chat = v.chats[0];
      // Shrinks the twelve messages to the first `count`, which keep their ids, authors and times.
      // A count above twelve would append messages without those fields set.
      chat.messages.resize(count);
      // The photos go too, otherwise messages past `count` would still have loaded attachments.
      v.message_tools->loaded_messages.clear();
      for (std::uint64_t id = 1; id <= count; ++id) {
        chat.messages[id - 1].text = "Вложение";
        veska::testing::FakeChatService::StoredUpload upload;
        upload.id = testing::peer_id(0x600 + static_cast<unsigned>(id));
        upload.name = "clip-" + std::to_string(id) + ".mp4";
        upload.body = std::string(clip.begin(), clip.end());
        upload.animation = true;
        const std::string record = service.chats.store_file(upload);
        LoadedMessage loaded;
        loaded.more_attachments.push_back(
            AttachmentItem::from_attachment(client_core::dm::Attachment::deserialize(record).value()));
        // The motion is served from a preview address built from the file's server id, so the
        // route can be added only once the record has been turned into an item.
        service.server->route("GET", "/api/v1/gifs/" + loaded.more_attachments.back().server->id.to_string() + "/preview",
                              {.headers = {{"Content-Type", "video/mp4"}}, .chunks = {upload.body}});
        v.message_tools->loaded_messages[{0, id}] = std::move(loaded);
      }
      chat.message_list.reset(chat.messages.size() + 1);
    });
  }

  // `number` is the attachment's place within its message, counted from 0 with voice messages and
  // files included. The `false` is the library flag, which one test below passes as true.
  void open(std::uint64_t message, std::uint64_t number = 0) {
    client.update(
        [&](ChatPreview& v, ViewContext& cx) { media::viewer::open_attachment(v, 0, message, number, false, cx); });
  }
  [[nodiscard]] const LightboxSlot& slot() const { return client.read().message_tools->viewer; }
  /// Waits for the viewer window and wraps it.
  quirn::TestWindow& window() {
    // The window may appear some time after the open, so this waits for its handle. Called with no
    // viewer open or on its way, the wait has nothing to end it.
    client.wait_for([](const ChatPreview& v) { return v.message_tools->media_viewer_window.has_value(); },
                    "the viewer window");
    const quirn::WindowId id = *client.read().message_tools->media_viewer_window;
    // The wrapper is kept while the window id stays the same and rebuilt when the viewer has been
    // closed and opened again. Fetch the reference anew after a reopen.
    if (!shown || shown_id != id) {
      shown.reset();
      shown.emplace(client.fx.app, quirn::AnyWindowHandle(id));
      shown_id = id;
    }
    shown->draw();
    return *shown;
  }
  void wait_stored() {
    // Looks at the state alone and not at the key, so call it after opening the item that is
    // meant.
    client.wait_for([](const ChatPreview& v) { return v.message_tools->viewer.state == LightboxSlot::State::FileStored; },
                    "the viewer's file");
  }
  // Goes through window(), so reading the entity or the view waits for an open viewer and draws
  // it. After a close, tests read slot() instead.
  quirn::Entity<MediaLightboxView> entity() { return quirn::Entity<MediaLightboxView>(window().window().root()); }
  const MediaLightboxView& view() { return client.fx.app->read(entity()); }
  /// Runs `step` on the viewer view, then lets the window draw.
  template <class F>
  void on_view(F&& step) {
    // The window is drawn straight after the step, so a step that closes the viewer should not go
    // through here.
    client.fx.app->update_entity(entity(), [&](MediaLightboxView& v, MediaLightboxView::Cx& cx) { step(v, cx); });
    shown->draw();
  }

  // Members are built in this order and destroyed in reverse: the window wrapper goes before the
  // client it belongs to, and the sandbox outlives both.
  media::downloads::DownloadsSandbox sandbox;
  Service& service;
  testing::DirectClient client;
  std::optional<quirn::TestWindow> shown;
  quirn::WindowId shown_id{};
};

TEST(MediaViewerKit, OpensTheThirdOfTwelveOnceStepsZoomsCopiesAndCloses) {
  Service service;
  Viewer viewer(service);
  // The service counts downloads over its whole life, so the check below uses the difference from
  // here.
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
  EXPECT_EQ(window.platform_window().options().display, std::optional<std::uint64_t>(7)) << "on its chosen display";
  const std::string dump = window.dump();
  EXPECT_NE(dump.find("Фото 3 из 12"), std::string::npos);
  EXPECT_NE(dump.find("Закат над рекой"), std::string::npos);
  EXPECT_NE(dump.find("peer1 · 09:03"), std::string::npos);

  // Ctrl+wheel zooms about the pointer; the zoomed picture drags.
  window.dispatch(quirn::ScrollWheelEvent{{460, 320}, {quirn::ScrollDelta::Unit::Lines, {0, 3}}, {.control = true}});
  window.draw();
  // Three wheel lines make one zoom step at a third of a step each, so the scale is 1.18 and the
  // badge reads 118%. The pointer at (460, 320) is the middle of the 920 × 640 window.
  EXPECT_NEAR(viewer.view().scale, 1.18F, 1e-4);
  EXPECT_NE(window.dump().find("118%"), std::string::npos);

  window.keystroke("ctrl-c");
  // The copy finishes after the keystroke returns, so the clipboard is read only once the view has
  // counted a write.
  viewer.client.wait_for([&](const ChatPreview&) { return viewer.view().clipboard_writes == 1; }, "the copy");
  // What other programs paste: the picture as PNG, then as a bitmap, both
  // of the shown picture's size.
  const auto copied = viewer.client.fx.platform->read_from_clipboard();
  ASSERT_TRUE(copied.has_value());
  ASSERT_EQ(copied->entries.size(), 2U);
  const auto shown_size = imaging::read_size(*viewer.slot().media.image->bytes());
  ASSERT_TRUE(shown_size.has_value());
  // The order of the entries is part of the check: PNG at 0, bitmap at 1. Both sizes are read back
  // from the encoded bytes and compared with the shown picture's.
  for (const auto& [at, format] : {std::pair{0, quirn::ImageFormat::Png}, std::pair{1, quirn::ImageFormat::Bmp}}) {
    const auto* entry = std::get_if<quirn::ClipboardImage>(&copied->entries[static_cast<std::size_t>(at)]);
    ASSERT_NE(entry, nullptr) << at;
    EXPECT_EQ(entry->format, format) << at;
    EXPECT_EQ(imaging::read_size(entry->bytes), shown_size) << at;
  }

  window.keystroke("right");
  // The step takes effect in queued work, so the slot is read after the platform has gone idle.
  // The same holds for Escape below.
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.slot().key, (ViewerRequestKey{0, 4, 0}));
  window.draw();
  EXPECT_NE(window.dump().find("Фото 4 из 12"), std::string::npos);
  EXPECT_EQ(viewer.view().scale, 1.0F) << "another item starts fitted";

  window.keystroke("escape");
  viewer.client.fx.platform->run_until_idle();
  // Closing has two results to check: the slot is emptied and the window handle is dropped.
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);
  EXPECT_FALSE(viewer.client.read().message_tools->media_viewer_window.has_value());
}

// Left and Right in the viewer's window move through the chat's photos,
// only without modifiers, and are taken at the ends too.
TEST(MediaViewerKit, ArrowKeysStepThroughTheChatsPhotos) {
  Service service;
  Viewer viewer(service);
  struct Case {
    std::uint64_t from;
    const char* keys;
    std::uint64_t shown;
    bool taken;
  };
  const Case cases[] = {
      {3, "left", 2, true},
      {3, "right", 4, true},
      {1, "left", 1, true},
      {12, "right", 12, true},
      {3, "shift-right", 3, false},
      {3, "alt-left", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Each case opens its own starting photo, so it does not depend on where the case before it
    // ended.
    viewer.open(c.from);
    viewer.wait_stored();
    const quirn::DispatchEventResult result = viewer.window().keystroke(c.keys);
    viewer.client.fx.platform->run_until_idle();
    EXPECT_EQ(viewer.slot().key, (ViewerRequestKey{0, c.shown, 0})) << "from " << c.from;
    // A taken key stops propagating. At the first and last photo the key is taken although the
    // item stays the same, while a key with a modifier is passed on.
    EXPECT_EQ(result.propagate, !c.taken) << "from " << c.from;
  }
}

// The viewer's time line follows the 12-hour choice, as the chat beside it does.
TEST(MediaViewerKit, ItsTimeFollowsTheChosenClock) {
  Service service;
  Viewer viewer(service);
  viewer.client.update([](ChatPreview& v, ViewContext& cx) {
    // Choice 1 of the time format is the 12-hour clock: 17:08 becomes 05:08 PM, with the hour
    // padded to two digits. The label of message 3 is changed as well, because 09:03 would not
    // show the hour being converted.
    settings::ensure_general_settings(v, cx).choices[settings::k_time_format_choice].selected = 1;
    v.chats[0].messages[2].time_label = "17:08";
  });
  viewer.open(3);
  viewer.wait_stored();
  const std::string dump = viewer.window().dump();
  EXPECT_NE(dump.find("peer1 · 05:08 PM"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("17:08"), std::string::npos);
}

TEST(MediaViewerKit, StepsSkipVoiceAndFilesButCountThemAndStopAtTheEnds) {
  Service service;
  Viewer viewer(service);
  const std::vector<ViewerRequestKey> items = media::viewer::viewer_media_items(viewer.client.read(), 0, false);
  // Message 6 has three attachments but adds one item, so the list is as long as the number of
  // photos.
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
    // The step comes right after the open, without waiting for the file or the window: the next
    // item is found from the slot's key.
    viewer.client.update([&](ChatPreview& v, ViewContext& cx) { media::viewer::step_media_viewer(v, c.step, cx); });
    EXPECT_EQ(viewer.slot().key, c.shown);
  }
  // A library open is gated: the library lists nothing yet.
  viewer.client.update([](ChatPreview& v, ViewContext& cx) {
    // The slot still holds the item of the last case. It is emptied first, so that an Empty state
    // afterwards shows that the library open set nothing.
    media::viewer::close_media_lightbox(v, cx);
    v.profiles->qr_dialog.emplace();
    media::viewer::open_attachment(v, 0, 2, 0, true, cx);
  });
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);
}

TEST(MediaViewerKit, MovedBeforeClosingItReopensThere) {
  Service service;
  Viewer viewer(service);
  viewer.open(2);
  quirn::TestWindow& window = viewer.window();
  auto& platform_window = window.platform_window();
  // The window is put in its own bounds before the move, and the queue is run before the close, so
  // the new place is handled while the window still exists.
  platform_window.simulate_window_kind(quirn::WindowBoundsKind::Windowed);
  platform_window.simulate_move({300, 120});
  window.run_until_idle();
  ASSERT_TRUE(platform_window.simulate_close());
  viewer.client.fx.platform->run_until_idle();
  EXPECT_FALSE(viewer.client.read().message_tools->media_viewer_window.has_value());
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);

  // A different message is opened on purpose: the remembered place belongs to the viewer and not
  // to the item it showed.
  viewer.open(5);
  quirn::TestWindow& again = viewer.window();
  EXPECT_EQ(again.window().bounds().origin.x, 300);
  EXPECT_EQ(again.window().bounds().origin.y, 120);
}

// The smallest root view a window can be opened with; it stands in for the program's main window.
struct Blank {
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Blank>&) { return quirn::div().size_full(); }
};

// A 200 % monitor right of the 100 % primary starts half-way across it in
// logical pixels. The active window stands in that overlap on the 200 % one,
// as the platform says: the viewer opens on that monitor, not the primary.
TEST(MediaViewerKit, OpensOnTheMonitorTheActiveWindowIsOn) {
  Service service;
  Viewer viewer(service);
  quirn::TestPlatform& platform = *viewer.client.fx.platform;
  quirn::PlatformDisplay dense;
  dense.id = 8;
  // Bounds are in logical pixels: at a scale of 2 this monitor has 2560 × 1440 physical pixels and
  // starts at 1920 / 2 = 960. The primary reaches to 1920, so x from 960 to 1920 lies on both.
  dense.bounds = {{960, 0}, {1280, 720}};
  dense.visible_bounds = {{960, 0}, {1280, 700}};
  dense.scale_factor = 2;
  platform.set_displays({Viewer::display(), dense});
  quirn::WindowOptions options;
  // The point (1000, 100) is inside both monitors' bounds, so position alone cannot decide between
  // them. The display id reported for the window does, and it is set before the viewer opens.
  options.origin = quirn::Point{1000, 100};
  quirn::TestWindow main = quirn::TestWindow::open(viewer.client.fx.app, options, [](quirn::Window&, quirn::App& a) {
    return a.new_entity<Blank>([](quirn::Context<Blank>&) { return Blank{}; });
  });
  main.platform_window().simulate_display(8);
  platform.set_active_window(main.window().id());

  viewer.open(3);
  EXPECT_EQ(viewer.window().platform_window().options().display, std::optional<std::uint64_t>(8));
}

TEST(MediaViewerKit, FetchesOnlyPicturesOfOneByteTo25MiBAndClosesWithoutAWindow) {
  Service service;
  Viewer viewer(service);
  // The limit is 25 × 1024 × 1024 = 26,214,400 bytes and counts as allowed. Videos and animated
  // items are not fetched here whatever their size, since they play from their frames.
  struct Case {
    const char* name;
    std::int64_t size;
    std::string media_type;
    bool animated;
    bool fetching;
  };
  const Case cases[] = {
      {"exactly 25 MiB", 26'214'400, "image/png", false, true},
      {"one byte more", 26'214'401, "image/png", false, false},
      {"empty", 0, "image/png", false, false},
      {"an MP4 plays from its frames", 1000, "video/mp4", false, false},
      {"an animation plays from its frames", 1000, "image/png", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer.client.update([&](ChatPreview& v, ViewContext& cx) {
      media::viewer::close_media_lightbox(v, cx);
      AttachmentItem& item = v.message_tools->loaded_messages[{0, 7}].more_attachments[0];
      // The item shares its server record, so a changed copy is put in its place instead of
      // editing the shared one.
      auto record = std::make_shared<client_core::dm::Attachment>(*item.server);
      record->size = c.size;
      record->media_type = c.media_type;
      item.server = record;
      item.animated = c.animated;
      media::viewer::open_attachment(v, 0, 7, 0, false, cx);
      // Read within the same update as the open, before any answer can be handled. An item that is
      // not fetched still becomes the slot's target, so the state is TargetSet in each case.
      EXPECT_EQ(v.message_tools->viewer.requested, c.fetching);
      EXPECT_EQ(v.message_tools->viewer.state, LightboxSlot::State::TargetSet);
    });
  }
  // Closing empties a set slot, with or without a window to close.
  viewer.client.update([](ChatPreview& v, ViewContext& cx) {
    // Drops only the handle, so the close below has a set slot and no window to go with it. The
    // first close reports that it emptied something, the second that there was nothing left.
    v.message_tools->media_viewer_window.reset();
    EXPECT_TRUE(media::viewer::close_media_lightbox(v, cx));
    EXPECT_FALSE(media::viewer::close_media_lightbox(v, cx));
  });
}

TEST(MediaViewerInput, KeysWheelPressesAndPan) {
  Service service;
  Viewer viewer(service);
  viewer.open(2);
  viewer.wait_stored();
  quirn::TestWindow& window = viewer.window();
  using Cx = MediaLightboxView::Cx;
  const auto scale = [&] { return viewer.view().scale; };

  // Zoom grows as 1.18 to the power of the steps, with 60 px to a step. 30 px gives 1.18^0.5,
  // about 1.086; 600 px would be 10 steps but stops at 3, about 1.643; one line gives 1.18^(1/3),
  // about 1.057.
  struct Wheel {
    const char* name;
    float delta;
    bool pixels;
    bool control;
    float expected;
  };
  const Wheel wheels[] = {
      {"30 px is half a step", 30, true, true, std::pow(1.18F, 0.5F)},
      {"600 px is limited to 3 steps", 600, true, true, std::pow(1.18F, 3.0F)},
      {"a line is a third of a step", 1, false, true, std::pow(1.18F, 1.0F / 3.0F)},
      {"without Ctrl nothing zooms", 60, true, false, 1.0F},
  };
  for (const Wheel& w : wheels) {
    SCOPED_TRACE(w.name);
    viewer.on_view([&](MediaLightboxView& v, Cx& cx) {
      // Starting again from 1.0 keeps the factors of the cases from multiplying. The return value
      // tells whether the wheel was used for zooming, which follows Ctrl.
      v.reset_zoom(cx);
      EXPECT_EQ(v.zoom_with_wheel(w.delta, w.pixels, w.control, {460, 320}, cx), w.control);
    });
    EXPECT_NEAR(scale(), w.expected, 1e-4);
  }

  // A double press goes to 2.0 about the pointer and back to a centred 1.0.
  viewer.on_view([](MediaLightboxView& v, Cx& cx) {
    v.reset_zoom(cx);
    v.press_image(2, {460, 320}, false, cx);
  });
  EXPECT_NEAR(scale(), 2.0F, 1e-4);
  // The second double press is at another point to show that going back ignores the pointer and
  // centres the picture.
  viewer.on_view([](MediaLightboxView& v, Cx& cx) { v.press_image(2, {100, 100}, false, cx); });
  EXPECT_EQ(scale(), 1.0F);
  EXPECT_EQ(viewer.view().pan.x, 0);

  // The pan starts past 2 px (both axes summed) and stays inside the overflow.
  viewer.on_view([](MediaLightboxView& v, Cx& cx) {
    // The box is set by hand because the stored picture is only 40 × 30. The whole drag runs in
    // one step, so no draw comes between these moves.
    v.image_box = {800, 600};
    v.scale = 2.0F;
    v.press_image(1, {400, 300}, true, cx);
    v.pan_to({401, 301}, true, cx);
    EXPECT_EQ(v.pan.x, 0) << "a 2 px move is no pan";
    // Measured from the press at (400, 300), the move before this was 1 + 1 = 2 and this one is 2
    // + 1 = 3, which starts the pan. The pan covers the full distance from the press, so x is 2
    // and not 1.
    v.pan_to({402, 301}, true, cx);
    EXPECT_EQ(v.pan.x, 2);
    // The pointer asks for 1600 px. At scale 2 the 800 px box is 1600 wide in a 920 px window, so
    // 680 px overflow, half on each side, and the pan stops at 340.
    v.pan_to({2000, 301}, true, cx);
    EXPECT_EQ(v.pan.x, 340) << "(1600 - 920) / 2";
  });
  viewer.on_view([](MediaLightboxView& v, Cx& cx) {
    // Ends the earlier drag and clears its zoom and pan, so the next press starts fresh. The move
    // that follows is 100 px over both axes, far past the threshold, so only the missing overflow
    // holds the pan at 0.
    v.release_pointer(cx);
    v.scale = 1.0F;
    v.pan = {};
    v.press_image(1, {400, 300}, true, cx);
    v.pan_to({450, 350}, true, cx);
  });
  EXPECT_EQ(viewer.view().pan.x, 0) << "a picture that fits does not pan";

  // Shift+left steps nowhere; Escape closes the menu first, then the viewer.
  viewer.on_view([](MediaLightboxView& v, Cx& cx) { v.release_pointer(cx); });
  window.keystroke("shift-left");
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.slot().key, (ViewerRequestKey{0, 2, 0}));
  viewer.on_view([](MediaLightboxView& v, Cx& cx) { v.open_menu_on_image({100, 100}, cx); });
  window.keystroke("escape");
  EXPECT_FALSE(viewer.view().menu_open);
  EXPECT_NE(viewer.slot().state, LightboxSlot::State::Empty);
  window.keystroke("escape");
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.slot().state, LightboxSlot::State::Empty);
}

TEST(MediaViewerInput, ABackdropPressClosesTheMenuFirstAndOnlyAMaximisedViewer) {
  using Cx = MediaLightboxView::Cx;
  // The first case has both the menu open and the viewer maximised, to show that the menu takes
  // the press. `maximized` is handed to the press as an argument; the test window itself is not
  // maximised.
  struct Case {
    const char* what;
    bool menu_open;
    bool maximized;
    bool closed;
  };
  const Case cases[] = {
      {"an open menu only closes", true, true, false},
      {"a maximised viewer closes", false, true, true},
      {"a viewer in its own bounds stays", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because one of them closes the viewer.
    Service service;
    Viewer viewer(service);
    viewer.open(2);
    viewer.wait_stored();
    (void)viewer.window();
    if (c.menu_open) viewer.on_view([](MediaLightboxView& v, Cx& cx) { v.open_menu_on_backdrop({10, 10}, cx); });
    EXPECT_EQ(viewer.view().menu_open, c.menu_open);
    // Not run through on_view, which would draw the window straight after a press that may have
    // closed it.
    viewer.client.fx.app->update_entity(viewer.entity(), [&](MediaLightboxView& v, Cx& cx) { v.press_backdrop(c.maximized, cx); });
    viewer.client.fx.platform->run_until_idle();
    EXPECT_EQ(viewer.slot().state == LightboxSlot::State::Empty, c.closed);
    EXPECT_EQ(viewer.client.read().message_tools->media_viewer_window.has_value(), !c.closed);
    if (!c.closed) {
      EXPECT_FALSE(viewer.view().menu_open);
    }
  }
}

TEST(MediaViewerCopy, OneDecodeAtATimeAndNoneForAnotherItem) {
  Service service;
  Viewer viewer(service);
  viewer.open(2);
  viewer.wait_stored();
  viewer.window();
  using Cx = MediaLightboxView::Cx;
  const auto image = viewer.slot().media.image;
  viewer.on_view([&](MediaLightboxView& v, Cx& cx) {
    // Both calls fall in one step, so the second arrives while the first decode is still running
    // and is dropped.
    v.copy_image(image, cx);
    v.copy_image(image, cx);
  });
  // Waits for the job to end and not for the first write, so the count checked next is final.
  viewer.client.wait_for([&](const ChatPreview&) { return !viewer.view().copy_job; }, "the copy");
  EXPECT_EQ(viewer.view().clipboard_writes, 1U);

  // The shown item changes before the decode ends: nothing is written.
  viewer.on_view([&](MediaLightboxView& v, Cx& cx) {
    v.copy_image(image, cx);
    // The item changes in the same step that starts the decode, so the result always arrives for
    // an item no longer shown and the count stays at 1.
    v.item = ShownItem{0, 9, 0};
  });
  viewer.client.fx.platform->run_until_idle();
  EXPECT_EQ(viewer.view().clipboard_writes, 1U);
}

TEST(MediaViewerFrame, PhotoCaptionMenuAndLoadingBox) {
  Service service;
  Viewer viewer(service);
  quirn::GoldenLog elements;
  quirn::GoldenLog spoken;
  using Cx = MediaLightboxView::Cx;
  // The download fails: the loading box stands in for the picture.
  service.chats.fail_downloads({.kind = veska::testing::ChatFault::Kind::Status, .status = 500, .times = 1});
  viewer.open(1);
  // A failed fetch does not reach FileStored, so the wait is for the request flag to fall.
  viewer.client.wait_for([](const ChatPreview& v) { return !v.message_tools->viewer.requested; }, "the failed fetch");
  quirn::TestWindow& window = viewer.window();
  elements.add("loading box", testing::element_dump(window.dump(), "media-lightbox-loading"));

  viewer.open(3);
  viewer.wait_stored();
  window.draw();
  elements.add("photo with caption", window.dump());
  spoken.add("photo with caption", window.dump_accessibility());
  viewer.on_view([](MediaLightboxView& v, Cx& cx) {
    v.scale = 1.02F;
    // The point is 20 px from the right edge and 40 px from the bottom. Even the four-item menu,
    // at 224 × 148, would reach (1124, 748) from here, outside the 920 × 640 window, so the dump
    // records where the menu is put instead.
    v.open_menu_on_image({900, 600}, cx);
  });
  elements.add("zoomed, menu near the corner", testing::element_dump(window.dump(), "media-lightbox-context-menu"));
  elements.add("zoom badge", testing::element_dump(window.dump(), "media-lightbox-zoom-badge"));
  viewer.on_view([](MediaLightboxView& v, Cx& cx) {
    v.reset_zoom(cx);
    // Hiding the caption brings up the control that shows it again, and its menu is recorded with
    // the zoom back at 1.0.
    v.caption_hidden = true;
    v.open_menu_on_image({10, 10}, cx);
  });
  elements.add("caption pill, menu of the hidden caption", testing::element_dump(window.dump(), "media-lightbox-show-caption"));
  elements.add("menu", testing::element_dump(window.dump(), "media-lightbox-context-menu"));
  quirn::TestWindow::expect_golden("media_viewer_frame", elements.text());
  quirn::TestWindow::expect_golden("media_viewer_frame_a11y", spoken.text());
}

TEST(MediaViewerFrame, LongFileNamesAndTheFourItemMenu) {
  Service service;
  Viewer viewer(service);
  using Cx = MediaLightboxView::Cx;
  // Only message 5 keeps its picture, without a text: the title is the name.
  viewer.client.update([](ChatPreview& v, ViewContext&) {
    // With the other messages' attachments gone, message 5 is the one item left to show.
    for (std::uint64_t id = 1; id <= k_photos; ++id) {
      if (id != 5) v.message_tools->loaded_messages.erase({0, id});
    }
    v.chats[0].messages[4].text.clear();
  });
  struct Case {
    std::string what;
    std::string name;
    std::string shown;
  };
  // Lengths count characters, not bytes; Cyrillic letters take two bytes each in UTF-8. The
  // 46-character name is cut back to 42: the first 21 characters, the ellipsis, and the last 20,
  // which keep the number and the extension.
  const std::vector<Case> cases = {
      {"42 characters, whole", "Фотографии с дачи у озера, август 2024.png", "Фотографии с дачи у озера, август 2024.png"},
      {"46 characters, cut in the middle", "Фотографии с дачи у озера, август 2024 (1).png",
       "Фотографии с дачи у о… август 2024 (1).png"},
  };
  quirn::GoldenLog elements;
  for (const Case& c : cases) {
    viewer.client.update([&](ChatPreview& v, ViewContext&) {
      v.message_tools->loaded_messages[{0, 5}].more_attachments[0].name = c.name;
    });
    viewer.open(5);
    viewer.wait_stored();
    quirn::TestWindow& window = viewer.window();
    window.draw();
    const std::string dump = window.dump();
    // The quotes are part of the search, so a longer text that merely contains the expected name
    // does not match.
    EXPECT_NE(dump.find("text \"" + c.shown + "\""), std::string::npos) << dump;
    elements.add(c.what, dump);
  }
  // No caption and no zoom: copy, save to downloads, save as, close.
  viewer.on_view([](MediaLightboxView& v, Cx& cx) { v.open_menu_on_image({10, 10}, cx); });
  const std::string menu = testing::element_dump(viewer.window().dump(), "media-lightbox-context-menu");
  EXPECT_NE(menu.find(" 224x148 "), std::string::npos) << menu;
  elements.add("four-item menu", menu);
  elements.add("four-item menu, spoken",
               testing::element_dump(viewer.window().dump_accessibility(), "Действия с изображением"));
  quirn::TestWindow::expect_golden("media_viewer_names_menu", elements.text());
}

TEST(MediaViewerFrame, GifPlaysItsMotionOnceLoaded) {
  Service service;
  Viewer viewer(service);
  viewer.use_gifs(5);
  viewer.open(1);
  // The window is needed before the wait: the motion is loaded by an element drawn in the viewer,
  // so nothing would be fetched without it.
  quirn::TestWindow& window = viewer.window();
  // The still stands in until the loader, drawn in the active viewer,
  // has the clip fetched and decoded.
  viewer.client.wait_for(
      [](const ChatPreview& v) {
        const auto& entries = v.message_tools->chat_gifs->entries;
        // One entry is expected although five messages hold GIFs: just the shown one is loaded.
        return entries.size() == 1 && !entries.front().loading && entries.front().image.has_value();
      },
      "the GIF's motion");
  window.draw();
  const protocol::Uuid id = viewer.client.read().message_tools->chat_gifs->entries.front().id;
  EXPECT_EQ(service.requests("GET", "/api/v1/gifs/" + id.to_string() + "/preview"), 1U);
  quirn::GoldenLog elements;
  quirn::GoldenLog spoken;
  elements.add("GIF 1 of 5, playing", window.dump());
  spoken.add("GIF 1 of 5, playing", window.dump_accessibility());
  quirn::TestWindow::expect_golden("media_viewer_gif", elements.text());
  quirn::TestWindow::expect_golden("media_viewer_gif_a11y", spoken.text());
}

TEST(MediaViewerStress, ManyOpensWhileFetchesFinishStoreOnlyTheLastKeysFile) {
  Service service;
  Viewer viewer(service);
  veska::testing::BusyCores busy;
  // A fixed seed gives the same messages and turns on each run; only the moment a fetch finishes
  // can differ. The arithmetic wraps at 32 bits, which is well defined for unsigned values. The
  // first value is 1040183412, whose remainder by 12 is 0, so the first round opens message 1.
  std::uint32_t seed = 71;
  const auto next = [&] { return seed = seed * 1103515245U + 12345U; };
  ViewerRequestKey last{};
  std::size_t fetches_started = 0;
  for (int round = 0; round < 50; ++round) {
    const std::uint64_t message = 1 + next() % k_photos;
    const std::uint32_t number = message == 6 ? 2 : 0;
    // Taken before the open, which may change both the flag and the key. Opening the key already
    // being fetched joins that fetch, so it must not be counted as a new one.
    const bool was_requested = viewer.slot().requested && viewer.slot().key == ViewerRequestKey{0, message, number};
    viewer.open(message, number);
    last = {0, message, number};
    if (!was_requested && viewer.slot().requested) ++fetches_started;
    // Some answers come back before the next open, some after it.
    for (std::uint32_t turns = next() % 4; turns > 0; --turns) viewer.client.fx.platform->run_until_idle();
  }
  viewer.wait_stored();
  EXPECT_EQ(viewer.slot().key, last);
  EXPECT_NE(viewer.slot().media.image, nullptr);
  // An open of the key whose fetch is still on its way starts none.
  EXPECT_LE(service.chats.download_requests(), fetches_started);
}

TEST(MediaFileResult, StoresThePictureOnlyWhereItStillBelongs) {
  Service service;
  Viewer viewer(service);
  const protocol::Uuid file = chat_rules::attachment_of(viewer.client.read(), 0, 2, 0)->server->id;
  struct Case {
    const char* name;
    std::optional<std::size_t> selected;
    std::size_t number;
    bool fails;
    bool stored;
    std::optional<std::uint8_t> state;
  };
  // The last column is the fetch entry left behind: none when the result was dealt with or
  // dropped, 1 after a failure. Number 1 names no attachment of message 2, so that answer is
  // dropped and its entry still removed.
  const Case cases[] = {
      {"the selected chat's picture", 0, 0, false, true, std::nullopt},
      {"another chat selected: only the entry goes", std::nullopt, 0, false, false, std::nullopt},
      {"a failure is kept for a retry", 0, 0, true, false, 1},
      {"another number holds another file", 0, 1, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer.client.update([&](ChatPreview& v, ViewContext& cx) {
      AttachmentItem& item = v.message_tools->loaded_messages[{0, 2}].more_attachments[0];
      // An earlier case may have stored the picture; it is cleared so that a picture found
      // afterwards comes from this case.
      item.picture.reset();
      item.pixel_size.reset();
      v.selected_chat = c.selected;
      // Enters the fetch as under way with state 0, since no real fetch is started here and the
      // result is applied by hand.
      v.media_fetches[{0, file}] = 0;
      const auto context = message_tools::server::chat_server_context(v, 0).value();
      // Session epoch, account and target come from the live session and so match it. What varies
      // between cases is the selected chat, the attachment number and the answer.
      pins::MediaFileRequest request{
          v.online->session_epoch, context.session->account_key(), context.target, 0, 2, c.number, file};
      std::expected<std::string, client_core::ClientError> answer = png_of(40, 30);
      if (c.fails) answer = std::unexpected(client_core::ClientError::status(500));
      pins::apply_media_file_result(v, request, std::move(answer), cx);
    });
    const ChatPreview& v = viewer.client.read();
    const AttachmentItem& item = v.message_tools->loaded_messages.at({0, 2}).more_attachments[0];
    EXPECT_EQ(item.picture != nullptr, c.stored);
    if (c.stored) {
      EXPECT_EQ(item.pixel_size, (std::pair{40U, 30U}));
    }
    // A missing entry is turned into nullopt, so one comparison covers both a removed entry and
    // its kept state.
    const auto entry = v.media_fetches.find({0, file});
    EXPECT_EQ(entry == v.media_fetches.end() ? std::nullopt : std::optional(entry->second), c.state);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::viewer_window_test
