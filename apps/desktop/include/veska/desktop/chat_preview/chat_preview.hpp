#pragma once

/// The root view of the main window, `ChatPreview`: what every surface shares
/// (its construction, render, the conversations and communities, the
/// selection, the online part, focus and subscriptions, the window
/// bookkeeping) and one member per surface holding that surface's state. Each
/// surface declares its own state record and operations in its folder's
/// header; the operations take this view as their first parameter.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/desktop/chat_preview/activity_state.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/network_model.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/toast_channel.hpp"
#include "veska/desktop/chat_preview/surface_state.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::screen_capture {
class CaptureSources;
}  // namespace veska::screen_capture

namespace veska::platform {
class SystemAnimations;
class DesktopIntegration;
}  // namespace veska::platform

// The surfaces' state records held here.
namespace veska::desktop::chat_preview {
struct MessageTools;
struct SessionOperations;
struct ComposerRecording;
struct LoweredText;
struct CommunityManagementOperations;
enum class PeopleSearchState : std::uint8_t;
}  // namespace veska::desktop::chat_preview
namespace veska::desktop::chat_preview::account_preview {
struct AccountForm;
struct LocalSessionState;
}  // namespace veska::desktop::chat_preview::account_preview
namespace veska::desktop::chat_preview::account_preview::model {
class Directory;
}  // namespace veska::desktop::chat_preview::account_preview::model
namespace veska::desktop::chat_preview::calls {
struct CallSurfaceState;
struct CallsOperations;
}  // namespace veska::desktop::chat_preview::calls
namespace veska::desktop::chat_preview::direct_chats {
struct ProfileCardHooks;
struct DirectChatsOperations;
}  // namespace veska::desktop::chat_preview::direct_chats
namespace veska::desktop::chat_preview::notification_banner {
struct InAppNotification;
struct Queue;
}  // namespace veska::desktop::chat_preview::notification_banner
namespace veska::desktop::chat_preview::profiles {
struct ProfilesState;
struct ProfilesOperations;
}  // namespace veska::desktop::chat_preview::profiles
namespace veska::desktop::chat_preview::communities {
struct CommunityViewState;
struct CommunitiesOperations;
}  // namespace veska::desktop::chat_preview::communities
namespace veska::desktop::chat_preview::lan {
struct Lobby;
struct LanService;
}  // namespace veska::desktop::chat_preview::lan
namespace veska::desktop::chat_preview::message_list {
struct MessageListState;
struct MessageListOperations;
}  // namespace veska::desktop::chat_preview::message_list
namespace veska::desktop::chat_preview::media {
struct MediaOperations;
}  // namespace veska::desktop::chat_preview::message_list
namespace veska::desktop::chat_preview::emoji {
struct EmojiOperations;
}  // namespace veska::desktop::chat_preview::emoji
namespace veska::desktop::chat_preview::gifs {
struct GifsOperations;
}  // namespace veska::desktop::chat_preview::gifs
namespace veska::desktop::chat_preview::pins {
struct PinsOperations;
}  // namespace veska::desktop::chat_preview::pins
namespace veska::desktop::chat_preview::message_tools::delivery_modes {
struct DraftSyncState;
}  // namespace veska::desktop::chat_preview::message_tools::delivery_modes
namespace veska::desktop::chat_preview::message_tools::server {
}  // namespace veska::desktop::chat_preview::message_tools::server
namespace veska::desktop::chat_preview::reading {
struct ReadingOperations;
struct AttentionState;
}  // namespace veska::desktop::chat_preview::reading
namespace veska::desktop::chat_preview::settings {
struct SettingsSurface;
struct SettingsOperations;
}  // namespace veska::desktop::chat_preview::settings
namespace veska::desktop::chat_preview::voice_messages {
struct VoiceMessagesState;
struct VoiceMessagesOperations;
}  // namespace veska::desktop::chat_preview::voice_messages

