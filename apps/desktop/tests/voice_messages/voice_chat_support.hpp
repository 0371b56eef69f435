#pragma once

/// A signed-in chat with Мария holding two voice messages (hers at 14:07 on
/// 5 March 2026, Moscow time, then the user's), and her message played from
/// a 10 s clip: what the voice player's view and window tests draw.

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"

namespace veska::desktop::chat_preview::testing {

/// 2026-03-05 14:07:09 in Moscow.
inline constexpr std::int64_t k_voice_sent_ms = 1'772'708'829'000;

/// Voice attachment `id` of 30,000 bytes (10 s at 24 kb/s) with 48 levels.
inline AttachmentItem voice_item(unsigned id) {
  client_core::dm::Attachment record;
  record.id = person(700 + id);
  record.name = "voice-" + std::to_string(id) + ".ogg";
  record.media_type = "audio/vnd.veska.voice";
  record.size = 30'000;
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  std::vector<float> levels(48);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 0.1F + 0.1F * static_cast<float>((i * 7) % 9);
  item.voice_levels = std::make_shared<const std::vector<float>>(std::move(levels));
  return item;
}

/// `count` samples of the microphone's 440 Hz tone at 48 kHz, from sample `from` on.
inline std::vector<std::int16_t> microphone_tone(std::size_t from, std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(from + i) / 48'000.0;
    samples[i] = static_cast<std::int16_t>(12'000 * std::sin(2 * std::numbers::pi * 440 * t));
  }
  return samples;
}

/// Signs `view` in with the test session and makes the chat at index 0.
inline void add_voice_chat(ChatPreview& view, ViewContext& cx) {
  using namespace std::chrono;
  view.online->session = test_session();
  view.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
  // The server draws whole message rows and takes voice messages.
  const auto key = view.online->session->account_key();
  view.message_tools->capability_sets.batch_details.insert(key);
  view.message_tools->capability_sets.voice.insert(key);
  client_core::dm::Conversation conversation;
  conversation.peer_id = person(4);
  conversation.id = protocol::DmKey::create(view.online->session->account_id(), conversation.peer_id).value();
  conversation.peer_username = "maria";
  conversation.peer_display_name = "Мария";
  const std::size_t chat = direct_chats::ensure_chat_composer(view, conversation, cx);
  VESKA_VERIFY(chat == 0);
  ChatEntry& entry = view.chats[chat];
  entry.title = "Мария";
  const year_month_day day = 2026y / March / 5;
  entry.messages = {row(1, "Мария", 4, day, false, "14:07", ""), row(2, "Алексей Петров", 9, day, true, "14:08", "")};
  entry.messages[0].created_at_ms = k_voice_sent_ms;
  entry.messages[1].created_at_ms = k_voice_sent_ms + 60'000;
  entry.message_list.reset(entry.messages.size() + 1);
}

/// Opens the chat and gives its two messages their voice attachments (the
/// opening forgets what was loaded before).
inline void show_voice_chat(ChatPreview& view, ViewContext& cx) {
  reading::select_chat(view, 0, cx);
  view.message_tools->loaded_messages[{0, 1}].more_attachments = {voice_item(1)};
  view.message_tools->loaded_messages[{0, 2}].more_attachments = {voice_item(2)};
  cx.notify();
}

/// Plays Мария's message and holds it paused at `fraction`.
inline void play_first_voice(ChatPreview& view, float fraction, ViewContext& cx) {
  voice_messages::VoiceTrack track;
  track.kind = voice_messages::VoiceTrackKind::Message;
  track.message_id = 1;
  track.item = voice_item(1);
  track.attachment_id = person(701);
  track.author_label = "Мария";
  track.chat = 0;
  track.created_at_ms = k_voice_sent_ms;
  std::vector<std::int16_t> samples(240'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 48) * 100);
  platform::voice::VoiceNoteClip clip{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), 24'000};
  voice_messages::play_voice_message(view, view.voice_messages->voice_playback_generation, std::move(track),
                                     std::move(clip), cx);
  if (!view.voice_messages->voice_playback) return;
  view.voice_messages->voice_playback->player.seek(fraction);
  voice_messages::toggle_voice_playing(view, cx);
}

}  // namespace veska::desktop::chat_preview::testing
