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
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"

namespace veska::desktop::chat_preview {
namespace {

using voice_messages::VoiceRecording;

/// Every 100 ms, until the check says the recording is over.
quirn::Task<void> recording_ticks(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, quirn::Instant started_at) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto tick = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(voice_messages::k_recording_tick));
    co_await tick;
    // The app may have ended during the wait, so this comes before any access to the view.
    if (!app.is_app_alive()) co_return;
    bool again = false;
    const bool alive = app.update_entity(view,
                                         [&](ChatPreview& preview, ViewContext& cx) {
                                           // The start time serves as the identity of the
                                           // recording: a ticker left over from an earlier one no
                                           // longer matches and is told to stop.
                                           again = voice_messages::check_voice_recording(preview, started_at, cx);
                                         })
                           .has_value();
    if (!alive || !again) co_return;
  }
}

/// Waits for the processing job, then applies its result on the view.
quirn::Task<void> await_voice_job(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                  runtime::JoinHandle<voice_messages::VoiceJobResult> job, std::size_t chat,
                                  protocol::Uuid id, std::optional<std::string> captured) {
  auto outcome = co_await job;
  // A job that yields no outcome is turned into an ordinary error result. The result is applied on
  // the view either way, so the composer does not remain in its processing state.
  voice_messages::VoiceJobResult result =
      outcome ? std::move(*outcome) : voice_messages::VoiceJobResult(std::unexpected(std::string("Не удалось обработать запись")));
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    voice_messages::apply_voice_recording_result(preview, chat, id, std::move(captured), std::move(result), cx);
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
  // Without a call there is nothing to silence and nothing to give back later.
  if (!view.voice_messages->call_audio) return;
  view.voice_messages->recording_in_call = true;
  voice_messages::CallAudio& audio = *view.voice_messages->call_audio;
  MutePair pair{true, true};
  if (audio.current) {
    // Saving once matters: a second pass would store the silenced pair as the call's own and lose
    // the real one. With a current pair of muted false and deafened false, saved takes that pair
    // and current becomes true and true.
    if (!audio.saved) {
      audio.saved = *audio.current;
      audio.current = pair;
    }
    pair = *audio.current;
  }
  if (view.online && view.online->runtime) voice_messages::set_voice_mute(view, pair.muted, pair.deafened, cx);
  sync_voice_overlay(view, cx);
}

/// The end of a recording gives the call back what it had before.
void restore_call_after_recording(ChatPreview& view, ViewContext& cx) {
  if (!view.voice_messages->call_audio) return;
  view.voice_messages->recording_in_call = false;
  voice_messages::CallAudio& audio = *view.voice_messages->call_audio;
  // An untracked call left no pair to return to, so both its switches are simply turned off.
  MutePair pair{false, false};
  if (audio.current) {
    // Taking the saved pair also empties it, which lets the next recording save afresh. If the
    // call was muted but not deafened before, it is so again.
    if (audio.saved) audio.current = *std::exchange(audio.saved, std::nullopt);
    pair = *audio.current;
  }
  if (view.online && view.online->runtime) voice_messages::set_voice_mute(view, pair.muted, pair.deafened, cx);
  sync_voice_overlay(view, cx);
}

}  // namespace

// Says whether voice messages are known to be blocked in this chat. In a room the community's
// setting wins over the room's own. In a direct chat the answer comes from the policy that
// refresh_voice_message_policy obtained. The chat index must be valid.
bool voice_messages::voice_blocked_in_chat(const ChatPreview& view, std::size_t chat) {
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  if (entry.room) {
    VESKA_VERIFY(entry.room->community < view.communities.size());
    const CommunityEntry& community = view.communities[entry.room->community];
    if (community.block_voice_messages) return true;
    VESKA_VERIFY(entry.room->room < community.rooms.size());
    return community.rooms[entry.room->room].block_voice_messages;
  }
  if (!view.message_tools || !view.message_tools->voice_policy || !entry.direct || !view.online ||
      !view.online->session)
    return false;
  const VoicePolicyRecord& policy = *view.message_tools->voice_policy;
  const auto context = message_tools::server::chat_server_context(view, chat);
  if (!context || !context->target.first) return false;
  // There is one policy slot for the whole view, so it counts only if it was asked for this
  // account and this conversation.
  const bool same =
      policy.account == view.online->session->account_key() && forward_thread_of(context->target) == policy.thread;
  // An undetermined policy reads as not blocked here. may_send_voice is stricter and wants an
  // explicit permission.
  return same && policy.voice_blocked.value_or(false);
}

