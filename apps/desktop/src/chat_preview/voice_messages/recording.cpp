// Recording a voice message from the composer: whether the chat takes voice
// messages, the start with its preconditions, the 100 ms ticker (the 180 s
// limit, a lost microphone, a chat switch), the cancel and the finish that
// hands the recorder's clip to a background job whose attachment lands in
// the composer.

#include <algorithm>

#include "veska/base/log.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

using voice_messages::VoiceRecording;

/// Every 100 ms, until the check says the recording is over.
quirn::Task<void> recording_ticks(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, quirn::Instant started_at) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto tick = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(voice_messages::k_recording_tick));
    co_await tick;
    if (!app.is_app_alive()) co_return;
    bool again = false;
    const bool alive = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
                            again = preview.check_voice_recording(started_at, cx);
                          }).has_value();
    if (!alive || !again) co_return;
  }
}

/// Waits for the processing job, then applies its result on the view.
quirn::Task<void> await_voice_job(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                  runtime::JoinHandle<voice_messages::VoiceJobResult> job, std::size_t chat,
                                  protocol::Uuid id, std::optional<std::string> captured) {
  auto outcome = co_await job;
  voice_messages::VoiceJobResult result =
      outcome ? std::move(*outcome) : voice_messages::VoiceJobResult(std::unexpected(std::string("Не удалось обработать запись")));
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    preview.apply_voice_recording_result(chat, id, std::move(captured), std::move(result), cx);
  });
  co_return;
}

bool holds_voice(const std::vector<AttachmentItem>& items) {
  return std::ranges::any_of(items, [](const AttachmentItem& item) { return message_list::is_voice_attachment(item); });
}

using voice_messages::MutePair;

/// A recording during a call silences it: the call's own pair is kept (once)
/// and both switches go on; an untracked call is silenced without keeping.
void silence_call_for_recording(ChatPreview& view, ViewContext& cx) {
  if (!view.call_audio) return;
  view.recording_in_call = true;
  voice_messages::CallAudio& audio = *view.call_audio;
  MutePair pair{true, true};
  if (audio.current) {
    if (!audio.saved) {
      audio.saved = *audio.current;
      audio.current = pair;
    }
    pair = *audio.current;
  }
  if (view.online && view.online->runtime) view.set_voice_mute(pair.muted, pair.deafened, cx);
  view.sync_voice_overlay(cx);
}

/// The end of a recording gives the call back what it had before.
void restore_call_after_recording(ChatPreview& view, ViewContext& cx) {
  if (!view.call_audio) return;
  view.recording_in_call = false;
  voice_messages::CallAudio& audio = *view.call_audio;
  MutePair pair{false, false};
  if (audio.current) {
    if (audio.saved) audio.current = *std::exchange(audio.saved, std::nullopt);
    pair = *audio.current;
  }
  if (view.online && view.online->runtime) view.set_voice_mute(pair.muted, pair.deafened, cx);
  view.sync_voice_overlay(cx);
}

}  // namespace

bool ChatPreview::voice_blocked_in_chat(std::size_t chat) const {
  VESKA_VERIFY(chat < chats.size());
  const ChatEntry& entry = chats[chat];
  if (entry.room) {
    VESKA_VERIFY(entry.room->community < communities.size());
    const CommunityEntry& community = communities[entry.room->community];
    if (community.block_voice_messages) return true;
    VESKA_VERIFY(entry.room->room < community.rooms.size());
    return community.rooms[entry.room->room].block_voice_messages;
  }
  if (!message_tools || !message_tools->voice_policy || !entry.direct || !online || !online->session) return false;
  const VoicePolicyRecord& policy = *message_tools->voice_policy;
  const auto context = chat_server_context(chat);
  if (!context || !context->target.first) return false;
  const bool same = policy.account == online->session->account_key() && forward_thread_of(context->target) == policy.thread;
  return same && policy.voice_blocked.value_or(false);
}

void ChatPreview::set_voice_mute(bool muted, bool deafened, ViewContext& cx) {
  // The voice room's own marks; the call's media session follows them once
  // calls land.
  if (voice_session) {
    voice_session->own_muted = muted;
    voice_session->own_deafened = deafened;
  }
  if (call_audio && call_audio->current) call_audio->current = MutePair{muted, deafened};
  cx.notify();
}

