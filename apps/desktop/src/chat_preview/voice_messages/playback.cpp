// The one voice playback of the view: a play button's request (the file
// fetched into memory through a temporary file), the start of the player at
// the stored speed, the 90 ms ticker (progress, a lost output, running on to
// the next voice message), stopping, the bar's controls and the neighbours.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using voice_messages::VoicePopupKind;
using voice_messages::VoicePopupPart;
using voice_messages::VoiceTrack;
using voice_messages::VoiceTrackKind;

/// The stored speed as the player takes it.
double stored_rate(const ChatPreview& view) {
  // Without an online state or preferences the player runs at normal speed, so callers always get
  // a usable factor.
  if (!view.online || !view.shared_preferences) return 1.0;
  const std::uint16_t percent =
      view.shared_preferences->inspect([](const Preferences& preferences) { return preferences.voice_playback_rate_percent; });
  // The stored percentage first goes through offered_voice_rate and is then turned into a factor:
  // an offered 150 becomes 1.5.
  return static_cast<double>(voice_messages::offered_voice_rate(percent)) / 100.0;
}

// Decides whether a press on a play button means the track already held, and so pause or resume,
// or a new one. Two drafts match on kind, chat and attachment id alone, and their message_id is
// ignored. Two messages must also agree on message_id, so the same attachment id under another
// message counts as another track.
bool same_track(const VoiceTrack& a, const VoiceTrack& b) {
  return a.kind == b.kind && a.chat == b.chat && a.attachment_id == b.attachment_id &&
         (a.kind == VoiceTrackKind::Draft || a.message_id == b.message_id);
}

/// Reads the downloaded file back, refusing anything larger than any voice
/// message can be.
std::expected<std::vector<std::uint8_t>, std::error_code> read_voice_file(const std::filesystem::path& path) {
  std::error_code error;
  // The size is taken before the file is opened, so an oversized file is refused without reading
  // or allocating anything. The same number then bounds the read and is what the result is
  // measured against.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(error);
  if (size > voice_messages::k_voice_file_limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  auto file = client_core::files::OpenFile::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> bytes;
  if (auto failed = client_core::files::read_bounded(*file, static_cast<std::size_t>(size), bytes)) {
    return std::unexpected(failed);
  }
  // A file cut short since its size was read is not the recording; what a
  // growing one gained since is not read.
  if (bytes.size() < size) return std::unexpected(std::make_error_code(std::errc::io_error));
  // Trims whatever was read beyond the measured size, so the caller gets exactly that many bytes.
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

using VoiceFileResult = std::expected<std::vector<std::uint8_t>, client_core::ClientError>;

// Wraps a plain error code as the client error that fetch_voice_file returns, so local file
// failures and download failures reach the caller in one type.
VoiceFileResult voice_io_error(std::error_code error) {
  return VoiceFileResult(std::unexpected(client_core::ClientError::file_io(error)));
}

/// Downloads a voice file into a temporary file and reads it into memory;
/// the temporary file goes on every path.
runtime::Async<VoiceFileResult> fetch_voice_file(runtime::Runtime* rt, client_core::ApiClient api,
                                                 std::shared_ptr<const client_core::session::Session> session,
                                                 client_core::dm::Attachment record) {
  // A voice message is never larger than 180 s of WAV: nothing bigger is fetched.
  if (record.size < 0 || static_cast<std::uint64_t>(record.size) > voice_messages::k_voice_file_limit) {
    // The declared size is judged before a temporary file or a request exists. It is only what the
    // record says, which is why read_voice_file measures the downloaded file again.
    co_return voice_io_error(std::make_error_code(std::errc::file_too_large));
  }
  std::error_code folder_error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(folder_error);
  if (folder_error) co_return voice_io_error(folder_error);
  auto created = client_core::files::TempFile::create(folder);
  if (!created) co_return voice_io_error(created.error());
  // Shared ownership lets the reading job below hold the temporary file as well as this coroutine.
  // The path therefore stays valid until the read has ended, whichever of the two lets go last.
  auto temporary = std::make_shared<client_core::files::TempFile>(std::move(*created));
  // The open handle goes to the download, while the TempFile stays here for its path. The read
  // later opens that path afresh.
  client_core::files::OpenFile destination = temporary->take_file();
  // g++12: the download's operation is built as a named local before it is awaited.
  auto download = client_core::message_actions::download_file(*rt, std::move(api), *session, std::move(record), std::move(destination));
  auto downloaded = co_await std::move(download);
  if (!downloaded) co_return VoiceFileResult(std::unexpected(downloaded.error()));
  // The read blocks, so it runs on the runtime's blocking pool and not on the thread that resumes
  // this coroutine.
  auto read_job = [temporary] { return read_voice_file(temporary->path()); };
  auto reading = rt->spawn_blocking(std::move(read_job));
  auto read = co_await runtime::wait(reading);
  // Two results are nested here. The outer one says whether the job ran to its end and is reported
  // as a cancelled operation; the inner one carries the file error of read_voice_file itself.
  if (!read) co_return voice_io_error(std::make_error_code(std::errc::operation_canceled));
  if (!*read) co_return voice_io_error(read->error());
  co_return VoiceFileResult(std::move(**read));
}

/// Every 90 ms, until the check says the playback is over.
quirn::Task<void> playback_ticks(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::uint64_t generation,
                                 std::size_t chat) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto tick = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(voice_messages::k_playback_tick));
    co_await tick;
    // The app can end while the timer is pending, so this is checked after the wait and before the
    // view is touched.
    if (!app.is_app_alive()) co_return;
    bool again = false;
    const bool alive = app.update_entity(view,
                                         [&](ChatPreview& preview, ViewContext& cx) {
                                           again = voice_messages::poll_voice_playback(preview, generation, chat, cx);
                                         })
                           .has_value();
    // The loop ends when the view is gone or when poll_voice_playback returned false. With the
    // view gone the callback did not run and again keeps its initial false.
    if (!alive || !again) co_return;
  }
}

