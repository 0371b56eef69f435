// The one voice playback of the view: a play button's request (the file
// fetched into memory through a temporary file), the start of the player at
// the stored speed, the 90 ms ticker (progress, a lost output, running on to
// the next voice message), stopping, the bar's controls and the neighbours.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview {
namespace {

using voice_messages::VoicePopupKind;
using voice_messages::VoicePopupPart;
using voice_messages::VoiceTrack;
using voice_messages::VoiceTrackKind;

/// The stored speed as the player takes it.
double stored_rate(const ChatPreview& view) {
  if (!view.online || !view.shared_preferences) return 1.0;
  const std::uint16_t percent =
      view.shared_preferences->inspect([](const Preferences& preferences) { return preferences.voice_playback_rate_percent; });
  return static_cast<double>(voice_messages::offered_voice_rate(percent)) / 100.0;
}

bool same_track(const VoiceTrack& a, const VoiceTrack& b) {
  return a.kind == b.kind && a.chat == b.chat && a.attachment_id == b.attachment_id &&
         (a.kind == VoiceTrackKind::Draft || a.message_id == b.message_id);
}

/// Reads the downloaded file back, refusing anything larger than any voice
/// message can be.
std::expected<std::vector<std::uint8_t>, std::error_code> read_voice_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(error);
  if (size > voice_messages::k_voice_file_limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (read != bytes.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

using VoiceFileResult = std::expected<std::vector<std::uint8_t>, client_core::ClientError>;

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
    co_return voice_io_error(std::make_error_code(std::errc::file_too_large));
  }
  std::error_code folder_error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(folder_error);
  if (folder_error) co_return voice_io_error(folder_error);
  auto created = client_core::files::TempFile::create(folder);
  if (!created) co_return voice_io_error(created.error());
  auto temporary = std::make_shared<client_core::files::TempFile>(std::move(*created));
  client_core::files::OpenFile destination = temporary->take_file();
  // g++12: the download's operation is built as a named local before it is awaited.
  auto download = client_core::message_actions::download_file(*rt, std::move(api), *session, std::move(record), std::move(destination));
  auto downloaded = co_await std::move(download);
  if (!downloaded) co_return VoiceFileResult(std::unexpected(downloaded.error()));
  auto read_job = [temporary] { return read_voice_file(temporary->path()); };
  auto reading = rt->spawn_blocking(std::move(read_job));
  auto read = co_await runtime::wait(reading);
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
    if (!app.is_app_alive()) co_return;
    bool again = false;
    const bool alive = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
                            again = preview.check_voice_playback(generation, chat, cx);
                          }).has_value();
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
    preview.voice_player_popup.close_task.reset();
    preview.close_voice_player_popup(kind, cx);
  });
}

bool is_draft_voice_of(const AttachmentItem& item, const protocol::Uuid& id) {
  return item.role == AttachmentRole::VoiceMessage && item.client_id == id;
}

}  // namespace

std::optional<VoiceTrack> ChatPreview::voice_track_of(std::size_t chat, std::uint64_t message_id, std::int64_t created_at_ms,
                                         const std::string& author, bool own, const AttachmentItem& item) {
  if (!item.server || !message_list::is_voice_attachment(item)) return std::nullopt;
  VoiceTrack track;
  track.kind = VoiceTrackKind::Message;
  track.message_id = message_id;
  track.item = item;
  track.attachment_id = item.server->id;
  track.author_label = own ? std::string("Вы") : author;
  track.chat = chat;
  track.created_at_ms = created_at_ms;
  return track;
}