void ChatPreview::refresh_voice_message_policy(ViewContext& cx) {
  if (!selected_chat || !message_tools || !online || !online->session) return;
  const std::size_t chat = *selected_chat;
  if (chat >= chats.size() || chats[chat].favourites || !chats[chat].direct) return;
  const auto context = chat_server_context(chat);
  if (!context || !context->target.first) return;
  const client_core::session::AccountKey key = context->session->account_key();
  if (!message_tools->capability_sets.voice_privacy.contains(key)) return;
  const auto thread = forward_thread_of(context->target);
  if (!thread || thread->dm_key() == nullptr) return;
  std::optional<VoicePolicyRecord>& slot = message_tools->voice_policy;
  // Another conversation starts undetermined; the same one keeps what it
  // knows while it is asked again, so the button does not flicker.
  if (!slot || !(slot->account == key) || !(slot->thread == *thread)) slot = VoicePolicyRecord{key, *thread, false, std::nullopt};
  if (slot->pending) return;
  slot->pending = true;
  const std::uint64_t revision = ++message_tools->voice_policy_revision;
  spawn_background(*this, cx,
                   client_core::message_actions::dm_voice_message_policy(context->http, *context->session,
                                                                         *thread->dm_key()),
                   [revision](ChatPreview& view,
                              std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
                              ViewContext& vcx) { view.on_voice_message_policy_loaded(std::move(answer), revision, vcx); });
}

void ChatPreview::on_voice_message_policy_loaded(
    std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
    std::uint64_t revision, ViewContext& cx) {
  if (!online || !online->session) return;
  if (!answer && end_session_on_auth_error(answer.error(), cx)) return;
  if (!message_tools || message_tools->voice_policy_revision != revision || !message_tools->voice_policy) return;
  VoicePolicyRecord& slot = *message_tools->voice_policy;
  slot.pending = false;
  // A failure keeps what was known.
  if (!answer || slot.voice_blocked == answer->blocked) return;
  slot.voice_blocked = answer->blocked;
  cx.notify();
}

bool ChatPreview::may_send_voice(std::size_t chat) const {
  if (!online || !online->session || !message_tools || chat >= chats.size()) return false;
  const auto key = online->session->account_key();
  if (!message_tools->capability_sets.voice.contains(key)) return false;
  if (!chat_server_context(chat)) return false;
  if (voice_blocked_in_chat(chat)) return false;
  const ChatEntry& entry = chats[chat];
  if (entry.direct && !entry.favourites && message_tools->capability_sets.voice_privacy.contains(key)) {
    // A peer who may forbid voice messages has to have said it allows them.
    const auto context = chat_server_context(chat);
    const VoicePolicyRecord* policy = message_tools->voice_policy ? &*message_tools->voice_policy : nullptr;
    return policy != nullptr && context && policy->account == key && forward_thread_of(context->target) == policy->thread &&
           policy->voice_blocked == false;
  }
  return true;
}