namespace veska::desktop::chat_preview {

/// What `ChatPreview::new_view` is given.
struct NewViewArgs {
  bool custom_titlebar = false;
  /// Builds the online client; clear: the local example.
  bool online = false;
  StartupRecord startup_record;
  GraphicsAdapterState graphics_adapter_state;
  std::optional<PreviewAccount> preview_account;
  /// The program's arguments (the online client reads `--server` from them).
  std::vector<std::string> arguments;
  /// How the online part is built.
  OnlineSetup online_setup;
  /// The wall clock of the time labels (the system's when null).
  std::shared_ptr<const LocalClock> local_clock;
  /// The system's animations setting (the desktop's when null).
  std::shared_ptr<const platform::SystemAnimations> system_animations;
  /// A local session keeps the accounts of the form that opened it; without
  /// them the local example makes its own, with the example account signed in.
  std::optional<quirn::Entity<account_preview::model::Directory>> local_directory;
  std::optional<std::size_t> local_account;
  std::function<void(quirn::App&, quirn::Entity<ChatPreview>)> install_root_view;
};

// --- The chat upkeep's records ---

/// One chat the batch refresh keeps current, in priority order.
struct PrefetchTarget {
  ChatServerContext context;
  std::size_t chat = 0;
  /// A direct conversation's entry revision; none for a room.
  std::optional<std::uint64_t> revision;
};

/// Whether a draft synchronisation goes out now or when it is due.
enum class DraftSync : std::uint8_t { WhenDue, Now };
/// Whether a draft upload waits for the typing pause or goes out at once.
enum class DraftUpload : std::uint8_t { AfterPause, Now };

/// Every refresh the upkeep starts, as its trace names them.
enum class UpkeepStep : std::uint8_t {
  FetchDmChanges,
  RefreshReactionInbox,
  MarkReactionInboxPending,
  RefreshSelectedReadingState,
  RefreshScheduledCount,
  MarkScheduledCountStale,
  SyncDraftsNow,
  SyncDraftsWhenDue,
  LoadMissingAvatars,
  MarkAvatarsPending,
  RefreshPeerActivities,
  SendReadingState,
  RefreshVoiceMessagePolicy,
  StartBatchRefresh,
  RefreshDesktopActivity,
  RefreshCommunitiesWhenDue,
  ResumeDirectWork,
};

/// The activity refresh marks the upkeep reads and clears (their owners
/// set them).
struct UpkeepAreaMarks {
  bool peer_activity_refresh = false;
  std::optional<quirn::Instant> peer_activity_due;
};

/// The root view of the main window.
struct ChatPreview {
  static constexpr std::string_view k_type_name = "veska_desktop::chat_preview::ChatPreview";

  /// Makes the surfaces' records empty (see surface_states.cpp, where the
  /// records are complete, as they are for the moves and the release).
  ChatPreview();
  ~ChatPreview();
  ChatPreview(ChatPreview&&) noexcept;
  ChatPreview& operator=(ChatPreview&&) noexcept;

  /// The online root view: the runtime and the HTTP client are built here; a
  /// failure to build either stops the program.
  [[nodiscard]] static ChatPreview create_online(OnlineSetup setup);

  /// Builds the root view of the main window (`online` set: the online
  /// client, any given account dropped) or of the local example: the search
  /// field, the message tools, the chats with their composers, the example
  /// data when the account asks for it. Never fails; a runtime or HTTP client
  /// that cannot be built stops the program.
  [[nodiscard]] static ChatPreview new_view(NewViewArgs args, ViewContext& cx);
  /// Fills the surfaces' operation records (`records/`), through which a
  /// lower surface calls a higher one; `new_view` does, and so must a test
  /// that makes a bare view and exercises those calls.
  static void install_operations(ChatPreview& view);

  /// The root element of the main window: the sign-in screen (online without
  /// a session or chats) or the chat screen.
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, ViewContext& app_cx);

  /// Whether anything of the interface may animate: the app's
  /// `AnimationSuppression` is clear, the synced `ui_animations` preference
  /// is on or not loaded, and the system's setting reads on (a failed read
  /// counts as off). The one test every screen's animations ask.
  [[nodiscard]] bool animations_allowed(const quirn::App& app) const;

  /// Asks the render to focus `input`.
  void request_focus(const quirn::Entity<ui::TextInput>& input) { pending_focus = input; }

  // --- The online part, the message tools and the call view ---