// Sets both switches of the voice room and, for a tracked call, the current pair. The saved pair
// is not touched, so silencing a call through this function does not overwrite what is to be
// restored.
void voice_messages::set_voice_mute(ChatPreview& view, bool muted, bool deafened, ViewContext& cx) {
  // The voice room's own marks; the call's media session follows them once
  // calls land.
  run_operation(view.communities_operations->set_voice_room_marks, view, muted, deafened);
  if (view.voice_messages->call_audio && view.voice_messages->call_audio->current)
    view.voice_messages->call_audio->current = MutePair{muted, deafened};
  cx.notify();
}

namespace {

/// The retry key of the policy question the record asks: its conversation.
std::uint64_t voice_policy_key(const VoicePolicyRecord& record) {
  const protocol::DmKey* key = record.thread.dm_key();
  return retry_key(key != nullptr ? key->to_string() : std::string());
}

}  // namespace

// Asks the server whether the other side of the selected direct chat takes voice messages. It may
// be called freely: a question under way, a retry that is not yet due, or a chat without such a
// policy ends it early.
void voice_messages::refresh_voice_message_policy(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.selected_chat || !root_view.message_tools || !root_view.online || !root_view.online->session) return;
  const std::size_t chat = *root_view.selected_chat;
  if (chat >= root_view.chats.size() || root_view.chats[chat].favourites || !root_view.chats[chat].direct) return;
  const auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !context->target.first) return;
  const client_core::session::AccountKey key = context->session->account_key();
  // Accounts without this capability have no such question to ask, and may_send_voice then does
  // not demand an answer either.
  if (!root_view.message_tools->capability_sets.voice_privacy.contains(key)) return;
  const auto thread = forward_thread_of(context->target);
  if (!thread || thread->dm_key() == nullptr) return;
  std::optional<VoicePolicyRecord>& slot = root_view.message_tools->voice_policy;
  // Another conversation starts undetermined; the same one keeps what it
  // knows while it is asked again, so the button does not flicker.
  if (!slot || !(slot->account == key) || !(slot->thread == *thread)) slot = VoicePolicyRecord{key, *thread, false, std::nullopt};
  // One question per conversation at a time. After a switch to another conversation the slot is
  // new and not pending, so its question can go out while the former one is still under way.
  if (slot->pending) return;
  // A failed question waits its retry; one the server does not know (404)
  // is asked again only for another conversation.
  if (!root_view.online->voice_policy_retry.try_ask(voice_policy_key(*slot), cx.app().foreground_executor().now())) {
    return;
  }
  slot->pending = true;
  // Each question gets its own number, and a later one makes the earlier answers stale.
  const std::uint64_t revision = ++root_view.message_tools->voice_policy_revision;
  spawn_background(
      root_view, cx,
      client_core::message_actions::dm_voice_message_policy(context->http, *context->session, *thread->dm_key()),
      [revision](ChatPreview& view,
                 std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
                 ViewContext& vcx) { on_voice_message_policy_loaded(view, std::move(answer), revision, vcx); });
}

void voice_messages::on_voice_message_policy_loaded(
    ChatPreview& view, std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
    std::uint64_t revision, ViewContext& cx) {
  if (!view.online || !view.online->session) return;
  // Handled before the revision test, because a rejected session matters even when the answer
  // itself is outdated.
  if (!answer && online::end_session_on_auth_error(view, answer.error(), cx)) return;
  // An answer to an earlier question must neither clear pending nor write its result into a slot
  // that now belongs to another conversation.
  if (!view.message_tools || view.message_tools->voice_policy_revision != revision || !view.message_tools->voice_policy)
    return;
  VoicePolicyRecord& slot = *view.message_tools->voice_policy;
  slot.pending = false;
  // A failure keeps what was known.
  if (!answer) {
    // Registers the failure with the retry under the conversation's key; try_ask consults that
    // same retry before the next question.
    online::refresh_failed(view, cx, view.online->voice_policy_retry, voice_policy_key(slot), answer.error());
    return;
  }
  view.online->voice_policy_retry.succeeded();
  // An unchanged answer needs no redraw.
  if (slot.voice_blocked == answer->blocked) return;
  slot.voice_blocked = answer->blocked;
  cx.notify();
}