void ChatPreview::start_voice_recording(std::size_t chat, float y, bool from_keyboard, ViewContext& cx) {
  if (!may_send_voice(chat) || selected_chat != chat || !online || voice_recording) return;
  ConversationTools& tools = message_tools->conversation(chat);
  if (tools.edit_state || !tools.attachment_request.is_nil() || !tools.voice_recording.is_nil() || tools.voice_processing) return;
  if (tools.pending_attachments.size() > 9 || holds_voice(tools.pending_attachments)) {
    show_composer_error(chat, "Сначала уберите предыдущую запись", cx);
    return;
  }
  silence_call_for_recording(*this, cx);
  // A running call lends its microphone once calls land; until then every
  // recording opens its own stream.
  // The lost-microphone deadline reads the network clock, as every deadline does.
  auto recorder = platform::voice::VoiceNoteRecorder::start(online->runtime ? online->runtime->clock() : nullptr);
  if (!recorder) {
    restore_call_after_recording(*this, cx);
    show_composer_error(chat, std::string(recorder.error().text()), cx);
    return;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  VoiceRecording recording{std::move(*recorder), now, std::nullopt, chat, y, from_keyboard};
  if (local_clock) recording.started_local = local_clock->local_date_time(local_clock->now());
  voice_recording.emplace(std::move(recording));
  composer_recording = ComposerRecording{chat, now, from_keyboard, voice_recording->recorder.live_levels()};
  if (!from_keyboard) voice_press = VoicePress{y, false};
  close_composer_popovers(cx);
  cx.spawn([now](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return recording_ticks(std::move(view), std::move(app), now);
    }).detach();
  cx.notify();
}

bool ChatPreview::check_voice_recording(quirn::Instant started_at, ViewContext& cx) {
  if (!online || !voice_recording) return false;
  if (voice_recording->started_at != started_at) return false;
  if (!selected_chat || *selected_chat != voice_recording->chat) {
    cancel_voice_recording(cx);
    return false;
  }
  if (voice_recording->recorder.mic_failed()) {
    finish_voice_recording(false, cx);
    return false;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (now >= started_at && now - started_at >= voice_messages::k_recording_limit) {
    finish_voice_recording(false, cx);
    return false;
  }
  // The press's lock (a slide up) reaches the recording here and at the release.
  if (voice_press && voice_press->locked) voice_recording->locked = true;
  if (composer_recording) {
    composer_recording->locked = voice_recording->locked;
    composer_recording->levels = voice_recording->recorder.live_levels();
  }
  cx.notify();
  return true;
}

void ChatPreview::cancel_voice_recording(ViewContext& cx) {
  if (!online || !voice_recording) return;
  voice_recording.reset();  // dropping the recorder discards the recording
  composer_recording.reset();
  voice_press.reset();
  restore_call_after_recording(*this, cx);
  cx.notify();
}

void ChatPreview::finish_voice_recording(bool send, ViewContext& cx) {
  if (!online || !voice_recording) return;
  VoiceRecording recording = std::move(*voice_recording);
  voice_recording.reset();
  composer_recording.reset();
  voice_press.reset();
  restore_call_after_recording(*this, cx);
  const std::size_t chat = recording.chat;
  const bool mic_failed = recording.recorder.mic_failed();
  // A microphone that stopped delivering has failed the recording, even when
  // what came before it would finish: the user is told, not handed a clip
  // cut short at the stall.
  std::optional<platform::voice::VoiceNoteReceiver> receiver;
  if (!mic_failed) receiver = recording.recorder.finish();
  if (!receiver) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    const bool long_enough = now > recording.started_at && now - recording.started_at >= std::chrono::milliseconds(350);
    if (mic_failed || long_enough) show_composer_error(chat, "Не удалось получить звук с микрофона", cx);
    cx.notify();
    return;
  }
  std::optional<std::string> captured;
  if (send) captured = std::string(cx.read(chat_composer_input(chat)).text());
  const auto context = chat_server_context(chat);
  const bool compress = context && online->session && message_tools &&
                        message_tools->capability_sets.voice_opus.contains(online->session->account_key());
  const protocol::Uuid job_id = client_core::message_actions::random_uuid();
  ConversationTools& tools = message_tools->conversation(chat);
  tools.voice_recording = job_id;
  tools.voice_processing = true;
  voice_messages::VoiceJobInput input{recording.started_local, std::move(*receiver), own_display_name(), compress};
  auto job = cx.app().background_executor().spawn(
      [input = std::move(input)]() mutable { return voice_messages::process_voice_recording(std::move(input)); });
  cx.spawn([job = std::move(job), chat, job_id, captured = std::move(captured)](quirn::WeakEntity<ChatPreview> view,
                                                                                  quirn::AsyncApp app) mutable {
      return await_voice_job(std::move(view), std::move(app), std::move(job), chat, job_id, std::move(captured));
    }).detach();
  cx.notify();
}

void ChatPreview::apply_voice_recording_result(std::size_t chat, protocol::Uuid job, std::optional<std::string> captured,
                                               voice_messages::VoiceJobResult result, ViewContext& cx) {
  if (!online || !message_tools) return;
  const auto found = message_tools->composer_states.find(chat);
  if (found == message_tools->composer_states.end() || found->second.voice_recording != job) return;
  ConversationTools& tools = found->second;
  tools.voice_recording = {};
  tools.voice_processing = false;
  if (!result) {
    show_composer_error(chat, std::move(result.error()), cx);
  } else if (tools.pending_attachments.size() >= 10) {
    show_composer_error(chat, "Нет места для вложения. Уберите один из файлов.", cx);
  } else {
    tools.pending_attachments.push_back(std::move(*result));
    const bool untouched = captured && std::string(cx.read(chat_composer_input(chat)).text()) == *captured;
    if (!tools.edit_state && selected_chat == chat && untouched) (void)send_message(chat, 2, 0, cx);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