/// The delayed close of a popup.
quirn::Task<void> popup_close_after(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, VoicePopupKind kind) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(voice_messages::k_popup_close_delay));
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [kind](ChatPreview& preview, ViewContext& cx) {
    // The task is this one: it is released only after it has run.
    preview.voice_messages->voice_player_popup.close_task.reset();
    // The kind travels with the task, so a popup of another kind that has opened meanwhile is left
    // alone.
    voice_messages::close_voice_player_popup(preview, kind, cx);
  });
}

// A draft has no message yet and is recognised by its client id. The role check keeps other
// attachments out even if the id matched.
bool is_draft_voice_of(const AttachmentItem& item, const protocol::Uuid& id) {
  return item.role == AttachmentRole::VoiceMessage && item.client_id == id;
}

}  // namespace

// Builds the track that a play button or a skip hands to open_voice_message. An empty result means
// that the attachment cannot be played: it is no voice message, has no server record, or its
// record is unreadable.
std::optional<VoiceTrack> voice_messages::voice_track_of(std::size_t chat, std::uint64_t message_id,
                                                         std::int64_t created_at_ms, const std::string& author,
                                                         bool own, const AttachmentItem& item) {
  // An unreadable record names no file that could be fetched: its play button stays dimmed.
  if (!item.server || item.unreadable || !message_list::is_voice_attachment(item)) return std::nullopt;
  VoiceTrack track;
  track.kind = VoiceTrackKind::Message;
  track.message_id = message_id;
  track.item = item;
  track.attachment_id = item.server->id;
  // Own messages carry the fixed label "Вы" (you) in place of the author's name.
  track.author_label = own ? std::string("Вы") : author;
  track.chat = chat;
  track.created_at_ms = created_at_ms;
  return track;
}