  std::optional<OnlineState> online;
  SurfaceSlot<MessageTools> message_tools;
  /// The call surface's state: present while signed in or in the local
  /// example; absent, every call operation does nothing.
  SurfaceSlot<calls::CallSurfaceState> call_surface_state;
  /// The input the next render focuses (and clears this field).
  quirn::Entity<ui::TextInput> pending_focus;
  /// The open account form: while it is set, the form is the window's whole content.
  quirn::Entity<account_preview::AccountForm> account_form;

  // --- What the window opener hands over ---

  /// The view draws its own title bar instead of the system one.
  bool custom_titlebar = false;
  StartupRecord startup_record;
  GraphicsAdapterState graphics_adapter_state;

  // --- Conversations and communities ---

  std::vector<ChatEntry> chats;
  std::vector<CommunityEntry> communities;
  /// One per community, for the room lists.
  std::vector<quirn::ScrollHandle> community_scrolls;
  std::optional<std::size_t> selected_chat;
  std::optional<std::size_t> selected_community;
  /// Moves on with every selection; results started for an older selection are dropped.
  std::uint64_t selection_generation = 0;
  /// Chat index → its reading state.
  std::map<std::size_t, ReadingEntry> reading;
  std::vector<std::string> pinned_items;
  std::vector<std::string> rail_items;
  /// Draft key → the account's unsent draft (text, saving time in ms since
  /// the epoch, pending clear); the one source of restores, previews and uploads.
  SavedDrafts drafts;
  /// Keys whose draft was started while their chat was the open chat.
  std::set<std::string> stored_drafts;
  /// The id of the next message made locally: ids are unique across all chats.
  std::uint64_t next_local_message_id = 1;

  // --- Inputs, focus and subscriptions ---

  std::optional<quirn::Entity<ui::TextInput>> chat_search_input;
  std::optional<quirn::FocusHandle> focus_handle;
  std::vector<quirn::Subscription> subscriptions;
  quirn::ScrollHandle chat_list_scroll;
  /// The chat list is one tab stop, as a list box is: the entry that holds
  /// it (moved by Up, Down, Home and End; none: the selected entry's, else
  /// the first drawn) and its focus.
  std::optional<ListedItem> chat_list_cursor;
  std::optional<quirn::FocusHandle> chat_list_focus;
  quirn::ScrollHandle palette_scroll;

  // --- The local example's account ---

  std::optional<PreviewAccount> preview_account;
  /// The own profile, its editor and the avatar pictures.
  SurfaceState<profiles::ProfilesState> profiles;

  // --- Render bookkeeping ---

  /// The message column's width, written by the conversation pane.
  float message_column_width = 800;
  /// The width left for the conversation pane, written by every render.
  float conversation_width = 800;
  /// The rows the user sees in this render of the conversation, while the
  /// reading logic asks for them (see seen_rows.hpp); null otherwise.
  std::shared_ptr<std::set<std::uint64_t>> history_seen_rows;
  /// The chat-list width the user dragged to (kept in memory only).
  std::optional<float> user_list_width;
  bool sidebar_resizing = false;
  std::optional<quirn::WindowId> main_window;
  std::string window_title_cache;
  /// 1 while every file dragged over the chat pane is a picture, 0 while
  /// one is not, 2 with no file drag.
  std::uint8_t file_drag_pictures = 2;
  bool main_window_visible = true;
  /// The main window's native handle (the X11 window id on Linux), captured
  /// by its visibility hook: whether a main window exists to act on.
  std::optional<std::uint64_t> main_window_handle;
  bool search_palette_open = false;
  bool community_management_open = false;
  /// Off stops every interface animation whatever the performance page
  /// says (tests and the start-up measurement settle frames this way).
  /// Read through `animations_allowed`.
  bool animations_enabled = true;
  /// The system's animations setting, read afresh on every use (none: no
  /// system setting to follow).
  std::shared_ptr<const platform::SystemAnimations> system_animations;
  /// The wall clock and zone of the time labels.
  std::shared_ptr<const LocalClock> local_clock;

  // --- Network status ---

  network_status::ConnectionSamples connection_samples;
  /// The monitor, started by the first online render and kept for the
  /// view's life (dropping the view cancels it).
  std::optional<quirn::Task<void>> network_monitor;
  /// The next render moves the keyboard focus back to `focus_handle`.
  bool refocus_view = false;