void ChatPreview::open_voice_message(VoiceTrack track, ViewContext& cx) {
  if (!online || !message_tools) return;
  if (voice_playback && !voice_loading && same_track(voice_playback->track, track)) {
    toggle_voice_playing(cx);
    return;
  }
  if (voice_playback) voice_playback->player.pause();
  ++voice_playback_generation;
  voice_loading = true;
  const std::uint64_t generation = voice_playback_generation;
  if (track.item.voice_samples) {
    platform::voice::VoiceNoteClip clip{track.item.voice_samples, platform::voice::k_voice_clip_rate};
    play_voice_message(generation, std::move(track), std::move(clip), cx);
    return;
  }
  auto context = chat_server_context(track.chat);
  runtime::Runtime* network = online->runtime.get();
  if (!track.item.server || !context || network == nullptr) {
    stop_voice_playback(cx);
    return;
  }
  const std::pair<client_core::session::AccountKey, ChatTarget> identity{context->session->account_key(), context->target};
  auto operation = fetch_voice_file(network, std::move(context->http), std::move(context->session), *track.item.server);
  spawn_background(*this, cx, std::move(operation),
                   [generation, identity, track = std::move(track)](ChatPreview& view, VoiceFileResult result, ViewContext& vcx) mutable {
                     if (!result && view.end_session_on_auth_error(result.error(), vcx)) return;
                     if (generation != view.voice_playback_generation) return;
                     if (!view.chat_context_unchanged(track.chat, identity.first, identity.second)) {
                       view.stop_voice_playback(vcx);
                       return;
                     }
                     std::optional<std::vector<std::uint8_t>> bytes;
                     if (result) bytes = std::move(*result);
                     view.apply_voice_audio_result(generation, std::move(track), std::move(bytes), vcx);
                   });
  cx.notify();
}

void ChatPreview::apply_voice_audio_result(std::uint64_t generation, VoiceTrack track,
                                           std::optional<std::vector<std::uint8_t>> bytes, ViewContext& cx) {
  if (!online || !message_tools || generation != voice_playback_generation) return;
  std::optional<platform::voice::VoiceNoteClip> clip;
  if (bytes) clip = platform::voice::decode_voice_file(*bytes);
  if (!clip) {
    const std::size_t chat = track.chat;
    stop_voice_playback(cx);
    show_composer_error(chat, "Не удалось воспроизвести голосовое сообщение", cx);
    return;
  }
  play_voice_message(generation, std::move(track), std::move(*clip), cx);
}

void ChatPreview::play_voice_message(std::uint64_t generation, VoiceTrack track, platform::voice::VoiceNoteClip clip,
                                     ViewContext& cx) {
  const double rate = stored_rate(*this);
  if (!online) return;
  auto player = platform::voice::VoiceNotePlayer::start(clip, rate, std::min(voice_volume, 1.0F));
  if (!player) {
    const std::size_t chat = track.chat;
    stop_voice_playback(cx);
    show_composer_error(chat, std::string(player.error().text()), cx);
    return;
  }
  voice_loading = false;
  const std::size_t chat = track.chat;
  const bool message = track.kind == VoiceTrackKind::Message;
  voice_playback.reset();  // the previous player's output ends first
  voice_playback.emplace(
      voice_messages::VoicePlayback{std::move(track), std::nullopt, std::nullopt, std::move(*player), std::move(clip)});
  if (message) fetch_voice_neighbors(cx);
  cx.spawn([generation, chat](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return playback_ticks(std::move(view), std::move(app), generation, chat);
    }).detach();
  cx.notify();
}

bool ChatPreview::check_voice_playback(std::uint64_t generation, std::size_t chat, ViewContext& cx) {
  if (!online || generation != voice_playback_generation || !voice_playback) return false;
  const VoiceTrack& track = voice_playback->track;
  if (track.kind == VoiceTrackKind::Draft) {
    bool held = false;
    if (message_tools && selected_chat == track.chat) {
      const auto tools = message_tools->composer_states.find(track.chat);
      held = tools != message_tools->composer_states.end() &&
             std::ranges::any_of(tools->second.pending_attachments,
                                 [&](const AttachmentItem& item) { return is_draft_voice_of(item, track.attachment_id); });
    }
    if (!held) {
      stop_voice_playback(cx);
      return false;
    }
  }
  const platform::voice::VoiceProgress progress = voice_playback->player.progress();
  if (progress.failed && !voice_loading) {
    stop_voice_playback(cx);
    show_composer_error(chat, "Прервался вывод звука. Проверьте выбранные динамики.", cx);
    return false;
  }
  if (progress.ended && !voice_loading) {
    if (track.kind == VoiceTrackKind::Message) request_adjacent_voice_message(true, true, cx);
    cx.notify();
    return false;
  }
  if (progress.playing) cx.notify();
  return true;
}

void ChatPreview::stop_voice_playback(ViewContext& cx) {
  voice_playback.reset();
  ++voice_playback_generation;
  voice_loading = false;
  voice_player_popup.kind = VoicePopupKind::None;
  voice_player_popup.trigger_hovered = false;
  voice_player_popup.body_hovered = false;
  voice_player_popup.close_task.reset();
  cx.notify();
}