// Takes a request to play a track. The track already held is only paused or resumed. Another one
// gets a new generation and starts at once if its samples are in memory; otherwise the file is
// fetched and apply_voice_audio_result carries on. Until the new player starts, voice_playback
// still holds the former track, paused, and voice_loading tells the two states apart.
void voice_messages::open_voice_message(ChatPreview& root_view, VoiceTrack track, ViewContext& cx) {
  if (!root_view.online || !root_view.message_tools) return;
  // While something is loading, the held track is the former one, so a press on it counts as a new
  // request and not as a pause.
  if (root_view.voice_messages->voice_playback && !root_view.voice_messages->voice_loading &&
      same_track(root_view.voice_messages->voice_playback->track, track)) {
    toggle_voice_playing(root_view, cx);
    return;
  }
  if (root_view.voice_messages->voice_playback) root_view.voice_messages->voice_playback->player.pause();
  // The new generation cancels what belongs to the former request: its ticker stops at its next
  // poll, and a fetch or neighbour answer still under way is dropped on arrival.
  ++root_view.voice_messages->voice_playback_generation;
  root_view.voice_messages->voice_loading = true;
  const std::uint64_t generation = root_view.voice_messages->voice_playback_generation;
  // Samples already in memory need neither a server record nor a connection to the conversation,
  // so this branch comes before those checks.
  if (track.item.voice_samples) {
    platform::voice::VoiceNoteClip clip{track.item.voice_samples, platform::voice::k_voice_clip_rate};
    play_voice_message(root_view, generation, std::move(track), std::move(clip), cx);
    return;
  }
  auto context = message_tools::server::chat_server_context(root_view, track.chat);
  runtime::Runtime* network = root_view.online->runtime.get();
  // voice_loading is already set here, so giving up has to go through stop_voice_playback, which
  // clears it and drops the paused former track.
  if (!track.item.server || !context || network == nullptr) {
    stop_voice_playback(root_view, cx);
    return;
  }
  // The account and target are copied before the next statement moves the session out of the
  // context. They are compared again when the file arrives.
  const std::pair<client_core::session::AccountKey, ChatTarget> identity{context->session->account_key(), context->target};
  // The attachment record is passed as a copy, which leaves the track whole for the completion
  // handler below.
  auto operation = fetch_voice_file(network, std::move(context->http), std::move(context->session), *track.item.server);
  spawn_background(
      root_view, cx, std::move(operation),
      [generation, identity, track = std::move(track)](ChatPreview& view, VoiceFileResult result,
                                                       ViewContext& vcx) mutable {
        // An authentication error concerns the session and not just this track, so it is handled
        // before the generation check, even when the user has since started something else.
        if (!result && online::end_session_on_auth_error(view, result.error(), vcx)) return;
        // A newer request or a stop has taken over, so this result must not touch the current
        // state, voice_loading included.
        if (generation != view.voice_messages->voice_playback_generation) return;
        if (!message_tools::server::chat_context_unchanged(view, track.chat, identity.first, identity.second)) {
          stop_voice_playback(view, vcx);
          return;
        }
        // Other failures become empty bytes, so a failed download and a file that cannot be
        // decoded end in the same message to the user.
        std::optional<std::vector<std::uint8_t>> bytes;
        if (result) bytes = std::move(*result);
        apply_voice_audio_result(view, generation, std::move(track), std::move(bytes), vcx);
      });
  cx.notify();
}

// Second half of a fetched playback: decodes the bytes and starts the player under the generation
// the request was given. A result of an older generation is ignored.
void voice_messages::apply_voice_audio_result(ChatPreview& view, std::uint64_t generation, VoiceTrack track,
                                              std::optional<std::vector<std::uint8_t>> bytes, ViewContext& cx) {
  if (!view.online || !view.message_tools || generation != view.voice_messages->voice_playback_generation) return;
  std::optional<platform::voice::VoiceNoteClip> clip;
  if (bytes) clip = platform::voice::decode_voice_note_for_playback(*bytes);
  if (!clip) {
    // The chat is noted first because the error belongs to the conversation the track came from,
    // which need not be the one selected now.
    const std::size_t chat = track.chat;
    stop_voice_playback(view, cx);
    message_tools::state::show_composer_error(view, chat, "Не удалось воспроизвести голосовое сообщение", cx);
    return;
  }
  play_voice_message(view, generation, std::move(track), std::move(*clip), cx);
}

