#pragma once

/// The call surface's state, kept by the root view while the user is signed
/// in or the local example runs (absent otherwise, and then every call
/// operation does nothing): the call shown with its phase and own switches,
/// the open call menu, the hidden, HUD and full-screen modes, the controls'
/// fade, the secondary windows, the participant menu and the share picker's
/// thumbnails, and the timers of the controls and the phase. The surface is
/// drawn from it afresh on every render. Interface thread only.

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/calls/online_calls.hpp"
#include "veska/client_core/calls/screen_share.hpp"
#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/surface_state.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/desktop/chat_preview/window_identity.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class ImageSource;
}  // namespace veska::quirn
namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview::calls {

/// The call's popout window and the word its opener stored with it.
struct CallPopoutWindow {
  quirn::WindowId window{};
  std::uint64_t word = 0;
  friend bool operator==(const CallPopoutWindow&, const CallPopoutWindow&) = default;
};

/// The `call_menu` byte: no menu, the screen-share dialog with its
/// capture-source picker; 0 to 2 are the call-switch confirmations (to a
/// call in another chat, to another voice channel) and other values the
/// other call menus.
inline constexpr std::uint8_t k_call_menu_none = 254;
inline constexpr std::uint8_t k_call_menu_share_picker = 255;
inline constexpr std::uint8_t k_call_menu_switch_call = 0;
inline constexpr std::uint8_t k_call_menu_switch_room = 2;

/// A share source's rendered thumbnail, or the text shown in its place.
using ShareThumbnail = std::variant<std::shared_ptr<const quirn::ImageSource>, std::string>;
/// A listing of the windows and screens to share, or why it failed.
using CaptureListing = std::variant<std::vector<client_core::calls::CaptureSource>, std::string>;

/// The phases of a call: ringing the peer, ringing here, connecting, in
/// call. The phase timer runs in the even phases; the controls hide only in call.
enum class CallPhase : std::uint8_t { Outgoing = 0, Incoming = 1, Connecting = 2, InCall = 3 };
/// A `CallView::kind` of a voice room; any other kind is a 1:1 call.
inline constexpr std::uint8_t k_call_kind_direct = 0;
inline constexpr std::uint8_t k_call_kind_room = 2;

/// Whom the participant menu is about: an account in a room or call, the
/// other participant of the current call by its conversation index (only
/// without a signed-in account), a received screen share, or someone whose
/// volume the menu does not offer. Ordered by kind, then by the kind's value.
struct MenuTarget {
  enum class Kind : std::uint8_t { Other = 0, Account = 1, CallPeer = 2, ScreenShare = 3, NoVolume = 4 };
  Kind kind = Kind::Other;
  /// Kind `Account` only.
  protocol::Uuid account{};
  /// Kind `CallPeer` only.
  std::uint64_t conversation = 0;

  friend bool operator==(const MenuTarget& a, const MenuTarget& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const MenuTarget& a, const MenuTarget& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    if (a.kind == Kind::Account) return a.account <=> b.account;
    if (a.kind == Kind::CallPeer) return a.conversation <=> b.conversation;
    return std::strong_ordering::equal;
  }
};

/// Where a participant menu was opened: the running call's surface (0), a
/// voice room's people (1, `index` the room's chat), a chat (2, the chat)
/// or a community's member list (3, the community).
struct MenuScope {
  std::uint8_t kind = 0;
  std::size_t index = 0;
  friend bool operator==(const MenuScope&, const MenuScope&) = default;
};

/// The participant menu of the call surface, kept while the surface lives.
struct ParticipantMenu {
  bool open = false;
  /// The scope's kind: 0 for the call's own openers, whose changes hold
  /// only for the call they were made in.
  std::uint8_t origin_kind = 0;
  MenuTarget target;
  /// What an opener hands over with `target` for the next opening: where
  /// and in which window it asks.
  MenuScope opening_scope;
  std::optional<quirn::WindowId> opening_window;
  /// Where the open menu belongs: its scope, its window (it is drawn there
  /// only), the call generation it was opened in and its top-left corner.
  MenuScope scope;
  std::optional<WindowIdentity> window;
  std::uint64_t generation = 0;
  quirn::Point anchor;
  /// The menu's own focus and its rows' (profile, message, mute, full
  /// screen, HUD, server invitation), and the focus given back when it closes.
  std::optional<quirn::FocusHandle> root_focus;
  std::array<std::optional<quirn::FocusHandle>, 6> row_focus;
  std::optional<quirn::GlobalElementId> restore_focus;
  /// The first row takes the keyboard on the next frame.
  bool focus_pending = false;
  /// The volume slider's change subscription.
  std::optional<quirn::Subscription> volume_watch;
  /// Raised by each "Профиль": only the newest request opens its card.
  std::uint64_t profile_request = 0;
  /// The target's volume (participant or screen-share kind); none for a target without a level.
  std::optional<quirn::Entity<ui::SettingsSlider>> volume;
  /// The level each target had when its volume was set to 0: what unmuting gives back.
  std::map<MenuTarget, std::uint8_t> remembered;
};

/// The own microphone and sound switches kept aside while a voice message
/// is recorded during the call.
struct SavedDevices {
  bool microphone_muted = false;
  bool deafened = false;
  friend bool operator==(const SavedDevices&, const SavedDevices&) = default;
};

/// The call shown: created when a call starts or rings, dropped by the hang-up.
struct CallView {
  /// The call's conversation in the chat list.
  std::uint64_t chat_index = 0;
  /// `k_call_kind_room` for a voice room; anything else is a 1:1 call.
  std::uint8_t kind = k_call_kind_direct;
  /// The local example's simulated screen share and the choices it was started with.
  std::optional<ShareOptions> simulated_share;
  CallPhase phase = CallPhase::Outgoing;
  bool microphone_muted = false;
  bool deafened = false;
  /// The local example's camera switch.
  bool camera_on = false;
  /// The own screen share of the signed-in session's call while its status
  /// says it starts or runs, with the choices it was started with.
  std::optional<ShareOptions> own_share;
  /// Set (to the switches of that moment) while a voice-message recording
  /// holds the call's sound off; the switches then do nothing.
  std::optional<SavedDevices> saved_devices;
  /// The peer's playback level in percent, 0..200.
  std::uint8_t peer_level = 100;

  [[nodiscard]] bool is_room() const noexcept { return kind == k_call_kind_room; }
};

/// A screen share shown full screen in one window.
struct FullscreenView {
  /// What had the keyboard in that window when the view opened.
  std::optional<quirn::GlobalElementId> saved_focus;
  WindowIdentity window;
  /// The window was not full screen and entering made it so: leaving switches it back.
  bool switched_here = false;
};

/// Where the keyboard focus was before the incoming-call dialog took it.
enum class SavedFocus : std::uint8_t { Nothing, NoElement, Element };

/// The call that rings here, as the incoming-call dialog shows it.
struct DirectCallSlot {
  explicit DirectCallSlot(DialogFocus dialog_focus) : focus(std::move(dialog_focus)) {}

  protocol::Uuid call_id{};
  /// The caller, with the user name and the display name the call came with.
  protocol::Uuid peer{};
  std::string peer_name;
  std::optional<std::string> peer_display_name;
  /// The card's focus; Tab wraps forward to "Отклонить", backward to "Принять".
  DialogFocus focus;
  std::optional<std::string> answer_error;
  /// What had the focus, in which window, before the dialog took it there.
  SavedFocus saved = SavedFocus::Nothing;
  std::optional<quirn::WindowId> saved_window;
  std::optional<quirn::GlobalElementId> saved_element;
  /// The window the dialog was meant for when the call began to ring.
  std::optional<quirn::WindowId> dialog_window;
  /// An answer was posted and no snapshot has told its outcome yet.
  bool busy = false;
};

/// The signed-in session's direct calls as the surface drives them: the
/// command channel to the direct-call worker, the call's shared block, the
/// current call and peer, and the peer's screen view flags.
struct DirectCallController {
  std::optional<client_core::calls::CallCommandChannel::Sender> commands;
  std::shared_ptr<client_core::calls::CallShared> shared;
  protocol::Uuid call_id{};
  protocol::Uuid peer{};
  /// The peer whose call permission the worker checked last, and its answer.
  protocol::Uuid checked_peer{};
  client_core::calls::PeerPermission peer_permission = client_core::calls::PeerPermission::Unknown;
  /// While set, the session places a call only to the peer checked last,
  /// and only when that peer takes calls. Nothing sets it yet: which
  /// service answer turns it on is still open.
  bool call_permission_check = false;
  /// The call that rings here, while it rings.
  std::optional<DirectCallSlot> slot;
  /// The peer's screen as the surface shows it.
  RemoteScreenView screen;
  /// The interface loop of the screen pump (dropping it cancels the loop,
  /// and with its receiver gone the pump ends).
  std::optional<quirn::Task<void>> screen_watch;
  /// The status loop while the call runs with its media connected.
  std::optional<quirn::Task<void>> status_watch;
  /// The loop that applies the worker's snapshots (dropping it cancels the loop).
  std::optional<quirn::Task<void>> snapshot_watch;
  /// The worker's other inputs, kept for the session: the peer whose call
  /// permission is wanted and the call marker of chat synchronisation.
  std::optional<client_core::calls::PeerCheckWatch::Sender> peer_checks;
  std::optional<client_core::calls::CallMarkerWatch::Sender> call_marker;
};

/// The joined voice room as the surface drives it.
struct JoinedRoom {
  std::shared_ptr<client_core::group_call::RoomShared> shared;
  /// The room's shared screen as the surface shows it.
  RemoteScreenView screen;
  /// Made afresh for every join; the room's loops carry it, and a value of
  /// an earlier join (another id) is dropped.
  protocol::Uuid client_id{};
  protocol::Uuid room_id{};
  /// The chat-list entry that was joined.
  std::uint64_t chat = 0;
  /// The community's server session; its account is the own one.
  std::shared_ptr<const client_core::session::Session> session;
  /// The newest state applied: the call's membership, the connection, the
  /// members (at most `k_most_room_members`) and the quality codes.
  client_core::group_call::RoomStatusValue state;
  /// Set the first time the room's media connected; never cleared.
  bool connected_once = false;
  /// The per-peer playback levels the account's preferences held at the join.
  std::map<protocol::Uuid, std::uint8_t> peer_levels;
  /// The room's published state (shared with its session).
  std::shared_ptr<client_core::group_call::RoomStatus> status;
  /// The loop applying the published states; dropping it cancels it.
  std::optional<quirn::Task<void>> state_loop;
  /// The loop applying the screen pump's values; dropping it cancels it
  /// (and the pump ends with its only reader).
  std::optional<quirn::Task<void>> screen_loop;
};

/// A room whose call the user just left, and when.
struct RecentCall {
  protocol::Uuid call{};
  quirn::Instant at{};
};

struct CallSurfaceState {
  // --- The call model ---
  std::optional<CallView> call_view;
  /// Raised each time a new call is recorded; timers and menus compare it
  /// to notice a newer call.
  std::uint64_t call_view_generation = 0;
  /// When the voice-room call was recorded; none for 1:1 calls.
  std::optional<quirn::Instant> call_started_at;
  /// The level a call newly set up for a chat starts with (100 when absent).
  std::map<std::uint64_t, std::uint8_t> chat_volumes;
  /// A voice message is being recorded: a call recorded now starts silent.
  bool voice_recording = false;

  // --- The menu slot and the modes ---
  std::uint8_t call_menu = k_call_menu_none;
  /// The switch confirmation's target chat.
  std::uint64_t call_menu_payload = 0;
  /// The focus to give back when the call menu closes.
  std::optional<quirn::FocusHandle> menu_saved_focus;
  /// The main window shows the chat, not the surface; the call goes on in the dock.
  bool call_hidden = false;
  bool hud_hidden = false;
  /// Call full-screen mode: none, or whether entering it switched the window to full screen.
  std::optional<bool> call_fullscreen;
  /// The screen share shown alone in a window; none while no window does.
  std::optional<FullscreenView> screen_fullscreen;
  /// Playback level of received screen shares, 0..200.
  std::uint8_t screen_volume = 100;
  /// The keyboard focus of the stage's screen-volume and full-screen buttons.
  std::optional<quirn::FocusHandle> screen_volume_focus;
  std::optional<quirn::FocusHandle> screen_fullscreen_focus;
  /// The keyboard focus of the call bar's controls whose label, and with it
  /// their id, changes with their state: the microphone, the sound, the
  /// camera and the share. A press of Enter keeps the focus on the control.
  std::array<std::optional<quirn::FocusHandle>, 4> bar_focus;
  /// The bottom chrome holding the call bar (no tab stop of its own): while
  /// the keyboard moves through the bar, the controls do not fade.
  std::optional<quirn::FocusHandle> controls_focus;

  // --- The controls' fade and the timers ---
  /// The controls were shown recently; cleared by the hide timer.
  bool controls_visible = true;
  /// +1 on every show or hide of the controls; 0 right after the pop-out
  /// window opens or closes (the chromes then switch without a fade).
  std::uint64_t controls_visibility_counter = 0;
  std::optional<quirn::Task<void>> controls_hide_timer;
  std::optional<quirn::Task<void>> call_phase_timer;

  // --- The secondary windows ---
  std::optional<CallPopoutWindow> popout_window;
  std::optional<quirn::WindowId> voice_overlay_window;
  bool voice_overlay_opening = false;
  /// The call is back in the main window (its pop-out closed).
  bool docked = true;

  // --- The surface's own marks the root's handlers read ---
  /// A participant tile is selected.
  bool tile_selected = false;
  /// The surface has a pop-up of its own open.
  bool popup_open = false;
  /// The chrome shows for a moment after the pointer came over the surface.
  bool transient_chrome = false;
  /// Bumped whenever the transient chrome is cut short, so a late timer knows it is stale.
  std::uint64_t chrome_generation = 0;
  std::optional<quirn::Task<void>> chrome_timer;

  // --- The sessions (signed in only) ---
  std::optional<DirectCallController> direct_call;
  std::optional<JoinedRoom> joined_room;
  /// Room id → the call just left there; the rail shows it ended for 12 s.
  std::map<protocol::Uuid, RecentCall> recent_calls;
  /// Starts the voice rooms' media: the online part's engine, handed over
  /// at each session's start (a test may set its own); none: the online
  /// part's.
  std::shared_ptr<client_core::calls::VoiceRoomEngine> room_engine;
  /// The status line the surface shows after a failed command.
  std::optional<std::string> status_text;
  /// Why the last voice room ended without the user leaving it, and its
  /// chat: its idle view says so until the next join.
  struct RoomEnd {
    std::uint64_t chat = 0;
    std::string text;
  };
  std::optional<RoomEnd> room_end;

  // --- The share picker and the participant menu ---
  /// Renewed whenever the share-source picker opens; a thumbnail job of an
  /// earlier picker carries an older one.
  std::uint64_t picker_generation = 0;
  std::map<std::uint64_t, ShareThumbnail> thumbnails;
  /// The dialog's scrolling list of cards, which draws only the rows near
  /// its viewport, and the sources whose cards its last frame drew (indices
  /// [first, end)): a picture arriving for any other source draws nothing.
  quirn::ScrollHandle share_scroll;
  std::pair<std::size_t, std::size_t> drawn_cards{0, 0};
  /// The share dialog's own copy of the choices while it is open.
  ShareOptions share_draft;
  /// The dialog's tab: 0 windows, 1 screens, 2 devices; and the kind of
  /// source listed (0 windows, 1 screens), which the devices tab keeps.
  std::uint8_t share_tab = 0;
  std::uint8_t listed_kind = 0;
  /// The sources offered: none while they are being listed, else the list
  /// or why it could not be made.
  std::optional<CaptureListing> capture_sources;
  /// The listing of the open dialog and the loading of its sources'
  /// pictures; dropping either cancels it.
  std::optional<quirn::Task<void>> capture_list_task;
  std::optional<quirn::Task<void>> thumbnail_task;
  /// The one picture of a card chosen before the batch reached it.
  std::optional<quirn::Task<void>> chosen_thumbnail_task;
  std::optional<std::size_t> selected_source;
  /// The red line under the sources.
  std::optional<std::string> picker_status;
  /// The open dialog's keyboard focus.
  std::optional<quirn::FocusHandle> dialog_focus;
  ParticipantMenu participant_menu;
  /// A received screen share is playing (in the voice room, else in the direct call).
  bool receiving_screen_share = false;

  /// A call is shown (the call model's presence is not "none").
  [[nodiscard]] bool call_shown() const noexcept { return call_view.has_value(); }
  /// The call menu (the participant menu among them) is open.
  [[nodiscard]] bool menu_open() const noexcept {
    return call_menu != k_call_menu_none || participant_menu.open;
  }
  /// The chat whose call the main window shows: none while no call is
  /// shown or while it is hidden.
  [[nodiscard]] std::optional<std::size_t> shown_chat() const noexcept {
    if (!call_view || call_hidden) return std::nullopt;
    return static_cast<std::size_t>(call_view->chat_index);
  }
  [[nodiscard]] static std::optional<std::size_t> shown_chat_of(const SurfaceSlot<CallSurfaceState>& state) noexcept {
    return state ? state->shown_chat() : std::nullopt;
  }

  /// Records a new call when none is shown and says so; otherwise shows the
  /// same chat's call again, or keeps `chat` and `kind` as the pending
  /// switch for another chat's.
  bool begin_call(std::uint64_t chat, std::uint8_t kind, quirn::Instant now);
  /// Shows no call any more: a new generation (timers and menus of the old
  /// call find it stale), no dialog, the hidden and HUD modes cleared.
  void clear_call_view();
  /// Records a 1:1 call in `phase` (an incoming or an accepted call).
  void show_direct_call(std::uint64_t chat, CallPhase phase);
};

// --- Operations on the root view (each does nothing without the state) ---

/// Whether chat `chat` is a community voice room the user may join: a room
/// of a shown community that is not closing, visible to the user's role,
/// not denied to members, and a voice room.
[[nodiscard]] bool voice_room_callable(const ChatPreview& view, std::size_t chat);
/// A chat row's activation: a callable voice room starts voice, anything else opens.
void open_chat_row(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The call buttons: `kind` 2 joins a voice room, 0 calls a direct chat's
/// peer; another chat's call shown asks "Сменить звонок?" first.
void start_voice_for_chat(ChatPreview& view, std::size_t chat, std::uint8_t kind, ViewContext& cx);
/// Starts the timer that moves an outgoing (6 s) or connecting (0.65 s)
/// call of the local example on to "in call".
void schedule_call_phase_timer(ChatPreview& view, ViewContext& cx);
/// Pointer movement over the scene: shows the controls and restarts their 2.5 s hide delay.
void reveal_call_controls(ChatPreview& view, ViewContext& cx);
/// The microphone and headphones buttons (in call only), with their chimes.
void toggle_call_microphone(ChatPreview& view, ViewContext& cx);
void toggle_call_deafen(ChatPreview& view, ViewContext& cx);
/// The camera button (in call only): flips the camera switch; signed in,
/// the session hears the microphone and headphones switches again.
void toggle_call_camera(ChatPreview& view, ViewContext& cx);
/// The controls' full-screen toggle: in the pop-out window it switches that
/// window's full screen; in the main window it enters or leaves the call's
/// full-screen mode, switching the window only when entering found it not
/// full screen (and back on leaving). Shows the controls, focuses the view.
void toggle_call_fullscreen(ChatPreview& view, bool in_popout, quirn::Window& window, ViewContext& cx);
/// Plays chime `kind` at the notification volume (at most 100) when
/// sounds and the switch of its group are on.
void play_call_chime(ChatPreview& view, std::uint8_t kind, bool group_on);
/// Applies the own switches to the running voice session, then redraws.
void set_voice_mute(ChatPreview& view, bool muted, bool deafened, ViewContext& cx);
/// Plays `kind` at the notification volume (at most 100) when sounds and
/// the switch of its group are on.
void play_call_chime(ChatPreview& view, std::uint8_t kind, bool group_on);

/// Whether the signed-in session's shown call is in its connected phase: a
/// joined voice room's, or a direct call's that the block holds.
[[nodiscard]] bool in_connected_call(const ChatPreview& view);
/// Offers the chat synchronisation's calls digest to the direct calls
/// (nothing until a direct call's block keeps a marker).
void publish_calls_digest(ChatPreview& view, std::optional<std::string> digest);

/// Makes `call` with `peer` the shared block's current call (see
/// `CallShared::begin_call`) at the peer's stored playback level, with the
/// received screen's stored level (each at most 200, 100 when none is stored).
void begin_direct_call(const ChatPreview& view, client_core::calls::CallShared& shared, const protocol::Uuid& call,
                       const protocol::Uuid& peer, bool muted);

/// Hands a command to the direct-call worker, keeping the shared block in
/// step; a full or closed channel clears the call and says so.
void send_call_command(ChatPreview& view, const client_core::calls::CallCommand& command, ViewContext& cx);
/// Leaves the joined voice room locally; false offline or without one.
bool leave_voice_room(ChatPreview& view, ViewContext& cx);
/// Recomputes whether the call's pictures are wanted (its chat on screen in
/// an active, shown main window) and wakes each session's pump once per change.
void sync_call_view_flags(ChatPreview& view, bool window_active, bool window_hidden);
/// "Завершить звонок": ends the shown call and drops the call view.
void hang_up(ChatPreview& view, ViewContext& cx);

/// The text shown when a call command could not be queued.
inline constexpr const char* k_call_command_not_sent = "Команда звонка не отправлена. Повторите.";
/// The incoming-call dialog's line when its answer could not be queued.
inline constexpr const char* k_answer_not_sent = "Команда не отправлена. Повторите.";

}  // namespace veska::desktop::chat_preview::calls
