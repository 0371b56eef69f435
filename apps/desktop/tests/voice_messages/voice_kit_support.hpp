#pragma once

/// The online client signed in against the kit's fake chat service with one
/// direct chat (chat 0, open) with peer1, on a server that takes voice
/// messages as Ogg Opus and lets peers forbid them (this peer allows them):
/// what the voice round trips, on the fake audio host or a real sound
/// server, record, send and play in.

#include <chrono>
#include <string>

#include "../composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::testing {

struct VoiceKitChat {
  VoiceKitChat() {
    // The client is told below that the service lists message details: the
    // fake answers them, as it does for the interface's other batch reads.
    service.chats.serve_interface_routes();
    conversation = service.chats.add_conversation({.id = peer_id(1), .username = "peer1"});
    client.update([&](ChatPreview& view, ViewContext& cx) {
      const auto key = view.online->session->account_key();
      auto& sets = view.message_tools->capability_sets;
      sets.batch_details.insert(key);
      sets.voice.insert(key);
      sets.voice_opus.insert(key);
      sets.voice_privacy.insert(key);
      reading::select_chat(view, 0, cx);
    });
    // The selection asks the service for the peer's policy: allowed.
    client.wait_for([](const ChatPreview& v) { return voice_messages::may_send_voice(v, 0); },
                    "the peer's voice policy");
    wait_newest_page(client);
  }

  DirectService service;
  std::string conversation;
  DirectClient client{service, {ClientChat{.peer = 1}}};

  /// Moves the test clock on and runs what became due.
  void step(std::chrono::milliseconds by) {
    client.fx.platform->run_until_idle();
    client.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(by));
    client.fx.platform->run_until_idle();
  }
  void wait_processed() {
    client.wait_for(
        [](const ChatPreview& v) {
          const auto found = v.message_tools->composer_states.find(0);
          return found != v.message_tools->composer_states.end() && !found->second.voice_processing;
        },
        "the recording's processing");
  }
  [[nodiscard]] const ConversationTools& tools() const { return client.read().message_tools->composer_states.at(0); }
  [[nodiscard]] std::string error() const { return composer_error(client.read(), 0).value_or(""); }

  /// Presses Enter in the composer (headless: the input's submit event) and
  /// waits until the service holds the message.
  void send() {
    client.update(
        [](ChatPreview& view, ViewContext& cx) { on_composer_event(view, 0, ui::TextInputEvent::Submitted, cx); });
    client.wait_for([&](const ChatPreview&) { return !service.chats.messages(conversation).empty(); },
                    "the voice message at the service");
  }
  /// The peer answers with a copy of the sent voice file under `id`; its position.
  std::int64_t answer_with_voice(const std::string& id) {
    auto answer = service.chats.uploads().front();
    answer.id = id;
    return service.chats.deliver_voice(conversation, peer_id(1), answer);
  }
  /// Presses the play button of the sent message's bubble.
  void play_sent() {
    const veska::testing::StoredChatMessage sent = service.chats.messages(conversation).front();
    const auto record = client_core::dm::Attachment::deserialize(service.chats.store_file(service.chats.uploads().front())).value();
    client.update([&](ChatPreview& view, ViewContext& cx) {
      auto track = voice_messages::voice_track_of(0, static_cast<std::uint64_t>(sent.position), sent.created_at_ms, "",
                                                  true, AttachmentItem::from_attachment(record));
      VESKA_VERIFY(track.has_value());
      voice_messages::open_voice_message(view, std::move(*track), cx);
    });
    client.wait_for(
        [](const ChatPreview& v) { return v.voice_messages->voice_playback && !v.voice_messages->voice_loading; },
        "the fetched voice file");
  }
  [[nodiscard]] float fraction() const {
    return client.read().voice_messages->voice_playback->player.progress().fraction;
  }
};

}  // namespace veska::desktop::chat_preview::testing