// Both routes, samples in memory and a fetched file, end here. The new player is started first and
// replaces the old playback only if that succeeded; on failure everything is stopped and the
// player's own error text is shown.
void voice_messages::play_voice_message(ChatPreview& root_view, std::uint64_t generation, VoiceTrack track,
                                        platform::voice::VoiceNoteClip clip, ViewContext& cx) {
  const double rate = stored_rate(root_view);
  if (!root_view.online) return;
  // The stored volume can exceed 1.0, since apply_voice_volume takes a percentage of up to 255.
  // The player is given at most 1.0.
  auto player =
      platform::voice::VoiceNotePlayer::start(clip, rate, std::min(root_view.voice_messages->voice_volume, 1.0F));
  if (!player) {
    const std::size_t chat = track.chat;
    stop_voice_playback(root_view, cx);
    message_tools::state::show_composer_error(root_view, chat, std::string(player.error().text()), cx);
    return;
  }
  root_view.voice_messages->voice_loading = false;
  // The chat and the kind are read before the track is moved into the playback; the code after
  // that still needs both.
  const std::size_t chat = track.chat;
  const bool message = track.kind == VoiceTrackKind::Message;
  root_view.voice_messages->voice_playback.reset();  // the previous player's output ends first
  root_view.voice_messages->voice_playback.emplace(
      voice_messages::VoicePlayback{std::move(track), std::nullopt, std::nullopt, std::move(*player), std::move(clip)});
  // This has to follow the emplace, because fetch_voice_neighbors reads the track out of
  // voice_playback. Drafts have no neighbours on the server.
  if (message) fetch_voice_neighbors(root_view, cx);
  // The detached ticker is bound to this generation. Nobody has to cancel it: any later start or
  // stop changes the generation, and the next poll ends the loop.
  cx.spawn([generation, chat](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return playback_ticks(std::move(view), std::move(app), generation, chat);
    }).detach();
  cx.notify();
}

// One step of the ticker. It returns true to be called again and false once this playback is over,
// replaced or handed on to the next message. It also notices changes that are not announced to it,
// such as a switched chat, a removed draft or a lost output.
bool voice_messages::poll_voice_playback(ChatPreview& view, std::uint64_t generation, std::size_t chat,
                                         ViewContext& cx) {
  if (!view.online || generation != view.voice_messages->voice_playback_generation ||
      !view.voice_messages->voice_playback)
    return false;
  // This refers into voice_playback and dies with it, so each branch that stops the playback
  // returns without using it again.
  const VoiceTrack& track = view.voice_messages->voice_playback->track;
  if (track.kind == VoiceTrackKind::Message) {
    // A message plays while its chat is open. Not also only while the
    // message is among the chat's loaded rows: the next message of an
    // automatic run comes from the server's neighbours, which the loaded
    // history need not hold yet.
    if (view.selected_chat != track.chat) {
      stop_voice_playback(view, cx);
      return false;
    }
  } else if (track.kind == VoiceTrackKind::Draft) {
    // A draft may play only while its chat is selected and the composer still lists it. Removing
    // the attachment or leaving the chat ends the playback at the next tick.
    bool held = false;
    if (view.message_tools && view.selected_chat == track.chat) {
      const auto tools = view.message_tools->composer_states.find(track.chat);
      held = tools != view.message_tools->composer_states.end() &&
             std::ranges::any_of(tools->second.pending_attachments, [&](const AttachmentItem& item) {
               return is_draft_voice_of(item, track.attachment_id);
             });
    }
    if (!held) {
      stop_voice_playback(view, cx);
      return false;
    }
  }
  const platform::voice::VoiceProgress progress = view.voice_messages->voice_playback->player.progress();
  if (progress.failed && !view.voice_messages->voice_loading) {
    stop_voice_playback(view, cx);
    // The chat comes from the parameter, because stop_voice_playback has just destroyed the track.
    message_tools::state::show_composer_error(view, chat, "Прервался вывод звука. Проверьте выбранные динамики.", cx);
    return false;
  }
  if (progress.ended && !view.voice_messages->voice_loading) {
    // The automatic request either opens the following message, which brings its own generation
    // and ticker, or stops the playback. This ticker is finished in both cases.
    if (track.kind == VoiceTrackKind::Message) request_adjacent_voice_message(view, true, true, cx);
    cx.notify();
    return false;
  }
  // A paused player needs no redraw, but the ticker keeps running, so resuming does not have to
  // start a new one.
  if (progress.playing) cx.notify();
  return true;
}

