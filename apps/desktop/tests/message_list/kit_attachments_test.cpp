// The attachments of the open chat in the signed-in window against the kit's
// fake chat service: a voice message the client records and sends plays from
// its bubble and comes back with the history, a picture the client sends
// shows its preview without the viewer (in a direct chat and in a room, and
// again from the media cache after the chat is reopened), and a message whose
// file record is broken leaves the other messages and files shown.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/imaging/image.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/testing/temp_folder.hpp"
#include "voice_messages/voice_chat_support.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace kit_attachments_test {

using namespace std::chrono_literals;

/// The fake audio host, made before the client and gone after it.
struct FakeHostFirst {
  platform::testing::ScopedFakeAudioHost host;
};

/// The signed-in window with the community "Клуб" and a direct chat with
/// Ира, on a server that takes voice messages as Ogg Opus.
struct KitChat : FakeHostFirst, room_screen::RoomScreen {
  KitChat()
      : RoomScreen({"messages.batch_details", "communities", "message.voice", "message.voice_opus"}) {
    service.serve_interface_routes();
    ira = service.add_conversation({.id = testing::person_id(2), .username = "ira", .display_name = "Ира"});
    // A conversation is listed once it holds a message.
    (void)service.deliver(ira, testing::person_id(2), "привет");
  }
  ~KitChat() {
    std::error_code ignored;
    std::filesystem::remove_all(files, ignored);
  }
  KitChat(const KitChat&) = delete;
  KitChat& operator=(const KitChat&) = delete;

  std::string ira;
  std::filesystem::path files = veska::testing::make_temp_folder("veska-kit-files-");

  /// Runs the view until `done` holds, the test clock moving 20 ms for
  /// every 5 ms of real time so that debounces and timers come due while the
  /// service answers; fails naming `what` after 15 real seconds.
  [[nodiscard]] bool settle(std::string_view what, const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    auto stepped = start;
    while (std::chrono::steady_clock::now() - start < testing::k_real_wait_limit) {
      platform->run_until_idle();
      window->run_until_idle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() - stepped >= 5ms) {
        platform->advance_clock(20ms);
        stepped = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "gave up waiting for " << what << "\n" << window->dump();
    return false;
  }
  [[nodiscard]] std::string drawn() {
    window->draw();
    return window->dump();
  }
  [[nodiscard]] bool shows(std::string_view needle) { return drawn().find(needle) != std::string::npos; }

  [[nodiscard]] std::optional<std::size_t> chat_titled(std::string_view title) const {
    for (std::size_t i = 0; i < read().chats.size(); ++i) {
      if (read().chats[i].direct && read().chats[i].title == title) return i;
    }
    return std::nullopt;
  }
  /// Opens the chat with Ира (or the one titled `title`) and waits for its newest page.
  [[nodiscard]] std::size_t open_direct(std::string_view title = "Ира") {
    std::optional<std::size_t> chat;
    EXPECT_TRUE(settle("the chat in the list", [&] { return (chat = chat_titled(title)).has_value(); }));
    if (!chat) return 0;
    update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, *chat, cx); });
    EXPECT_TRUE(settle("the chat's newest page", [&] {
      const DirectChat& direct = *read().chats[*chat].direct;
      return direct.history_generation > 0 && !direct.latest_loading;
    }));
    return *chat;
  }

  /// Opens the room "общий", then the chat `chat` again: its history is loaded anew.
  void reopen(std::size_t chat) {
    const std::string title = read().chats[chat].title;
    update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, this->chat(), cx); });
    EXPECT_TRUE(settle("the room in between", [&] { return read().selected_chat == this->chat(); }));
    (void)open_direct(title);
  }

  /// A 64 × 48 JPEG picture prepared as a photo of the composer of `chat`,
  /// with `caption` typed; then Enter.
  void send_picture(std::size_t chat, std::string caption) {
    std::vector<std::uint8_t> bgra(64 * 48 * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
    const auto jpeg = imaging::encode_jpeg(bgra, 64, 48, 90);
    ASSERT_TRUE(jpeg.has_value());
    const std::filesystem::path path = files / "фото.jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                static_cast<std::streamsize>(jpeg->size()));
    auto prepared = media::downloads::prepare_file_attachment(path, media::downloads::PickedAs::PhotoOrVideo);
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->inline_media);
    update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->conversation(chat).pending_attachments = {*prepared};
      cx.update_entity(v.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(caption, ui::InputWindow{}, icx);
      });
      submit_composer(v, chat, 2, cx);
    });
  }

  /// The picture of the message at `position` as its bubble draws it.
  [[nodiscard]] bool picture_shown(std::uint64_t position) {
    const std::string photo =
        testing::dump_subtree(drawn(), "#attached-photo-" + std::to_string(position) + "-0 ");
    return photo.find("#chat-media-preview ") != std::string::npos;
  }
};

