#pragma once

/// Voice messages on the root view: recording, processing, playback and the
/// player bar, and the voice-message policy. Interface thread only.

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview::voice_messages {

// --- The chat upkeep ---
/// Makes sure the selected direct conversation's voice-message policy is
/// known or on its way (one request per conversation at a time).
void refresh_voice_message_policy(ChatPreview& view, ViewContext& cx);
/// The policy request's answer: applied only while no newer request or
/// synchronised policy (`voice_policy_revision`) replaced it.
void on_voice_message_policy_loaded(
    ChatPreview& view, std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
    std::uint64_t revision, ViewContext& cx);

// --- The composer surface ---
/// Whether a voice message may be recorded in chat `chat` now.
[[nodiscard]] bool may_send_voice(const ChatPreview& view, std::size_t chat);
void start_voice_recording(ChatPreview& view, std::size_t chat, float y, bool from_keyboard, ViewContext& cx);

// --- Voice messages (voice_messages/) ---
/// Applies the own (muted, deafened) pair to the running voice session.
void set_voice_mute(ChatPreview& view, bool muted, bool deafened, ViewContext& cx);
/// The block part of `may_send_voice`: the room's or community's flag, or
/// a direct peer's policy known as blocking.
[[nodiscard]] bool voice_blocked_in_chat(const ChatPreview& view, std::size_t chat);
/// Stops and discards the recording, if any.
void cancel_voice_recording(ChatPreview& view, ViewContext& cx);
/// Ends the recording and starts its processing; `send` sends the composer
/// once the attachment is ready, unless its text changed meanwhile.
void finish_voice_recording(ChatPreview& view, bool send, ViewContext& cx);
/// The recording ticker's step; false ends the ticker.
bool check_voice_recording(ChatPreview& view, quirn::Instant started_at, ViewContext& cx);
/// Applies the processing job `job`'s result to chat `chat`'s composer.
void apply_voice_recording_result(ChatPreview& view, std::size_t chat, protocol::Uuid job,
                                  std::optional<std::string> captured, voice_messages::VoiceJobResult result,
                                  ViewContext& cx);
/// Starts playing `clip` as `track` for the request `generation`.
void play_voice_message(ChatPreview& view, std::uint64_t generation, voice_messages::VoiceTrack track,
                        platform::voice::VoiceNoteClip clip, ViewContext& cx);
/// The playback ticker's step; false ends the ticker.
bool check_voice_playback(ChatPreview& view, std::uint64_t generation, std::size_t chat, ViewContext& cx);
void stop_voice_playback(ChatPreview& view, ViewContext& cx);
/// A play button: the same voice toggles, another one is requested.
void open_voice_message(ChatPreview& view, voice_messages::VoiceTrack track, ViewContext& cx);
/// The downloaded file of request `generation` (none: it failed).
void apply_voice_audio_result(ChatPreview& view, std::uint64_t generation, voice_messages::VoiceTrack track,
                              std::optional<std::vector<std::uint8_t>> bytes, ViewContext& cx);
/// The bar's play/pause: restarts a finished message.
void toggle_voice_playing(ChatPreview& view, ViewContext& cx);
/// Seeks the current playback (not while loading).
void seek_voice(ChatPreview& view, float fraction, ViewContext& cx);
/// The speed menu's choice, in percent.
void choose_voice_speed(ChatPreview& view, std::uint16_t rate, ViewContext& cx);
void apply_voice_volume(ChatPreview& view, std::uint8_t percent, ViewContext& cx);
/// The voice message before or after the current one among the loaded ones.
[[nodiscard]] std::optional<voice_messages::VoiceTrack> adjacent_voice_track(const ChatPreview& view, bool forward);
/// The skip buttons and the end of a playback: the server's neighbour, else a loaded one.
void request_adjacent_voice_message(ChatPreview& view, bool next, bool automatic, ViewContext& cx);
/// Asks the server for the current message's neighbours.
void fetch_voice_neighbors(ChatPreview& view, ViewContext& cx);
void apply_voice_neighbors(ChatPreview& view, std::uint64_t generation,
                           client_core::message_actions::VoiceNeighbors neighbors, ViewContext& cx);
/// Removes the draft's voice item `id` (stopping its preview).
void remove_voice_draft(ChatPreview& view, std::size_t chat, protocol::Uuid id, ViewContext& cx);
void open_voice_player_popup(ChatPreview& view, voice_messages::VoicePopupKind kind, ViewContext& cx);
/// Closes the open popup when `kind` is None (any) or the open one.
void close_voice_player_popup(ChatPreview& view, voice_messages::VoicePopupKind kind, ViewContext& cx);
void set_voice_player_popup_hovered(ChatPreview& view, voice_messages::VoicePopupKind kind,
                                    voice_messages::VoicePopupPart part, bool hovered, ViewContext& cx);
/// The voice player of a bubble (`message` given) or of the draft preview.
[[nodiscard]] quirn::AnyElement render_voice_waveform(ChatPreview& view, std::size_t chat, const AttachmentItem& item,
                                                      const std::optional<voice_messages::VoiceMessageContext>& message,
                                                      std::optional<quirn::AnyElement> extra, ViewContext& cx);
/// The player bar while a message's voice plays.
[[nodiscard]] std::optional<quirn::AnyElement> render_voice_player_bar(ChatPreview& view, ViewContext& cx);
/// The track a loaded message's voice attachment plays as (none for other attachments).
[[nodiscard]] std::optional<voice_messages::VoiceTrack> voice_track_of(std::size_t chat, std::uint64_t message_id,
                                                                       std::int64_t created_at_ms,
                                                                       const std::string& author, bool own,
                                                                       const AttachmentItem& item);

}  // namespace veska::desktop::chat_preview::voice_messages