// The full test before a recording may start: a session, the voice capability, a conversation
// reachable on the server, and no known block. Where direct chats have a voice policy, a positive
// answer is needed as well.
bool voice_messages::may_send_voice(const ChatPreview& view, std::size_t chat) {
  if (!view.online || !view.online->session || !view.message_tools || chat >= view.chats.size()) return false;
  const auto key = view.online->session->account_key();
  if (!view.message_tools->capability_sets.voice.contains(key)) return false;
  if (!message_tools::server::chat_server_context(view, chat)) return false;
  if (voice_blocked_in_chat(view, chat)) return false;
  const ChatEntry& entry = view.chats[chat];
  if (entry.direct && !entry.favourites && view.message_tools->capability_sets.voice_privacy.contains(key)) {
    // A peer who may forbid voice messages has to have said it allows them.
    const auto context = message_tools::server::chat_server_context(view, chat);
    const VoicePolicyRecord* policy = view.message_tools->voice_policy ? &*view.message_tools->voice_policy : nullptr;
    // An empty voice_blocked does not equal false, so sending stays off until the answer has
    // arrived. A policy of another account or conversation does not count either.
    return policy != nullptr && context && policy->account == key && forward_thread_of(context->target) == policy->thread &&
           policy->voice_blocked == false;
  }
  return true;
}

// Starts recording into the given chat, which must be the selected one. The call is silenced, a
// recorder is opened, and then the state for the ticker and the composer is set up. One recording
// can exist in the whole view.
void voice_messages::start_voice_recording(ChatPreview& root_view, std::size_t chat, float y, bool from_keyboard,
                                           ViewContext& cx) {
  if (!may_send_voice(root_view, chat) || root_view.selected_chat != chat || !root_view.online ||
      root_view.voice_messages->voice_recording)
    return;
  // may_send_voice has already established that message_tools exists.
  ConversationTools& tools = root_view.message_tools->conversation(chat);
  // The composer takes one thing at a time: an edit, an attachment request or a recording still
  // being processed keeps a new one from starting.
  if (tools.edit_state || !tools.attachment_request.is_nil() || !tools.voice_recording.is_nil() || tools.voice_processing) return;
  // The finished recording needs a place among at most ten attachments. With nine it becomes the
  // tenth; with ten there is no room. A second voice attachment is refused at any count.
  if (tools.pending_attachments.size() > 9 || holds_voice(tools.pending_attachments)) {
    message_tools::state::show_composer_error(root_view, chat, "Сначала уберите предыдущую запись", cx);
    return;
  }
  silence_call_for_recording(root_view, cx);
  // A running call or voice room lends its microphone (muted for the call,
  // the tap still hears it), so no second capture stream opens; without one,
  // or before its microphone delivered anything, the recording opens its own.
  std::optional<std::expected<platform::voice::VoiceNoteRecorder, platform::voice::VoiceText>> recorder;
  // If the session cannot lend its microphone, the optional stays empty or holds an error; the
  // test further down tells these apart.
  if (auto session = platform::voice::running_voice_session())
    recorder = platform::voice::VoiceNoteRecorder::start_on_call_microphone(std::move(session));
  // The lost-microphone deadline reads the network clock, as every deadline does.
  if (!recorder)
    recorder = platform::voice::VoiceNoteRecorder::start(root_view.online->runtime ? root_view.online->runtime->clock() : nullptr);
  if (!*recorder) {
    // The call was silenced before the microphone was tried, so a failed start has to undo that.
    restore_call_after_recording(root_view, cx);
    message_tools::state::show_composer_error(root_view, chat, std::string(recorder->error().text()), cx);
    return;
  }
  // One instant is used for the recording, the composer's display and the ticker.
  // check_voice_recording compares it for equality, so it must not be read again for each.
  const quirn::Instant now = cx.app().foreground_executor().now();
  VoiceRecording recording{std::move(**recorder), now, std::nullopt, chat, y, from_keyboard};
  if (root_view.local_clock)
    recording.started_local = root_view.local_clock->local_date_time(root_view.local_clock->now());
  root_view.voice_messages->voice_recording.emplace(std::move(recording));
  // The levels are read from the stored recording, because the local recorder has been moved from
  // by now.
  root_view.composer_recording =
      ComposerRecording{chat, now, from_keyboard, root_view.voice_messages->voice_recording->recorder.live_levels()};
  // A pointer press starts unlocked at its height; a recording begun from the keyboard has no
  // press to follow.
  if (!from_keyboard) root_view.voice_press = VoicePress{y, false};
  emoji::close_composer_popovers(root_view, cx);
  cx.spawn([now](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return recording_ticks(std::move(view), std::move(app), now);
    }).detach();
  cx.notify();
}