TEST(KitAttachments, ASentVoiceMessagePlaysFromItsBubbleAndComesBackWithTheHistory) {
  KitChat kit;
  kit.sign_in();
  const std::size_t chat = kit.open_direct();
  ASSERT_TRUE(kit.settle("the peer's voice policy", [&] { return voice_messages::may_send_voice(kit.read(), chat); }));

  // A second of the microphone's tone, sent by the recording's send control.
  kit.update([&](ChatPreview& view, ViewContext& cx) { voice_messages::start_voice_recording(view, chat, 700, false, cx); });
  for (std::size_t chunk = 0; chunk < 10; ++chunk) {
    ASSERT_TRUE(kit.host->deliver(testing::microphone_tone(chunk * 4800, 4800)));
    kit.platform->run_until_idle();
    kit.platform->advance_clock(100ms);
  }
  kit.update([](ChatPreview& view, ViewContext& cx) { voice_messages::finish_voice_recording(view, true, cx); });
  ASSERT_TRUE(kit.settle("the voice message at the service", [&] { return kit.service.messages(kit.ira).size() == 2; }));
  const auto uploads = kit.service.uploads();
  ASSERT_EQ(uploads.size(), 1U);
  ASSERT_TRUE(uploads[0].voice);
  const std::string play = "#play-voice-" + uploads[0].id + " ";
  const auto sent = kit.service.messages(kit.ira).back();
  const std::string player = "#voice-player-" + std::to_string(sent.position) + "-0 ";

  // Its bubble holds the player: the play button and the waveform's 48 bars
  // (white at 72 % in an own bubble, none played yet).
  ASSERT_TRUE(kit.settle("the sent voice message's player", [&] { return kit.shows(play); }));
  const std::string bubble = testing::dump_subtree(kit.drawn(), player);
  EXPECT_NE(bubble.find(play), std::string::npos) << bubble;
  std::size_t bars = 0;
  for (std::size_t at = bubble.find("bg=#FFFFFFB8"); at != std::string::npos; at = bubble.find("bg=#FFFFFFB8", at + 1)) ++bars;
  EXPECT_EQ(bars, 48U) << bubble;

  // A click on its play button plays the uploaded file.
  ASSERT_TRUE(desktop::testing::click_element(*kit.window, "play-voice-" + uploads[0].id));
  ASSERT_TRUE(kit.settle("the played voice message", [&] {
    const auto& playback = kit.read().voice_messages->voice_playback;
    return playback && !kit.read().voice_messages->voice_loading;
  }));
  EXPECT_EQ(kit.read().voice_messages->voice_playback->track.attachment_id,
            protocol::Uuid::parse(uploads[0].id).value());
  EXPECT_EQ(kit.read().voice_messages->voice_playback->track.message_id, static_cast<std::uint64_t>(sent.position));

  // Loaded again with the chat's history, it is there with its player.
  kit.reopen(chat);
  ASSERT_TRUE(kit.settle("the reloaded voice message", [&] { return kit.shows(play); }));
  const std::string reloaded = kit.drawn();
  EXPECT_FALSE(kit.read().chats[chat].direct->latest_due);
  EXPECT_EQ(reloaded.find("Не удалось загрузить историю"), std::string::npos) << reloaded;
  EXPECT_EQ(reloaded.find("Здесь ещё нет сообщений"), std::string::npos) << reloaded;
}