  // --- The LAN lobby ---

  /// Shown in place of the whole chat interface while present.
  std::optional<quirn::Entity<lan::Lobby>> lan_lobby;
  /// How the lobby reaches the LAN transport; none: the system's interfaces
  /// and sound devices (tests give their own).
  std::shared_ptr<const lan::LanService> lan_service;

  // --- Notification banners ---

  /// Created by the first banner.
  std::optional<quirn::Entity<notification_banner::Queue>> banner_queue;
  /// Plays the banner chime (kind, volume 0..1); the sound device's seam.
  std::function<void(std::uint8_t, float)> play_chime;
  /// The main window is active and shown: events only chime.
  bool banners_suppressed = false;
  /// A room banner's room whose community's details load, started by
  /// selecting the community, opens it under selection `selection`.
  struct AwaitedBannerRoom {
    std::size_t community = 0;
    protocol::Uuid room{};
    std::uint64_t selection = 0;
  };
  std::optional<AwaitedBannerRoom> awaited_banner_room;

  // --- The root shell: dialogs, overlays, key handlers ---

  /// The voice-invite picker.
  std::optional<VoiceInvitePicker> popover;
  /// The main window's identity, written by the first render.
  std::optional<WindowIdentity> main_window_identity;
  /// The layers' renderers, bottom to top (index = layer − 1); the network
  /// panel and its hover card are the view's own, the crop editor's slot
  /// yields the editor that layer 19 frames.
  std::array<OverlaySlot, k_overlay_layer_count> overlay_slots;
  RootHooks hooks;
  RootSlots slots;
  LibraryHooks library;
  /// The library scope last counted (none while no library shows).
  std::optional<LibraryCountKey> library_count_key;
  CallChecks call_checks;
  ProfileStack profile_stack;
  /// The user-activity mark: on while the own presence is published.
  bool presence_tracking = false;
  bool presence_active = false;
  std::optional<quirn::Instant> last_user_input;
  /// The once-a-second presence tick and the session epoch it serves; it
  /// ends at the first tick that finds another session or none.
  std::optional<quirn::Task<void>> presence_ticker;
  std::uint64_t presence_ticker_epoch = 0;
  /// The in-chat search of the selected chat is open.
  bool chat_search_active = false;
  /// The community room list's drag and the chat list's, from their press.
  std::optional<ListDrag> room_drag;
  /// The diagnostics mode's history probe drives the view: the chat
  /// popups and the item menu's conversation actions stay shut meanwhile.
  bool history_probe_running = false;
  /// The history-load mode's fixture (absent in every other start).
  diagnostics::MainWindowDiagnostics diagnostics;
  std::optional<ItemDrag> item_drag;
  /// The voice-message button while it is held (or locked).
  std::optional<VoicePress> voice_press;

  // --- The surfaces' records (each declared in its surface's header) ---
  SurfaceState<voice_messages::VoiceMessagesState> voice_messages;
  SurfaceState<communities::CommunityViewState> community_view;
  SurfaceState<message_tools::delivery_modes::DraftSyncState> draft_sync;
  SurfaceState<message_list::MessageListState> message_list;
  SurfaceState<reading::AttentionState> attention;
  SurfaceState<account_preview::LocalSessionState> local_session;
  /// The settings window's record and the page states kept beside it.
  SurfaceState<settings::SettingsSurface> settings;

  // --- Activity, pins and the quick panel ---

  /// The desktop-activity state: the user's and the people's activities
  /// per server scope with their icons, the refresh's bookkeeping and what
  /// the presence reads of them; reset when the session ends.
  activity::ActivityState activity;
  std::optional<ItemMenu> item_menu;
  /// The quick panel's item list tracks this scroll (its rows are its children).
  quirn::ScrollHandle quick_panel_scroll;
  /// The trimmed search text the chat list was last drawn for.
  std::string chat_list_query;
  /// The emoji tones the picker shows (the account's, once signed in).
  EmojiTones emoji_tones;

  // --- The chat upkeep ---