// One step of the ticker, returning whether to go on. Leaving the chat discards the recording,
// while a lost microphone or the time limit finishes it.
bool voice_messages::check_voice_recording(ChatPreview& view, quirn::Instant started_at, ViewContext& cx) {
  if (!view.online || !view.voice_messages->voice_recording) return false;
  if (view.voice_messages->voice_recording->started_at != started_at) return false;
  if (!view.selected_chat || *view.selected_chat != view.voice_messages->voice_recording->chat) {
    cancel_voice_recording(view, cx);
    return false;
  }
  if (view.voice_messages->voice_recording->recorder.mic_failed()) {
    // Goes through the finish and not the cancel, since the finish tells the user about the failed
    // microphone.
    finish_voice_recording(view, false, cx);
    return false;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  // The first comparison keeps a clock reading before the start from being used as a duration.
  if (now >= started_at && now - started_at >= voice_messages::k_recording_limit) {
    // Finished without sending: at the limit the clip is placed in the composer, and the user
    // decides what happens to it.
    finish_voice_recording(view, false, cx);
    return false;
  }
  // The press's lock (a slide up) reaches the recording here and at the release.
  if (view.voice_press && view.voice_press->locked) view.voice_messages->voice_recording->locked = true;
  if (view.composer_recording) {
    view.composer_recording->locked = view.voice_messages->voice_recording->locked;
    // Fresh levels are copied to the composer at each tick, and the notify below redraws them.
    view.composer_recording->levels = view.voice_messages->voice_recording->recorder.live_levels();
  }
  cx.notify();
  return true;
}

// Drops the recording without starting a job, so nothing reaches the composer, and gives the call
// its switches back.
void voice_messages::cancel_voice_recording(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.voice_messages->voice_recording) return;
  view.voice_messages->voice_recording.reset();  // dropping the recorder discards the recording
  view.composer_recording.reset();
  view.voice_press.reset();
  restore_call_after_recording(view, cx);
  cx.notify();
}

// Ends the recording and passes its audio to a background job. With send set, the result may go
// out by itself; otherwise it waits among the composer's attachments. Only one call takes effect,
// because the first one empties voice_recording.
void voice_messages::finish_voice_recording(ChatPreview& root_view, bool send, ViewContext& cx) {
  if (!root_view.online || !root_view.voice_messages->voice_recording) return;
  // The recorder is moved into a local so the view's state can be cleared at once, while the audio
  // can still be finished below.
  VoiceRecording recording = std::move(*root_view.voice_messages->voice_recording);
  root_view.voice_messages->voice_recording.reset();
  root_view.composer_recording.reset();
  root_view.voice_press.reset();
  restore_call_after_recording(root_view, cx);
  const std::size_t chat = recording.chat;
  const bool mic_failed = recording.recorder.mic_failed();
  // A microphone that stopped delivering has failed the recording, even when
  // what came before it would finish: the user is told, not handed a clip
  // cut short at the stall.
  std::optional<platform::voice::VoiceNoteProcessing> receiver;
  if (!mic_failed) receiver = recording.recorder.finish();
  if (!receiver) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    // A very short press that produced no clip ends silently: 200 ms shows nothing, while 400 ms
    // without a clip is reported. A failed microphone is reported at any length.
    const bool long_enough = now > recording.started_at && now - recording.started_at >= std::chrono::milliseconds(350);
    if (mic_failed || long_enough)
      message_tools::state::show_composer_error(root_view, chat, "Не удалось получить звук с микрофона", cx);
    cx.notify();
    return;
  }
  std::optional<std::string> captured;
  // The composer's text is remembered now and compared once the job is done; a difference means
  // that the user has typed in the meantime.
  if (send) captured = std::string(cx.read(message_tools::composer::chat_composer_input(root_view, chat)).text());
  const auto context = message_tools::server::chat_server_context(root_view, chat);
  // Compression is asked for only when the account's capabilities include it; with no session or
  // context the flag is off.
  const bool compress =
      context && root_view.online->session && root_view.message_tools &&
      root_view.message_tools->capability_sets.voice_opus.contains(root_view.online->session->account_key());
  const protocol::Uuid job_id = client_core::message_actions::random_uuid();
  ConversationTools& tools = root_view.message_tools->conversation(chat);
  // The id and the flag must be in place before the result can arrive.
  // apply_voice_recording_result accepts only this id, and start_voice_recording refuses while
  // they are set.
  tools.voice_recording = job_id;
  tools.voice_processing = true;
  // The job gets everything it needs by value, because it runs in the background and must not read
  // the view.
  voice_messages::VoiceJobInput input{recording.started_local, std::move(*receiver),
                                      chat_rules::own_display_name(root_view), compress};
  auto job = cx.app().background_executor().spawn(
      [input = std::move(input)]() mutable { return voice_messages::process_voice_recording(std::move(input)); });
  cx.spawn([job = std::move(job), chat, job_id, captured = std::move(captured)](quirn::WeakEntity<ChatPreview> view,
                                                                                  quirn::AsyncApp app) mutable {
      return await_voice_job(std::move(view), std::move(app), std::move(job), chat, job_id, std::move(captured));
    }).detach();
  cx.notify();
}