// Ends the playback and returns the bar to its idle state. The generation is raised even when
// nothing was playing, because a fetch may still be loading and its result has to be dropped.
// Failures on the way to a player end here too, which keeps voice_loading from staying set.
void voice_messages::stop_voice_playback(ChatPreview& view, ViewContext& cx) {
  view.voice_messages->voice_playback.reset();
  ++view.voice_messages->voice_playback_generation;
  view.voice_messages->voice_loading = false;
  view.voice_messages->voice_player_popup.kind = VoicePopupKind::None;
  view.voice_messages->voice_player_popup.trigger_hovered = false;
  view.voice_messages->voice_player_popup.body_hovered = false;
  view.voice_messages->voice_player_popup.close_task.reset();
  cx.notify();
}

void voice_messages::toggle_voice_playing(ChatPreview& view, ViewContext& cx) {
  // During loading the player at hand belongs to the former track, so the bar's controls must not
  // reach it.
  if (!view.online || view.voice_messages->voice_loading || !view.voice_messages->voice_playback) return;
  view.voice_messages->voice_playback->player.toggle_pause();
  cx.notify();
}

void voice_messages::seek_voice_player(ChatPreview& view, float fraction, ViewContext& cx) {
  if (!view.online || view.voice_messages->voice_loading || !view.voice_messages->voice_playback) return;
  // The fraction is passed on as given; this function does not limit its range.
  view.voice_messages->voice_playback->player.seek(fraction);
  cx.notify();
}

// Stores the chosen speed for later playbacks and applies it to a player that exists now. The rate
// is a percentage, so 150 is handed to the player as 1.5.
void voice_messages::choose_voice_speed(ChatPreview& view, std::uint16_t rate, ViewContext& cx) {
  if (!view.online) return;
  if (view.shared_preferences) {
    const std::uint16_t stored = view.shared_preferences->inspect(
        [](const Preferences& preferences) { return preferences.voice_playback_rate_percent; });
    // Choosing the speed that is already stored leaves the preferences unmodified, so nothing is
    // saved for it.
    if (stored != rate) {
      // The speed menu offers at most 300 %; the preferences writer saves the change.
      view.shared_preferences->modify([rate](Preferences& preferences) {
        preferences.voice_playback_rate_percent = std::min<std::uint16_t>(rate, 300);
      });
    }
  }
  if (view.voice_messages->voice_playback) {
    view.voice_messages->voice_playback->player.set_rate_and_volume(
        static_cast<double>(rate) / 100.0, std::clamp(view.voice_messages->voice_volume, 0.0F, 1.0F));
  }
  // Naming the speed popup leaves a volume popup open if that is the one showing.
  close_voice_player_popup(view, VoicePopupKind::Speed, cx);
  cx.notify();
}

// Receives each change of the volume slider. The value is kept even with no player, and
// play_voice_message uses it at the next start. For example, 130 is stored as 1.3 while a running
// player gets 1.0.
void voice_messages::apply_voice_volume(ChatPreview& view, std::uint8_t percent, ViewContext& cx) {
  view.voice_messages->voice_volume = static_cast<float>(percent) / 100.0F;
  if (view.voice_messages->voice_playback)
    view.voice_messages->voice_playback->player.set_rate_and_volume(stored_rate(view),
                                                                    std::min(view.voice_messages->voice_volume, 1.0F));
  cx.notify();
}