  UpkeepAreaMarks upkeep_marks;
  /// Sees every refresh the upkeep starts, before it starts (a test's seam;
  /// empty in the program).
  std::function<void(UpkeepStep)> upkeep_trace;

  // --- Direct chats ---

  /// The conversation index, the list's paging and the account's own names.
  direct_chats::DirectChatsState direct_chats;
  /// The card steps of the screens that show profile cards.
  SurfaceState<direct_chats::ProfileCardHooks> profile_card_hooks;

  // --- The surfaces' operation records (each declared in `records/`) ---
  // What a lower layer calls of a higher one goes through these, filled by
  // `install_operations`.
  SurfaceState<profiles::ProfilesOperations> profiles_operations;
  SurfaceState<reading::ReadingOperations> reading_operations;
  SurfaceState<settings::SettingsOperations> settings_operations;
  SurfaceState<direct_chats::DirectChatsOperations> direct_chats_operations;
  SurfaceState<communities::CommunitiesOperations> communities_operations;
  SurfaceState<CommunityManagementOperations> community_management_operations;
  SurfaceState<media::MediaOperations> media_operations;
  SurfaceState<message_list::MessageListOperations> message_list_operations;
  SurfaceState<calls::CallsOperations> calls_operations;
  SurfaceState<voice_messages::VoiceMessagesOperations> voice_messages_operations;
  SurfaceState<emoji::EmojiOperations> emoji_operations;
  SurfaceState<gifs::GifsOperations> gifs_operations;
  SurfaceState<pins::PinsOperations> pins_operations;
  /// What the session's start and end ask of the surfaces (the composition fills it).
  SurfaceState<SessionOperations> session_operations;
  // --- People search and the copied indicator ---

  /// Moves on with every restart of the people search; a pending start of
  /// an older value starts nothing.
  std::uint64_t people_search_generation = 0;
  /// The people search's pending start (a new search drops it, cancelling it).
  quirn::Task<void> people_search_task;
  PeopleSearchAnswers people_search_answers;
  /// The chat search's lower-cased names by chat index: the title, then a
  /// direct chat's user name. A name is lowered when the walk first meets it
  /// and again only when it changed, so a keystroke over a long list
  /// compares names instead of case-mapping each of them.
  mutable std::vector<std::array<LoweredText, 2>> chat_search_names;

  // --- The history rows' media and animated emoji ---
  /// (chat index, attachment id) → 0 while a picture fetch runs, 1 after it
  /// failed; a finished fetch leaves.
  std::map<std::pair<std::size_t, protocol::Uuid>, std::uint8_t> media_fetches;
  /// History rows built since the view was made.
  std::uint64_t history_row_builds = 0;
  /// One server session's animated emoji: the server's origin and its
  /// manifest's entries by emoji key.
  struct AnimatedEmojiIndex {
    client_core::session::AccountKey account;
    std::string origin;
    std::map<std::string, client_core::AnimatedEmojiItem> items;
  };
  std::vector<AnimatedEmojiIndex> animated_emoji_indexes;
  /// The decoded animations by (server origin, emoji key); the least form of
  /// the animated-emoji cache, filled by the loads.
  std::map<std::pair<std::string, std::string>, quirn::ImageSource> animated_emoji_cache;
  /// The animations asked for once, by (server origin, emoji key).
  std::set<std::pair<std::string, std::string>> animated_emoji_requested;
  /// First frames of videos by (chat index, attachment id), and the frame
  /// requests still running (at most `k_video_frame_requests`).
  std::map<std::pair<std::size_t, protocol::Uuid>, quirn::ImageSource> video_frames;

  /// The main window holds the focus; when it lost it while visible.
  bool main_window_focused = false;