// Takes the finished job back to the composer it was started for. An unknown chat or another id
// means that the job no longer belongs there, and its result is dropped.
void voice_messages::apply_voice_recording_result(ChatPreview& view, std::size_t chat, protocol::Uuid job,
                                                  std::optional<std::string> captured,
                                                  voice_messages::VoiceJobResult result, ViewContext& cx) {
  if (!view.online || !view.message_tools) return;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || found->second.voice_recording != job) return;
  ConversationTools& tools = found->second;
  // Cleared ahead of the outcome, so a failed job or a full attachment list also frees the
  // composer for another recording.
  tools.voice_recording = {};
  tools.voice_processing = false;
  if (!result) {
    message_tools::state::show_composer_error(view, chat, std::move(result.error()), cx);
  } else if (tools.pending_attachments.size() >= 10) {
    // The start checked the number of attachments, but files may have been added since, so the
    // limit of ten is checked again.
    message_tools::state::show_composer_error(view, chat, "Нет места для вложения. Уберите один из файлов.", cx);
  } else {
    tools.pending_attachments.push_back(std::move(*result));
    // False when captured is empty, which is how a recording finished without sending stays in the
    // composer.
    const bool untouched =
        captured && std::string(cx.read(message_tools::composer::chat_composer_input(view, chat)).text()) == *captured;
    // Sends only if the user is still in that chat, is not editing, and has left the text as it
    // was. In any other case the clip remains as an attachment to be sent by hand.
    if (!tools.edit_state && view.selected_chat == chat && untouched)
      (void)message_tools::server::send_message(view, chat, 2, 0, cx);
  }
  cx.notify();
}

// Fills the view's table of operations, through which these functions can be called by pointer. It
// has to run before any of those entries is used.
void voice_messages::install_voice_messages_operations(ChatPreview& view) {
  view.voice_messages_operations->voice_blocked_in_chat = &voice_blocked_in_chat;
  view.voice_messages_operations->may_send_voice = &may_send_voice;
  view.voice_messages_operations->start_voice_recording = &start_voice_recording;
  // Three answers are possible: empty when nothing is being recorded, otherwise whether the
  // recording is locked.
  view.voice_messages_operations->recording_locked = [](const ChatPreview& self) -> std::optional<bool> {
    if (!self.voice_messages->voice_recording) return std::nullopt;
    return self.voice_messages->voice_recording->locked;
  };
  view.voice_messages_operations->cancel_voice_recording = &cancel_voice_recording;
  view.voice_messages_operations->finish_voice_recording = &finish_voice_recording;
  view.voice_messages_operations->render_voice_waveform = &render_voice_waveform;
  view.voice_messages_operations->refresh_voice_message_policy = &refresh_voice_message_policy;
}

}  // namespace veska::desktop::chat_preview