// Finds the neighbour among the loaded messages, walking them in list order and treating each
// voice attachment as a step. With A, B and C loaded and B playing, forward gives C and backward
// gives A. The result is empty at either end, and also when the current track is not among the
// loaded messages.
std::optional<VoiceTrack> voice_messages::adjacent_voice_track(const ChatPreview& view, bool forward) {
  if (!view.voice_messages->voice_playback || !view.online || !view.message_tools) return std::nullopt;
  const VoiceTrack& current = view.voice_messages->voice_playback->track;
  if (current.kind != VoiceTrackKind::Message || current.chat >= view.chats.size()) return std::nullopt;
  std::optional<VoiceTrack> before;
  bool passed = false;
  for (const ChatMessage& message : view.chats[current.chat].messages) {
    const auto loaded = view.message_tools->loaded_messages.find({current.chat, message.id});
    // Messages without a loaded record have no known attachments and are passed over.
    if (loaded == view.message_tools->loaded_messages.end()) continue;
    // The first attachment is stored apart from the rest. Joining them in this order lets a
    // message with several voice attachments be walked from one to the next before the next
    // message.
    std::vector<const AttachmentItem*> items;
    if (loaded->second.first_attachment) items.push_back(&*loaded->second.first_attachment);
    for (const AttachmentItem& item : loaded->second.more_attachments) items.push_back(&item);
    for (const AttachmentItem* item : items) {
      std::optional<VoiceTrack> candidate =
          voice_track_of(current.chat, message.id, message.created_at_ms, message.author, message.outgoing, *item);
      if (!candidate) continue;
      const bool is_current = candidate->message_id == current.message_id && candidate->attachment_id == current.attachment_id;
      if (forward) {
        if (passed) return candidate;
        if (is_current) passed = true;
      } else {
        // At the current track, before holds the last playable one seen, or nothing if the current
        // one is the first.
        if (is_current) return before;
        before = std::move(candidate);
      }
    }
  }
  return std::nullopt;
}

// Moves to the next or previous voice message, either because the user pressed a skip or because
// the current one ended. The two cases differ only when no neighbour is found.
void voice_messages::request_adjacent_voice_message(ChatPreview& view, bool next, bool automatic, ViewContext& cx) {
  if (!view.online || !view.voice_messages->voice_playback) return;
  const VoiceTrack current = view.voice_messages->voice_playback->track;
  // A known neighbour of the server plays first, else a loaded one.
  const auto& neighbour =
      next ? view.voice_messages->voice_playback->next : view.voice_messages->voice_playback->previous;
  if (neighbour) {
    // A copy, because the reference points into voice_playback, which opening another track can
    // replace.
    const client_core::message_actions::VoiceNeighbor chosen = *neighbour;
    VoiceTrack track;
    track.kind = VoiceTrackKind::Message;
    track.message_id = static_cast<std::uint64_t>(chosen.position.value());
    track.item = AttachmentItem::from_attachment(chosen.attachment);
    track.attachment_id = chosen.attachment.id;
    // The neighbour names its author by id, so ownership is found by comparing that id with the
    // signed-in account. Without a session the message counts as someone else's, and the label
    // stays empty.
    const bool own = view.online->session && chosen.author_id == view.online->session->account_key().account_id;
    track.author_label = own ? std::string("Вы") : std::string();
    track.chat = current.chat;
    track.created_at_ms = chosen.created_at_ms;
    open_voice_message(view, std::move(track), cx);
    return;
  }
  // This also covers the time before the server's answer has arrived, as well as a failed
  // question.
  if (auto loaded = adjacent_voice_track(view, next)) {
    open_voice_message(view, std::move(*loaded), cx);
    return;
  }
  // Nothing follows: the end of a message stops the playback; a skip the
  // user pressed leaves the current message as it is.
  if (automatic) {
    stop_voice_playback(view, cx);
    return;
  }
  view.voice_messages->voice_loading = false;
  cx.notify();
}

