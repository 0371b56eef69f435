#pragma once

/// The direct call between its background and the interface: the screen
/// pump on the network runtime that carries the call's share status, link
/// grades and pictures to the interface, the interface loop that applies
/// them to the direct call's screen view, and the loop that renders the call
/// views again when the peer's speaking or mute state changes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/calls/online_calls.hpp"
#include "veska/client_core/calls/screen_share.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/signal.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop::chat_preview::calls {

/// One value of the direct screen channel.
struct DirectScreenState {
  /// The call the value belongs to; nil while no session runs.
  protocol::Uuid call_id{};
  client_core::calls::ShareStatus share_status;
  /// The session's eight link grades, each at most 3; all 0 without a session.
  std::array<std::uint8_t, 8> quality{};
  /// The newest own preview and peer picture this value brings, if any.
  std::shared_ptr<const quirn::ImageSource> own_preview;
  std::shared_ptr<const quirn::ImageSource> remote_screen;
  bool own_preview_wanted = false;
  bool remote_share_active = false;
};
using DirectScreenWatch = runtime::Watch<DirectScreenState>;

/// Starts the direct calls of the signed-in session (the call checks'
/// `start_direct_call_service`): the shared block, the synchronisation worker
/// and the screen pump on the network runtime, and the screen loop here.
void start_direct_calls(ChatPreview& view, ViewContext& cx);

/// Whether two values show the same: call, status (with its text), flags and
/// grades; the pictures are not compared.
[[nodiscard]] bool same_screen_state(const DirectScreenState& a, const DirectScreenState& b) noexcept;
/// Each grade above 3 read as 3.
[[nodiscard]] std::array<std::uint8_t, 8> shown_grades(const std::array<std::uint8_t, 8>& grades) noexcept;

/// The pump of the signed-in session's direct calls: every round reads the
/// running session's share status, grades and newest pictures (the peer's
/// only while `wants` asks for them), turns pictures into display images on
/// the blocking pool and publishes a value that shows something new. Between
/// rounds it waits for `changed` of the block while no session runs, and for
/// the session's status signal or 65 ms while one does. Ends when nobody
/// holds the channel's receiver any more. The 65 ms run on `clock`.
[[nodiscard]] runtime::Async<void> run_direct_screen_pump(std::shared_ptr<client_core::calls::CallShared> shared,
                                                          DirectScreenWatch::Sender sender,
                                                          std::shared_ptr<ScreenWants> wants,
                                                          std::shared_ptr<runtime::Clock> clock);

/// The interface end of the pump: every new value goes to
/// `apply_direct_screen_state` for the online session `epoch`; ends with the
/// pump or the view.
[[nodiscard]] quirn::Task<void> watch_direct_screen(DirectScreenWatch::Receiver values,
                                                    quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                    std::uint64_t epoch);

/// Applies one pump value to the direct call's screen view: a value of
/// another call (or of none) resets the view; otherwise the pictures, the
/// share status, the grades and the peer's share flag are stored, the share
/// sound plays on a start or stop, and the window renders again. A value of
/// another online session, or one that comes offline, is dropped.
void apply_direct_screen_state(ChatPreview& view, DirectScreenState state, std::uint64_t epoch, ViewContext& cx);

/// What the running session says of the call: speaking flags, the peer's
/// switches and the grades; none without a session. One short lock.
[[nodiscard]] std::optional<client_core::calls::VoiceCallStatus> direct_call_status(const ChatPreview& view);

/// Who is speaking in the direct call: (own, peer); both false offline,
/// without a direct call or while its session is down. One short lock.
struct CallSpeakingFlags {
  bool own = false;
  bool peer = false;
  friend bool operator==(const CallSpeakingFlags&, const CallSpeakingFlags&) = default;
};
[[nodiscard]] CallSpeakingFlags call_speaking_flags(const ChatPreview& view);