void ChatPreview::toggle_voice_playing(ViewContext& cx) {
  if (!online || voice_loading || !voice_playback) return;
  voice_playback->player.toggle_pause();
  cx.notify();
}

void ChatPreview::seek_voice(float fraction, ViewContext& cx) {
  if (!online || voice_loading || !voice_playback) return;
  voice_playback->player.seek(fraction);
  cx.notify();
}

void ChatPreview::choose_voice_speed(std::uint16_t rate, ViewContext& cx) {
  if (!online) return;
  if (shared_preferences) {
    const std::uint16_t stored =
        shared_preferences->inspect([](const Preferences& preferences) { return preferences.voice_playback_rate_percent; });
    if (stored != rate) {
      // The speed menu offers at most 300 %; the preferences writer saves the change.
      shared_preferences->modify(
          [rate](Preferences& preferences) { preferences.voice_playback_rate_percent = std::min<std::uint16_t>(rate, 300); });
    }
  }
  if (voice_playback) {
    voice_playback->player.set_rate_and_volume(static_cast<double>(rate) / 100.0, std::clamp(voice_volume, 0.0F, 1.0F));
  }
  close_voice_player_popup(VoicePopupKind::Speed, cx);
  cx.notify();
}

void ChatPreview::apply_voice_volume(std::uint8_t percent, ViewContext& cx) {
  voice_volume = static_cast<float>(percent) / 100.0F;
  if (voice_playback) voice_playback->player.set_rate_and_volume(stored_rate(*this), std::min(voice_volume, 1.0F));
  cx.notify();
}

std::optional<VoiceTrack> ChatPreview::adjacent_voice_track(bool forward) const {
  if (!voice_playback || !online || !message_tools) return std::nullopt;
  const VoiceTrack& current = voice_playback->track;
  if (current.kind != VoiceTrackKind::Message || current.chat >= chats.size()) return std::nullopt;
  std::optional<VoiceTrack> before;
  bool passed = false;
  for (const ChatMessage& message : chats[current.chat].messages) {
    const auto loaded = message_tools->loaded_messages.find({current.chat, message.id});
    if (loaded == message_tools->loaded_messages.end()) continue;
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
        if (is_current) return before;
        before = std::move(candidate);
      }
    }
  }
  return std::nullopt;
}

void ChatPreview::request_adjacent_voice_message(bool next, bool automatic, ViewContext& cx) {
  if (!online || !voice_playback) return;
  const VoiceTrack current = voice_playback->track;
  // A known neighbour of the server plays first, else a loaded one.
  const auto& neighbour = next ? voice_playback->next : voice_playback->previous;
  if (neighbour) {
    const client_core::message_actions::VoiceNeighbor chosen = *neighbour;
    VoiceTrack track;
    track.kind = VoiceTrackKind::Message;
    track.message_id = static_cast<std::uint64_t>(chosen.position.value());
    track.item = AttachmentItem::from_attachment(chosen.attachment);
    track.attachment_id = chosen.attachment.id;
    const bool own = online->session && chosen.author_id == online->session->account_key().account_id;
    track.author_label = own ? std::string("Вы") : std::string();
    track.chat = current.chat;
    track.created_at_ms = chosen.created_at_ms;
    open_voice_message(std::move(track), cx);
    return;
  }
  if (auto loaded = adjacent_voice_track(next)) {
    open_voice_message(std::move(*loaded), cx);
    return;
  }
  // Nothing follows: the end of a message stops the playback; a skip the
  // user pressed leaves the current message as it is.
  if (automatic) {
    stop_voice_playback(cx);
    return;
  }
  voice_loading = false;
  cx.notify();
}