// Asks the server which voice messages surround the current one, so that a skip or an automatic
// run can go beyond the loaded history. It needs a playback of a message; the answer is filed by
// apply_voice_neighbors under the same generation.
void voice_messages::fetch_voice_neighbors(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || !root_view.voice_messages->voice_playback ||
      root_view.voice_messages->voice_playback->track.kind != VoiceTrackKind::Message)
    return;
  const VoiceTrack& current = root_view.voice_messages->voice_playback->track;
  auto context = message_tools::server::chat_server_context(root_view, current.chat);
  if (!context || !root_view.online->runtime) return;
  const std::uint64_t generation = root_view.voice_messages->voice_playback_generation;
  const std::pair<client_core::session::AccountKey, ChatTarget> identity{context->session->account_key(), context->target};
  const auto thread = forward_thread_of(context->target);
  const auto position = protocol::Position::create(static_cast<std::int64_t>(current.message_id));
  // Without a thread or a valid position there is nothing to ask, and skips rely on the loaded
  // messages alone.
  if (!thread || !position) return;
  auto operation = client_core::message_actions::fetch_voice_neighbors(std::move(context->http), *context->session, *thread,
                                                                       *position, current.attachment_id);
  spawn_background(
      root_view, cx, std::move(operation),
      [generation, identity, chat = current.chat](
          ChatPreview& view,
          std::expected<client_core::message_actions::VoiceNeighbors, client_core::ClientError> result,
          ViewContext& vcx) {
        if (!result && online::end_session_on_auth_error(view, result.error(), vcx)) return;
        // Stays empty on a failure, and empty neighbours are applied like any others. The skips
        // then fall back to the loaded messages.
        client_core::message_actions::VoiceNeighbors neighbors;
        // A conversation served by another session now gets no neighbours.
        if (result && message_tools::server::chat_context_unchanged(view, chat, identity.first, identity.second))
          neighbors = std::move(*result);
        apply_voice_neighbors(view, generation, std::move(neighbors), vcx);
      });
}

void voice_messages::apply_voice_neighbors(ChatPreview& view, std::uint64_t generation,
                                           client_core::message_actions::VoiceNeighbors neighbors, ViewContext& cx) {
  // The track may have changed since the question was sent. Neighbours of the former one would
  // send a skip to the wrong place.
  if (!view.message_tools || generation != view.voice_messages->voice_playback_generation ||
      !view.voice_messages->voice_playback)
    return;
  view.voice_messages->voice_playback->previous = std::move(neighbors.previous);
  view.voice_messages->voice_playback->next = std::move(neighbors.next);
  cx.notify();
}

void voice_messages::remove_voice_draft(ChatPreview& view, std::size_t chat, protocol::Uuid id, ViewContext& cx) {
  if (!view.message_tools) return;
  // Playback stops only if this very draft is the one held, and it stops now rather than at the
  // ticker's next look at the attachments.
  if (view.voice_messages->voice_playback && view.voice_messages->voice_playback->track.kind == VoiceTrackKind::Draft &&
      view.voice_messages->voice_playback->track.chat == chat &&
      view.voice_messages->voice_playback->track.attachment_id == id) {
    stop_voice_playback(view, cx);
  }
  std::erase_if(view.message_tools->conversation(chat).pending_attachments,
                [&](const AttachmentItem& item) { return is_draft_voice_of(item, id); });
  cx.notify();
}