/// The peer's switches in the direct call; none (not known) offline, without
/// a direct call, while its session is down or while the session reports a
/// code above 3. One short lock.
struct PeerAudioState {
  bool microphone_off = false;
  bool sound_off = false;
  friend bool operator==(const PeerAudioState&, const PeerAudioState&) = default;
};
[[nodiscard]] std::optional<PeerAudioState> peer_audio_state(const ChatPreview& view);

/// The call-status bytes the status loop compares: own and peer speaking,
/// the peer's microphone-off flag (2: not known) and sound-off flag.
using CallStatusBytes = std::array<std::uint8_t, 4>;
inline constexpr CallStatusBytes k_unknown_call_status{0, 0, 2, 0};
/// The bytes of the running call as the view reads them now.
[[nodiscard]] CallStatusBytes read_call_status(const ChatPreview& view);
/// Whether `now` shows anything `before` did not: the speaking flags as they
/// are; the mute part only when both are known (or one of them is not).
[[nodiscard]] bool call_status_changed(const CallStatusBytes& before, const CallStatusBytes& now) noexcept;

/// Renders the call views again: the voice overlay's state, then the window.
void refresh_call_status(ChatPreview& view, ViewContext& cx);

/// The loop that renders the call views whenever the running session's
/// status signal brings changed speaking or mute state; the first pass reads
/// before it waits. Ends with the view.
[[nodiscard]] quirn::Task<void> watch_call_status(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                  runtime::Signal status);

/// The loop that hands every new snapshot of the direct-call worker to
/// `apply_call_snapshot` in the main window, for the online session
/// `epoch`; ends with the worker's channel or the view.
[[nodiscard]] quirn::Task<void> watch_online_calls(client_core::calls::CallSnapshotWatch::Receiver snapshots,
                                                   quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                   std::uint64_t epoch);

/// Applies one snapshot (of the online session `epoch`, else dropped): a
/// call that starts to ring gets its slot and one announcement (banner and
/// chime 10); an answer error for it reopens the dialog; otherwise the slot
/// goes, the call surface's record follows the call (cleared once it ends),
/// a taken call selects its chat and begins in the shared block (leaving a
/// joined room, the settings, full screen and the pop-out window), and the
/// status loop runs while the call's media is connected. `window` is the
/// main window, none when it is gone.
void apply_call_snapshot(ChatPreview& view, client_core::calls::CallSnapshot snapshot, std::uint64_t epoch,
                         quirn::Window* window, ViewContext& cx);

/// Frees a replaced slot and gives the focus back where the dialog took it:
/// at once in `window`, after this update in another (a closed one skipped).
void release_slot(DirectCallSlot slot, quirn::Window* window, ViewContext& cx);

/// The window that shows the incoming-call dialog: none offline or while no
/// call rings; a muted caller's only while the caller's chat is open in the
/// main window; else the pop-out window it was meant for, or the main window.
[[nodiscard]] std::optional<quirn::WindowId> incoming_call_window(const ChatPreview& view);

/// The dialog's answers (accept or decline), posted without waiting: nothing
/// while busy; a full or closed channel shows `k_answer_not_sent` and leaves
/// the buttons working.
void post_call_answer(ChatPreview& view, client_core::calls::CallCommand::Kind kind, ViewContext& cx);

/// The dialog's layer (backdrop and card) in the window chosen for it, with
/// the focus taken there; none elsewhere.
[[nodiscard]] std::optional<quirn::AnyElement> render_incoming_call_dialog(ChatPreview& view,
                                                                           quirn::ElementContext& ecx,
                                                                           ViewContext& cx);
/// `content` under the dialog's layer where the dialog shows; else `content`.
[[nodiscard]] quirn::AnyElement render_incoming_call_layer(ChatPreview& view, quirn::AnyElement content,
                                                           quirn::ElementContext& ecx, ViewContext& cx);
/// Gives the root view's hooks the dialog's layer and window.
void install_incoming_call(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