  // --- The composer menu, the chat popup host and the side panel ---
  /// The composer's right-click editing menu while it is open.
  struct ComposerMenu {
    /// The menu's own keyboard focus.
    quirn::FocusHandle focus;
    /// The input the menu edits: the chat's composer when it opened, or the
    /// attachment dialog's caption.
    quirn::Entity<ui::TextInput> input;
    std::size_t chat = 0;
    /// The pointer at the right click, window coordinates.
    quirn::Point anchor{};
    bool formatting = false;
    bool submenu_open = false;
    bool paste_allowed = false;
  };
  /// The people of one reaction that the reaction details popup lists:
  /// the emoji (none: not available), the names (none while loading) and
  /// whether the list was cut at 100.
  struct ReactionPeopleList {
    std::optional<std::string> emoji;
    std::optional<std::vector<std::string>> names;
    bool cut = false;
  };
  /// `open_composer_context_menu`'s flag bit: the composer offers formatting.
  static constexpr std::uint8_t k_menu_offers_formatting = 1;
  std::optional<ComposerMenu> composer_menu;
  std::optional<ReactionPeopleList> reaction_people;
  /// The chat popup's and the side panel's keyboard focus.
  std::optional<quirn::FocusHandle> popup_focus;
  std::optional<quirn::FocusHandle> side_panel_focus;
  /// The popup takes the focus when it is next drawn.
  bool popup_focus_pending = false;
  /// The side panel appears without its animation (the media library's search box sets it).
  bool side_panel_still = false;
  /// The handle the next render focuses (and clears this field).
  std::optional<quirn::FocusHandle> pending_focus_handle;
  /// The voice recording while one lasts (none: no recording).
  SurfaceSlot<ComposerRecording> composer_recording;
  /// The connected server takes short invitation links.
  bool short_invitations = false;
  /// The people search's state for the current `chat-search` text.
  /// Starts at its first state, the hint.
  PeopleSearchState people_search_state{};
  /// The public server search of the current text failed.
  bool public_communities_failed = false;
  // --- Drafts and the account's shared preferences ---
  /// When each key was last saved here (the dispatcher's clock): a key saved
  /// less than 3 s ago is being edited, and a merge leaves it alone.
  std::map<std::string, quirn::Instant> draft_edit_instants;
  /// The account's shared preferences the preferences writer watches; none
  /// until the account's files are loaded, and then drafts stay in memory.
  std::optional<runtime::Watch<Preferences>::Sender> shared_preferences;
  // --- What the account's files give, the desktop notifications and the window's attention ---
  /// The session's desktop-notification channel and its live flag (cleared
  /// when the user's session ends, so the task drops what waits and takes
  /// the account's entries away); present while an account session runs.
  std::optional<reading::ToastChannel::Sender> toast_sender;
  std::shared_ptr<std::atomic<bool>> toasts_live;
  /// The session's toast group, the tag its last listed toast took, and
  /// the latest listed toasts' records by tag, so that a click on one in
  /// the desktop's list opens what its banner opens.
  std::string toast_group;
  std::uint64_t toast_tag = 0;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const notification_banner::InAppNotification>>> listed_toasts;
  /// The desktop's notification list and do-not-disturb switch (none: no
  /// desktop to tell; banners still show).
  std::shared_ptr<platform::DesktopIntegration> desktop_integration;
  /// The performance group's switches and the voice playback rate, as the
  /// account's files gave them.
  std::array<bool, 6> performance_toggles{true, false, false, false, true, true};
  std::uint16_t voice_playback_rate_percent = 100;
  /// The chosen microphone and speakers by name (none: the system's default).
  std::optional<std::string> selected_input_device;
  std::optional<std::string> selected_output_device;
  /// Lists the system's devices of a kind (0 microphones, 1 speakers), each
  /// list led by its default entry; called off the interface thread. None:
  /// no devices are listed.
  std::function<std::vector<std::string>(std::uint8_t)> media_device_source;
  /// The windows and screens the share dialog offers, and their pictures;
  /// called off the interface thread. None: the listing fails.
  std::shared_ptr<const screen_capture::CaptureSources> capture_service;
  /// The screen-share choices of the audio and video page and the call
  /// screens; none until one of them keeps a block of its own.
  std::optional<ShareOptions> share_settings;
  /// Account id → its playback level, as the account's files gave them.
  std::map<protocol::Uuid, std::uint8_t> peer_levels;
  /// The emoji choices the account's files gave.
  std::vector<std::string> recent_emoji;
  bool emoji_panel_docked = false;
  bool window_attended = false;
  /// Direct chat index → the read position its history page left to send
  /// once the user looks at the window.
  std::map<std::size_t, protocol::Position> pending_read_positions;
};

}  // namespace veska::desktop::chat_preview