// Shows one of the bar's popups in place of any other; a single kind field holds which one is
// open.
void voice_messages::open_voice_player_popup(ChatPreview& root_view, VoicePopupKind kind, ViewContext& cx) {
  if (!root_view.online) return;
  // A pending close is cancelled before the test for the same kind, so returning to the trigger in
  // time keeps the popup open.
  root_view.voice_messages->voice_player_popup.close_task.reset();
  if (root_view.voice_messages->voice_player_popup.kind == kind) return;
  root_view.voice_messages->voice_player_popup.kind = kind;
  root_view.voice_messages->voice_player_popup.trigger_hovered = false;
  root_view.voice_messages->voice_player_popup.body_hovered = false;
  // The slider is built at the first opening of the volume popup and kept afterwards, as neither
  // closing nor stopping resets it.
  if (kind == VoicePopupKind::Volume && !root_view.voice_messages->voice_player_popup.slider) {
    // Rounding keeps a product just under 29 from being cut to 28, and the clamp makes the
    // conversion to eight bits valid.
    const auto percent = static_cast<std::uint8_t>(
        std::clamp(std::round(root_view.voice_messages->voice_volume * 100.0F), 0.0F, 255.0F));
    quirn::FocusHandle focus = cx.app().focus_handle();
    root_view.voice_messages->voice_player_popup.slider =
        cx.new_entity<ui::SettingsSlider>([&](ui::SettingsSlider::Cx&) {
          return ui::SettingsSlider(ui::SettingsSliderKind::PlayerVolume, percent, std::move(focus));
        });
    root_view.voice_messages->voice_player_popup.slider_changes = cx.subscribe(
        *root_view.voice_messages->voice_player_popup.slider,
        [](ChatPreview& view, const quirn::Entity<ui::SettingsSlider>&, const ui::SettingsSliderChanged& changed,
           ViewContext& vcx) { apply_voice_volume(view, changed.value, vcx); });
  }
  cx.notify();
}

// Closes the popup if it is of the given kind; passing None closes whichever is open. A call for a
// popup that is no longer showing changes nothing.
void voice_messages::close_voice_player_popup(ChatPreview& view, VoicePopupKind kind, ViewContext& cx) {
  if (!view.online || view.voice_messages->voice_player_popup.kind == VoicePopupKind::None) return;
  if (kind != VoicePopupKind::None && kind != view.voice_messages->voice_player_popup.kind) return;
  view.voice_messages->voice_player_popup.kind = VoicePopupKind::None;
  view.voice_messages->voice_player_popup.trigger_hovered = false;
  view.voice_messages->voice_player_popup.body_hovered = false;
  view.voice_messages->voice_player_popup.close_task.reset();
  cx.notify();
}

// Follows the pointer over the trigger and the popup body. Entering the trigger opens the popup,
// which stays while either part is hovered. Leaving both starts the delayed close.
void voice_messages::set_voice_player_popup_hovered(ChatPreview& root_view, VoicePopupKind kind, VoicePopupPart part,
                                                    bool hovered, ViewContext& cx) {
  if (part == VoicePopupPart::Trigger && hovered) open_voice_player_popup(root_view, kind, cx);
  // A late event of another popup is dropped here. If the volume popup has replaced the speed
  // popup, the speed trigger's leave must not clear the volume popup's hover marks.
  if (!root_view.online || root_view.voice_messages->voice_player_popup.kind != kind) return;
  (part == VoicePopupPart::Trigger ? root_view.voice_messages->voice_player_popup.trigger_hovered
                                   : root_view.voice_messages->voice_player_popup.body_hovered) = hovered;
  if (root_view.voice_messages->voice_player_popup.trigger_hovered ||
      root_view.voice_messages->voice_player_popup.body_hovered) {
    root_view.voice_messages->voice_player_popup.close_task.reset();
  } else if (!root_view.voice_messages->voice_player_popup.close_task) {
    // The delay gives the pointer time to cross from the trigger to the body. A close that is
    // already pending is not started anew, so a repeated leave does not prolong it.
    root_view.voice_messages->voice_player_popup.close_task =
        cx.spawn([kind](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
          return popup_close_after(std::move(view), std::move(app), kind);
        });
  }
}

}  // namespace veska::desktop::chat_preview