void ChatPreview::fetch_voice_neighbors(ViewContext& cx) {
  if (!online || !voice_playback || voice_playback->track.kind != VoiceTrackKind::Message) return;
  const VoiceTrack& current = voice_playback->track;
  auto context = chat_server_context(current.chat);
  if (!context || !online->runtime) return;
  const std::uint64_t generation = voice_playback_generation;
  const std::pair<client_core::session::AccountKey, ChatTarget> identity{context->session->account_key(), context->target};
  const auto thread = forward_thread_of(context->target);
  const auto position = protocol::Position::create(static_cast<std::int64_t>(current.message_id));
  if (!thread || !position) return;
  auto operation = client_core::message_actions::fetch_voice_neighbors(std::move(context->http), *context->session, *thread,
                                                                       *position, current.attachment_id);
  spawn_background(*this, cx, std::move(operation),
                   [generation, identity, chat = current.chat](
                       ChatPreview& view, std::expected<client_core::message_actions::VoiceNeighbors, client_core::ClientError> result,
                       ViewContext& vcx) {
                     if (!result && view.end_session_on_auth_error(result.error(), vcx)) return;
                     client_core::message_actions::VoiceNeighbors neighbors;
                     // A conversation served by another session now gets no neighbours.
                     if (result && view.chat_context_unchanged(chat, identity.first, identity.second)) neighbors = std::move(*result);
                     view.apply_voice_neighbors(generation, std::move(neighbors), vcx);
                   });
}

void ChatPreview::apply_voice_neighbors(std::uint64_t generation, client_core::message_actions::VoiceNeighbors neighbors,
                                        ViewContext& cx) {
  if (!message_tools || generation != voice_playback_generation || !voice_playback) return;
  voice_playback->previous = std::move(neighbors.previous);
  voice_playback->next = std::move(neighbors.next);
  cx.notify();
}

void ChatPreview::remove_voice_draft(std::size_t chat, protocol::Uuid id, ViewContext& cx) {
  if (!message_tools) return;
  if (voice_playback && voice_playback->track.kind == VoiceTrackKind::Draft && voice_playback->track.chat == chat &&
      voice_playback->track.attachment_id == id) {
    stop_voice_playback(cx);
  }
  std::erase_if(message_tools->conversation(chat).pending_attachments,
                [&](const AttachmentItem& item) { return is_draft_voice_of(item, id); });
  cx.notify();
}

void ChatPreview::open_voice_player_popup(VoicePopupKind kind, ViewContext& cx) {
  if (!online) return;
  voice_player_popup.close_task.reset();
  if (voice_player_popup.kind == kind) return;
  voice_player_popup.kind = kind;
  voice_player_popup.trigger_hovered = false;
  voice_player_popup.body_hovered = false;
  if (kind == VoicePopupKind::Volume && !voice_player_popup.slider) {
    const auto percent = static_cast<std::uint8_t>(std::clamp(std::round(voice_volume * 100.0F), 0.0F, 255.0F));
    quirn::FocusHandle focus = cx.app().focus_handle();
    voice_player_popup.slider = cx.new_entity<ui::SettingsSlider>([&](ui::SettingsSlider::Cx&) {
      return ui::SettingsSlider("voice-volume-slider", "Громкость", percent, std::move(focus));
    });
    voice_player_popup.slider_changes = cx.subscribe(
        *voice_player_popup.slider,
        [](ChatPreview& view, const quirn::Entity<ui::SettingsSlider>&, const ui::SettingsSliderChanged& changed,
           ViewContext& vcx) { view.apply_voice_volume(changed.value, vcx); });
  }
  cx.notify();
}

void ChatPreview::close_voice_player_popup(VoicePopupKind kind, ViewContext& cx) {
  if (!online || voice_player_popup.kind == VoicePopupKind::None) return;
  if (kind != VoicePopupKind::None && kind != voice_player_popup.kind) return;
  voice_player_popup.kind = VoicePopupKind::None;
  voice_player_popup.trigger_hovered = false;
  voice_player_popup.body_hovered = false;
  voice_player_popup.close_task.reset();
  cx.notify();
}

void ChatPreview::set_voice_player_popup_hovered(VoicePopupKind kind, VoicePopupPart part, bool hovered, ViewContext& cx) {
  if (part == VoicePopupPart::Trigger && hovered) open_voice_player_popup(kind, cx);
  if (!online || voice_player_popup.kind != kind) return;
  (part == VoicePopupPart::Trigger ? voice_player_popup.trigger_hovered : voice_player_popup.body_hovered) = hovered;
  if (voice_player_popup.trigger_hovered || voice_player_popup.body_hovered) {
    voice_player_popup.close_task.reset();
  } else if (!voice_player_popup.close_task) {
    voice_player_popup.close_task = cx.spawn([kind](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return popup_close_after(std::move(view), std::move(app), kind);
    });
  }
}

}  // namespace veska::desktop::chat_preview
