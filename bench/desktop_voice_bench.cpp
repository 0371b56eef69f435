// The signed-in chat screen with voice messages, with the Linux text system
// and the built-in fonts, in a 1280×800 headless window:
//   BM_VoiceChatFrame: one whole frame (render, layout, prepaint, paint) of a
//     chat holding 20 voice messages of both sides, one of them playing with
//     the player bar shown; target at most 2 ms of CPU.
// The view is signed in without a server, and plays through the fake audio
// host: nothing is requested and nothing sounds while it draws.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"

namespace {

using namespace veska::desktop::chat_preview;
namespace dm = veska::client_core::dm;

// Fills a signed-in chat with voice messages, starts one of them on a fake audio host and times
// redrawing the window. The order matters: the host comes first, the rows are made while the
// window opens, then the attachments and the playing track are added, and the view is drawn and
// checked before the loop. One number n ties the parts together: message id n + 1, attachment id
// person(500 + n) and the item from voice_item(n). For n = 18 that is message 19 and attachment
// person(518).
constexpr std::size_t k_voices = 20;
constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;

// Accounts and attachments share this number space: the peer is person(4) and the attachments
// start at person(500), so their ids don't meet.
veska::protocol::Uuid person(std::size_t n) { return veska::desktop_bench::numbered(100 + n); }

AttachmentItem voice_item(std::size_t n) {
  dm::Attachment record;
  record.id = person(500 + n);
  record.name = "voice-" + std::to_string(n) + ".ogg";
  record.media_type = "audio/vnd.veska.voice";
  record.size = 30'000 + static_cast<std::int64_t>(n) * 1'000;
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  std::vector<float> levels(48);
  // Levels run from 0.0 to 1.0 in steps of 0.1, and n shifts the pattern. For n = 18 the first
  // three are 18 % 11 = 7, 23 % 11 = 1 and 28 % 11 = 6, so 0.7, 0.1 and 0.6.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<float>((i * 5 + n) % 11) / 10.0F;
  item.voice_levels = std::make_shared<const std::vector<float>>(std::move(levels));
  return item;
}

void BM_VoiceChatFrame(benchmark::State& state) {
  // Declared first, so it is destroyed last, after the app and the view that plays through it.
  veska::platform::testing::ScopedFakeAudioHost host;
  auto clock = veska::runtime::TestClock::create();
  auto platform = std::make_shared<veska::quirn::TestPlatform>(clock);
  auto app = veska::quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  NewViewArgs args;
  args.custom_titlebar = true;
  args.online = true;
  args.online_setup.runtime_options.name = "veska-bench-net";
  args.online_setup.runtime_options.clock = clock;
  args.online_setup.http_options.clock = clock;
  args.online_setup.http_options.system_roots = false;
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
  veska::quirn::Entity<ChatPreview> view;
  veska::quirn::TestWindow window =
      veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
        view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
          ChatPreview made = ChatPreview::new_view(std::move(args), cx);
          made.online->session = veska::desktop_bench::signed_in_session();
          // The set is keyed by account, so the session has to be in place before its key is read.
          made.message_tools->capability_sets.batch_details.insert(made.online->session->account_key());
          dm::Conversation conversation;
          conversation.peer_id = person(4);
          conversation.id = veska::protocol::DmKey::create(made.online->session->account_id(), conversation.peer_id).value();
          conversation.peer_username = "maria";
          conversation.peer_display_name = "Мария";
          // The returned index picks the entry; the selected chat and the loaded message keys
          // below are written as 0 and count on it being 0. The reference holds as long as no chat
          // is added before its last use.
          ChatEntry& entry =
              made.chats[veska::desktop::chat_preview::direct_chats::ensure_chat_composer(made, conversation, cx)];
          for (std::size_t n = 0; n < k_voices; ++n) {
            const bool own = n % 3 == 0;
            entry.messages.push_back(ChatMessage{.id = 1 + n,
                                                 .created_at_ms = k_first_message_ms + static_cast<std::int64_t>(n) * 60'000,
                                                 .text = "",
                                                 .time_label = "10:" + std::to_string(10 + n),
                                                 .author = own ? "Алексей Петров" : "Мария",
                                                 .outgoing = own});
          }
          entry.message_list.reset(entry.messages.size() + 1);
          entry.message_list.scroll_to_end();
          made.selected_chat = 0;
          return made;
        });
        return view;
      });
  const std::size_t playing = k_voices - 2;
  app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
    for (std::size_t n = 0; n < k_voices; ++n) self.message_tools->loaded_messages[{0, 1 + n}].more_attachments = {voice_item(n)};
    voice_messages::VoiceTrack track;
    track.message_id = 1 + playing;
    track.item = voice_item(playing);
    track.attachment_id = person(500 + playing);
    track.author_label = "Мария";
    track.created_at_ms = k_first_message_ms;
    std::vector<std::int16_t> samples(240'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 48) * 100);
    veska::platform::voice::VoiceNoteClip clip{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), 24'000};
    veska::desktop::chat_preview::voice_messages::play_voice_message(
        self, self.voice_messages->voice_playback_generation, std::move(track), std::move(clip), cx);
    // The playback exists once play_voice_message has started the track, so the seek has to follow
    // that call.
    self.voice_messages->voice_playback->player.seek(0.3);
    cx.notify();
  });
  window.run_until_idle();
  for (int i = 0; i < 3; ++i) window.draw();
  const std::string dump = window.dump();
  // 20 is the id of the last message, so this shows that the list was drawn at its end, with the
  // player bar in the same frame.
  if (dump.find("#voice-playback-bar ") == std::string::npos || dump.find("#voice-player-20-0 ") == std::string::npos) std::abort();
  // The program's window records no dump; the check above needed one.
  window.window().element_context().set_recording(false);
  // No clock is moved and nothing is updated here, so each pass draws the same state.
  for (auto _ : state) window.draw();
}
BENCHMARK(BM_VoiceChatFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