TEST(KitAttachments, ASentPictureShowsWithoutTheViewerAndComesBackFromTheMediaCacheInADirectChat) {
  KitChat kit;
  kit.sign_in();
  const std::size_t chat = kit.open_direct();
  kit.send_picture(chat, "закат");
  ASSERT_TRUE(kit.settle("the picture at the service", [&] { return kit.service.messages(kit.ira).size() == 2; }));
  const auto position = static_cast<std::uint64_t>(kit.service.messages(kit.ira).back().position);

  ASSERT_TRUE(kit.settle("the sent picture's preview", [&] { return kit.picture_shown(position); }));
  EXPECT_EQ(kit.service.thumbnail_requests(), 1U);
  EXPECT_EQ(kit.service.download_requests(), 0U) << "the viewer's file was never asked for";

  // Opened again, the chat shows it at once.
  kit.reopen(chat);
  ASSERT_TRUE(kit.settle("the preview after reopening", [&] { return kit.picture_shown(position); }));
  EXPECT_EQ(kit.drawn().find("Загрузка изображения…"), std::string::npos);

  // Without its decoded picture, as after a new start, the preview comes
  // from the media cache: no second request.
  kit.update([&](ChatPreview& view, ViewContext& cx) {
    for (auto& [key, loaded] : view.message_tools->loaded_messages) {
      if (key.first == chat && loaded.first_attachment) loaded.first_attachment->picture.reset();
    }
    cx.notify();
  });
  ASSERT_TRUE(kit.settle("the preview from the cache", [&] { return kit.picture_shown(position); }));
  EXPECT_EQ(kit.service.thumbnail_requests(), 1U);
}

TEST(KitAttachments, ASentPictureShowsWithoutTheViewerInARoom) {
  KitChat kit;
  kit.sign_in();
  kit.open(0);
  kit.send_picture(kit.chat(), "закат");
  ASSERT_TRUE(kit.settle("the picture in the room", [&] { return !kit.service.room_messages(room_screen::k_general).empty(); }));
  const auto stored = kit.service.room_messages(room_screen::k_general).front();
  ASSERT_EQ(stored.attachments.size(), 1U);
  const auto position = static_cast<std::uint64_t>(stored.position);

  ASSERT_TRUE(kit.settle("the room picture's preview", [&] { return kit.picture_shown(position); }));
  EXPECT_EQ(kit.service.thumbnail_requests(), 1U);
  EXPECT_EQ(kit.service.download_requests(), 0U);
}

TEST(KitAttachments, AMessageWithABrokenFileRecordLeavesTheOthersShown) {
  KitChat kit;
  const std::string peer = testing::person_id(2);
  const std::int64_t report = kit.service.deliver_files(
      kit.ira, peer, "отчёт", {{.id = testing::person_id(901), .name = "отчёт.pdf", .body = "%PDF-1.4"}});
  // The service's name of this picture holds a "/": its record fails the checks, so
  // nothing is fetched by it and it shows its name instead of a wait.
  const std::int64_t broken = kit.service.deliver_files(
      kit.ira, peer, "сломано",
      {{.id = testing::person_id(902), .name = "кот/кошка.jpg", .body = std::string("\xff\xd8\xff\xe0", 4), .inline_image = true}});
  (void)kit.service.deliver(kit.ira, peer, "после");
  kit.sign_in();
  const std::size_t chat = kit.open_direct();

  const std::string good = "#attached-file-" + std::to_string(report) + "-0 ";
  ASSERT_TRUE(kit.settle("the messages' files", [&] { return kit.shows(good); }));
  const std::string dump = kit.drawn();
  EXPECT_EQ(kit.read().chats[chat].messages.size(), 4U);
  const std::string photo = testing::dump_subtree(dump, "#attached-photo-" + std::to_string(broken) + "-0 ");
  EXPECT_NE(photo.find("text \"кот/кошка.jpg\""), std::string::npos) << dump;
  EXPECT_EQ(photo.find("Загрузка изображения…"), std::string::npos) << photo;
  EXPECT_NE(dump.find("после"), std::string::npos);
  EXPECT_EQ(composer_error(kit.read(), chat), std::nullopt);
  EXPECT_EQ(kit.service.thumbnail_requests(), 0U);
}

TEST(KitAttachments, AHistoryThatFailsToLoadSaysSoWithoutCallingTheChatEmpty) {
  KitChat kit;
  kit.service.fail(veska::testing::ChatRoute::History, {.status = 500, .times = 1000});
  kit.sign_in();
  const std::size_t chat = kit.open_direct();
  ASSERT_TRUE(kit.read().chats[chat].direct->latest_due);
  const std::string dump = kit.drawn();
  EXPECT_NE(dump.find("Не удалось загрузить историю"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Здесь ещё нет сообщений"), std::string::npos) << dump;
}

}  // namespace kit_attachments_test
}  // namespace
}  // namespace veska::desktop::chat_preview
