#pragma once

/// Voice messages in the chat screen: the recording in progress, the one
/// playback of the view with its player-bar popups, the plain rules the
/// surfaces share (time, size and date texts, the recording's file name), the
/// record the view keeps of them and the operations on the view: recording,
/// processing, playback and the player bar, and the voice-message policy.
/// Interface thread only.

#include <array>
#include <chrono>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/message_actions/message_preview.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"

namespace veska::desktop::chat_preview::voice_messages {

/// Puts the voice surfaces into a new view: the press's release and the player bar.
void install_voice_messages(ChatPreview& view);

/// The recording limit.
inline constexpr std::chrono::seconds k_recording_limit{180};
/// The ticks of the recording and the playback.
inline constexpr std::chrono::milliseconds k_recording_tick{100};
inline constexpr std::chrono::milliseconds k_playback_tick{90};
/// The delayed close of a player-bar popup.
inline constexpr std::chrono::milliseconds k_popup_close_delay{160};
/// A press that slides further up than this locks the recording.
inline constexpr float k_lock_distance = 32;
/// The speeds the player offers, in percent.
inline constexpr std::array<std::uint16_t, 6> k_voice_speeds = {75, 100, 125, 150, 200, 300};
/// The largest voice file fetched: 180 s of 24 kHz WAV with its header.
inline constexpr std::uint64_t k_voice_file_limit = 8'640'044;

/// The one recording of the view.
struct VoiceRecording {
  platform::voice::VoiceNoteRecorder recorder;
  /// Taken right after the recorder started; names the recording to its ticker.
  quirn::Instant started_at{};
  /// The local date and time of the start (names the file).
  std::optional<LocalClock::LocalDateTime> started_local;
  std::size_t chat = 0;
  /// The pointer's height when the press started (0 from the keyboard).
  float press_y = 0;
  /// Goes on without the button held.
  bool locked = false;
};

/// A call's own microphone and headphones switches.
struct MutePair {
  bool muted = false;
  bool deafened = false;
  friend bool operator==(const MutePair&, const MutePair&) = default;
};

/// The own audio of a running call as a recording sees it: the current pair
/// once the call tracks it (none: untracked), and the pair kept while a
/// recording holds the call silent, restored when the recording ends.
struct CallAudio {
  std::optional<MutePair> current;
  std::optional<MutePair> saved;
};

enum class VoiceTrackKind : std::uint8_t { Draft = 0, Message = 1 };

/// What a play button or a skip hands over.
struct VoiceTrack {
  VoiceTrackKind kind = VoiceTrackKind::Message;
  std::uint64_t message_id = 0;
  AttachmentItem item;
  protocol::Uuid attachment_id{};
  /// "Вы", the author's name, or "Черновик".
  std::string author_label;
  std::size_t chat = 0;
  std::int64_t created_at_ms = 0;
};

/// The one playback of the view.
struct VoicePlayback {
  VoiceTrack track;
  std::optional<client_core::message_actions::VoiceNeighbor> previous;
  std::optional<client_core::message_actions::VoiceNeighbor> next;
  platform::voice::VoiceNotePlayer player;
  platform::voice::VoiceNoteClip clip;
  /// The seconds the message lasts.
  [[nodiscard]] double duration() const {
    return clip.rate == 0 ? 0.0 : static_cast<double>(clip.size()) / static_cast<double>(clip.rate);
  }
};

enum class VoicePopupKind : std::uint8_t { None = 0, Speed = 1, Volume = 2 };
enum class VoicePopupPart : std::uint8_t { Trigger = 0, Body = 1 };

/// The hover popups of the player bar.
struct VoicePlayerPopup {
  VoicePopupKind kind = VoicePopupKind::None;
  bool trigger_hovered = false;
  bool body_hovered = false;
  /// The pending delayed close; dropping it cancels the close.
  std::optional<quirn::Task<void>> close_task;
  /// The volume slider, made when the volume popup first opens and kept,
  /// and its subscription (its changes set the volume).
  std::optional<quirn::Entity<ui::SettingsSlider>> slider;
  std::optional<quirn::Subscription> slider_changes;
};

// --- Rules the surfaces share ---

/// "mm:ss" of whole seconds (a negative or NaN duration counts as 0; minutes
/// may have more digits).
[[nodiscard]] std::string voice_time_text(double seconds);
/// "0.75×" … "3×".
[[nodiscard]] std::string voice_speed_text(std::uint16_t percent);
/// A stored rate when it is one the player offers, else 100.
[[nodiscard]] std::uint16_t offered_voice_rate(std::uint16_t percent);
/// "5 марта, 14:07", "5 марта 2023, 14:07" (another local year); empty for
/// a time of 0 or less or one the zone cannot place.
[[nodiscard]] std::string voice_date_text(std::int64_t created_at_ms, const LocalClock& clock);
/// The author as the file name carries it: the bidirectional controls
/// removed, cut after 32 characters.
[[nodiscard]] std::string voice_file_author(std::string_view author);
/// "Голосовое — <author> — 2024-03-05 14-07-09<extension>", sanitised.
[[nodiscard]] std::string voice_file_name(std::string_view author, const LocalClock::LocalDateTime& start,
                                          std::string_view extension);
/// The seconds a voice item lasts before it is decoded: from its size, as
/// 24 kHz WAV, or at 24 kb/s for a ".ogg" name.
[[nodiscard]] double estimated_voice_seconds(std::string_view name, std::uint64_t size);
/// Whether bar `index` of `count` is drawn as played.
[[nodiscard]] bool waveform_bar_played(std::size_t index, std::size_t count, float fraction);

/// The processing of a finished recording (a background job): encoding,
/// the temporary file, the attachment with its name and 48 levels.
struct VoiceJobInput {
  std::optional<LocalClock::LocalDateTime> started_local;
  platform::voice::VoiceNoteProcessing samples;
  std::string author;
  bool compress = false;
};
/// The attachment, or the text shown under the composer.
using VoiceJobResult = std::expected<AttachmentItem, std::string>;
[[nodiscard]] VoiceJobResult process_voice_recording(VoiceJobInput input);

/// What the voice messages keep for the view's life: the recording, the call
/// audio while a call runs, the playback and its player bar.
struct VoiceMessagesState {
  /// The recording in progress, and whether it began during a call.
  std::optional<voice_messages::VoiceRecording> voice_recording;
  bool recording_in_call = false;
  /// The own audio of the running call (absent: no call); the calls fill it.
  std::optional<voice_messages::CallAudio> call_audio;
  /// The one playback; bumped by every request and stop; set from a request
  /// until its playback starts; the volume kept across playbacks (1 = 100 %).
  std::optional<voice_messages::VoicePlayback> voice_playback;
  std::uint64_t voice_playback_generation = 0;
  bool voice_loading = false;
  float voice_volume = 1.0F;
  voice_messages::VoicePlayerPopup voice_player_popup;
};

// --- Playback ---
/// Starts playing `clip` as `track` for the request `generation`.
void play_voice_message(ChatPreview& view, std::uint64_t generation, voice_messages::VoiceTrack track,
                        platform::voice::VoiceNoteClip clip, ViewContext& cx);
/// The playback ticker's step; false ends the ticker: offline, another
/// playback since `generation`, no player, a message whose chat is no longer
/// open, a draft's voice no longer held, the output failed or the clip ended.
bool poll_voice_playback(ChatPreview& view, std::uint64_t generation, std::size_t chat, ViewContext& cx);
void stop_voice_playback(ChatPreview& view, ViewContext& cx);
/// A play button: the same voice toggles, another one is requested.
void open_voice_message(ChatPreview& view, voice_messages::VoiceTrack track, ViewContext& cx);
/// The downloaded file of request `generation` (none: it failed).
void apply_voice_audio_result(ChatPreview& view, std::uint64_t generation, voice_messages::VoiceTrack track,
                              std::optional<std::vector<std::uint8_t>> bytes, ViewContext& cx);
/// The bar's play/pause: restarts a finished message.
void toggle_voice_playing(ChatPreview& view, ViewContext& cx);
/// Seeks the current playback (not while loading).
void seek_voice_player(ChatPreview& view, float fraction, ViewContext& cx);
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
/// The track a loaded message's voice attachment plays as (none for other attachments).
[[nodiscard]] std::optional<voice_messages::VoiceTrack> voice_track_of(std::size_t chat, std::uint64_t message_id,
                                                                       std::int64_t created_at_ms,
                                                                       const std::string& author, bool own,
                                                                       const AttachmentItem& item);

// --- Recording ---
/// Makes sure the selected direct conversation's voice-message policy is
/// known or on its way (one request per conversation at a time).
void refresh_voice_message_policy(ChatPreview& view, ViewContext& cx);
/// The policy request's answer: applied only while no newer request or
/// synchronised policy (`voice_policy_revision`) replaced it.
void on_voice_message_policy_loaded(
    ChatPreview& view, std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
    std::uint64_t revision, ViewContext& cx);
/// Whether a voice message may be recorded in chat `chat` now.
[[nodiscard]] bool may_send_voice(const ChatPreview& view, std::size_t chat);
void start_voice_recording(ChatPreview& view, std::size_t chat, float y, bool from_keyboard, ViewContext& cx);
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

// --- Voice views ---
/// The voice player of a bubble (`message` given) or of the draft preview.
[[nodiscard]] quirn::AnyElement render_voice_waveform(ChatPreview& view, std::size_t chat, const AttachmentItem& item,
                                                      const std::optional<voice_messages::VoiceMessageContext>& message,
                                                      std::optional<quirn::AnyElement> extra, ViewContext& cx);
/// The player bar while a message's voice plays.
[[nodiscard]] std::optional<quirn::AnyElement> render_voice_player_bar(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::voice_messages
