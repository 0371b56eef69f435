#pragma once

/// The root view's shell state: which window a dialog or the settings belong
/// to, the open dialogs that keep Tab inside themselves, the voice-invite
/// picker, the fixed stack of overlay layers and the hooks through which
/// later features take over the root's keys.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/window_identity.hpp"
#include "veska/client_core/session/session_records.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/surface_state.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview::notification_banner {
struct BannerTarget;
}  // namespace veska::desktop::chat_preview::notification_banner

namespace veska::quirn {
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

struct ChatPreview;
struct CommunityForm;

namespace profiles::crop_editor {
struct Editor;
}  // namespace profiles::crop_editor

/// The voice-invite picker: the focus it gives back, its search field with
/// its subscription, and the per-community invitation states.
/// How far a server row's invitation of the person got: 0 sending, 1 sent,
/// 2 already a member of the community, 3 the inviter may not invite,
/// 4 failed (may be sent again).
struct VoiceInvite {
  protocol::Uuid request_id;
  std::uint8_t state = 0;
  friend bool operator==(const VoiceInvite&, const VoiceInvite&) = default;
};
inline constexpr std::uint8_t k_voice_invite_sending = 0;
inline constexpr std::uint8_t k_voice_invite_sent = 1;
inline constexpr std::uint8_t k_voice_invite_member = 2;
inline constexpr std::uint8_t k_voice_invite_no_access = 3;
inline constexpr std::uint8_t k_voice_invite_failed = 4;
/// What a server row's button shows for its invitation (none: not sent
/// yet).
[[nodiscard]] std::string_view voice_invite_label(const VoiceInvite* invite);

/// A row of the server invitation picker: its invitation's state, and the
/// code the community made for it once known, so that "Повторить" sends the
/// same invitation instead of leaving an unseen one behind.
struct ServerInvite {
  VoiceInvite send;
  std::string code;
};

/// The server invitation picker: the person it invites (fixed while it is
/// open), its own id (an answer for an earlier picker is dropped) and its
/// rows' states by community id.
struct ServerInvitePicker {
  protocol::Uuid id;
  protocol::Uuid person;
  std::map<protocol::Uuid, ServerInvite> send_states;
};

struct VoiceInvitePicker {
  std::optional<quirn::FocusHandle> restore_focus;
  /// The focused element when it opened, given back when no handle was.
  std::optional<quirn::GlobalElementId> restore_element;
  std::optional<quirn::Entity<ui::TextInput>> search;
  std::optional<quirn::Subscription> search_subscription;
  std::vector<std::uint8_t> invitations;
  /// Set while the picker invites one person into one of the user's servers.
  std::optional<ServerInvitePicker> server;
};

/// A press on a list entry that may become a drag: pending from the press
/// until the pointer has moved far enough, then started. The community room
/// list uses `outside_list`, the chat list the drop target and its counter.
/// What a community room list drag moves.
enum class RoomDragKind : std::uint8_t { None, Room, Category };

struct ListDrag {
  /// The moved room (its index in the community's rooms) or category of
  /// community `community`, as the room list's press recorded them.
  RoomDragKind kind = RoomDragKind::None;
  std::size_t community = 0;
  std::size_t item = 0;
  /// The category of the drop slot under the pointer; none outside every category.
  std::optional<std::size_t> drop_category;
  quirn::Point press;
  quirn::Instant pressed_at;
  quirn::Point pointer;
  bool started = false;
  /// The pointer left the sidebar's list area (over the rail or right of the sidebar).
  bool outside_list = false;
  /// The slot the entry would drop into, and how often it changed.
  std::optional<std::size_t> target;
  std::uint64_t target_generation = 0;
  /// The last change moved the target down the list (the drop animation's direction).
  bool target_moved_down = false;
};

/// A held voice-message button: where it was pressed, and whether sliding
/// up locked the recording so it goes on without holding.
struct VoicePress {
  float press_y = 0;
  bool locked = false;
};

/// The layers stacked above the chat screen, bottom to top.
enum class OverlayLayer : std::uint8_t {
  LibraryOverlay = 1,
  LibraryInline,
  CommunityCardMenu,
  SidePanel,
  Settings,
  MessageMenu,
  AttachmentDialog,
  DeleteMessageCard,
  VoiceInvitePicker,
  CallShareDialogs,
  SendModeMenu,
  VoiceContextMenu,
  NetworkPanel,
  NetworkHoverCard,
  PinDialogs,
  ComposerMenu,
  RailDragCard,
  PinnedDragCard,
  CropEditor,
  QrCard,
};
inline constexpr std::size_t k_overlay_layer_count = 20;

/// What each layer's renderer is given: the window's viewport.
struct OverlayFrame {
  quirn::Size viewport;
};

/// A layer's renderer: an element, or nothing while its layer is closed.
using OverlaySlot = std::function<std::optional<quirn::AnyElement>(ChatPreview&, const OverlayFrame&,
                                                                  quirn::ElementContext&, quirn::Context<ChatPreview>&)>;

// --- Attachment intake: where a paste came from ---
/// A paste from the chat view's Ctrl+V key, or from a text input's paste action.
enum class PasteSource : std::uint8_t { KeyPress, InputAction };

/// The bodies of the root's handlers that belong to the message features;
/// each reports whether it took the key (an absent hook takes nothing).
struct RootHooks {
  /// Pastes the clipboard's files or picture into chat `chat`'s composer.
  std::function<bool(ChatPreview&, std::size_t, PasteSource, quirn::Window&, quirn::Context<ChatPreview>&)>
      paste_into_composer;
  /// Starts editing the user's last own message of chat `chat`.
  std::function<bool(ChatPreview&, std::size_t, quirn::Context<ChatPreview>&)> start_edit;
  /// The message tools' own Escape (reply, edit, history search …).
  std::function<bool(ChatPreview&, quirn::Context<ChatPreview>&)> message_tools_escape;
  /// Sends the own presence (online only).
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> publish_presence;
  /// Writes the input diagnostics of the composer.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> capture_input_diagnostics;
  /// Opens the person's direct conversation in the main window.
  std::function<void(ChatPreview&, const std::string&, quirn::Context<ChatPreview>&)> open_person_conversation;
  /// Places the incoming-call dialog above the finished screen.
  std::function<quirn::AnyElement(ChatPreview&, quirn::AnyElement, quirn::ElementContext&,
                                  quirn::Context<ChatPreview>&)>
      incoming_call_layer;
  /// Joins the community voice room of chat `chat` (the room session of
  /// the signed-in account).
  std::function<void(ChatPreview&, std::size_t, quirn::Context<ChatPreview>&)> join_voice_room;
  /// Shows or hides the floating voice overlay to match the main window.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> sync_voice_overlay;
  /// Submits the community management form of the top profile card.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> submit_community_form;
  /// Uploads the picture cropped in the top profile card's dialog as its
  /// community's photo.
  std::function<void(ChatPreview&, quirn::ImageSource, quirn::Context<ChatPreview>&)> upload_community_photo;
  /// Applies the period the history period dialog's fields give.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> apply_history_period;
  /// Restarts the notifications settings page's status refresh for `window`.
  std::function<void(ChatPreview&, quirn::Window&, quirn::Context<ChatPreview>&)> refresh_notification_page;
  /// The window that shows the ringing call `call` (its dialog window, else
  /// the main window); none when no such call rings.
  std::function<std::optional<quirn::WindowId>(ChatPreview&, const protocol::Uuid&, quirn::App&)>
      incoming_call_window;
  /// Opens a banner's message through the linked-message lookup.
  std::function<void(ChatPreview&, const notification_banner::BannerTarget&, quirn::Context<ChatPreview>&)>
      fetch_linked_message;
  /// Fetches the details of community `community`, whose rooms are not
  /// loaded, then opens the banner's room (kind 3) or message (kind 2, with
  /// the selection generation the fetch started under).
  std::function<void(ChatPreview&, std::size_t, std::uint8_t, const notification_banner::BannerTarget&,
                     std::uint64_t, quirn::Context<ChatPreview>&)>
      fetch_target_community;
  /// Restarts the people search for the chat search's new text.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> run_people_search;
  /// Looks up the message of a link typed into the chat search and opens it.
  std::function<void(ChatPreview&, const protocol::MessageLink&, quirn::Context<ChatPreview>&)> fetch_message_link;
  /// Opens (or creates) the direct conversation with a user name typed into
  /// the chat search (lower-cased).
  std::function<void(ChatPreview&, const std::string&, quirn::Context<ChatPreview>&)> open_direct_conversation;
  /// Fills the GIF picker opened for chat `chat`: its search field, the
  /// catalog check and the first load.
  std::function<void(ChatPreview&, std::size_t, quirn::Context<ChatPreview>&)> load_gif_picker;
  /// The side GIF panel closed: the picker's running searches are dropped
  /// and its queued results cleared.
  std::function<void(ChatPreview&)> reset_gif_picker;
  /// Shows the call's screen share full screen in `window`.
  std::function<void(ChatPreview&, quirn::Window&, quirn::Context<ChatPreview>&)> enter_screen_fullscreen;
  /// Opens the call surface's participant menu at `at` (window coordinates)
  /// for the selected tile.
  std::function<bool(ChatPreview&, quirn::Point, quirn::Context<ChatPreview>&)> open_voice_context_menu;
  /// A started community room drag at `pointer` outside the list: the drop
  /// slot for that place (nothing when the dragged room is gone).
  std::function<void(ChatPreview&, quirn::Point, quirn::Context<ChatPreview>&)> update_room_drop_slot;
  /// Completes the community room drag (its state is still set).
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> finish_room_drag;
  /// Where the item drag would drop at `pointer` (`pins::item_drop_target`).
  std::function<DropTarget(const ChatPreview&, const ItemDrag&, quirn::Point)> item_drop_target;
  /// Drops an active item drag released at `pointer` (the drag is taken off
  /// the view; `pins::drop_item_drag`).
  std::function<void(ChatPreview&, const ItemDrag&, quirn::Point, quirn::Context<ChatPreview>&)> drop_item;
  /// Completes a voice-message press: recording starts (or, locked, goes on);
  /// `locked` is false for a plain release.
  std::function<void(ChatPreview&, bool, quirn::Context<ChatPreview>&)> start_voice_recording;
  // --- The message list's reaction chips ---
  /// A click on chip `emoji` of message `message` of chat `chat`: adds or removes the user's reaction.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, const std::string&, quirn::Context<ChatPreview>&)>
      toggle_reaction_chip;
  /// A click on a chip's count where it is a button: the people who set the reaction.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, const std::string&, quirn::Context<ChatPreview>&)>
      open_reaction_people;
  // --- The history search ---
  /// Runs the history search again with its query and the chosen filter.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> restart_history_search;
  /// Fetches the picture of attachment `attachment` (0 the inline one, then
  /// the list's) of message `message` of chat `chat`.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::size_t, quirn::Context<ChatPreview>&)>
      fetch_media_file;
};

/// A person's profile card; its contents come with the people's cards.
struct PeerCard {};

/// One open card of the stack: a community dialog or a person's card, with
/// what every card has.
struct ProfileCard {
  /// The card's identity (nil: none): a result started under another card
  /// on top opens nothing.
  protocol::Uuid key{};
  /// The card's text field, when it has one.
  std::optional<quirn::EntityId> input;
  /// The card's own menu is open, and where its more button put it (window pixels).
  bool menu_open = false;
  quirn::Point menu_anchor{};
  std::optional<std::string> error;
  std::optional<std::string> status;
  /// A picture chosen for the card is being read and prepared.
  bool picture_loading = false;
  /// The crop dialog of the picture chosen for the card (a community's).
  SurfaceSlot<profiles::crop_editor::Editor> crop_editor;
  /// A community dialog (made where its record is complete), or a person's card.
  std::variant<SurfaceState<CommunityForm>, PeerCard> content;

  /// The community dialog of the card; null for a person's card.
  [[nodiscard]] CommunityForm* form() {
    auto* held = std::get_if<SurfaceState<CommunityForm>>(&content);
    return held == nullptr ? nullptr : &**held;
  }
  [[nodiscard]] const CommunityForm* form() const {
    const auto* held = std::get_if<SurfaceState<CommunityForm>>(&content);
    return held == nullptr ? nullptr : &**held;
  }
  /// Whether the card is a community dialog showing `view`.
  [[nodiscard]] bool shows(const CommunityView& view) const;
};

/// What the stack shows below its cards: nothing, a community, or one of
/// its rooms.
struct StackBase {
  std::size_t community = 0;
  std::optional<std::size_t> room;
};

/// The open profile cards, the top one last, and the community panel's
/// context menu.
struct ProfileStack {
  std::vector<ProfileCard> cards;
  /// The open context menu, its focus handles (first item, second item,
  /// container) and where its top-left corner goes (none: its own place).
  std::optional<CommunityMenu> menu;
  std::optional<std::array<quirn::FocusHandle, 3>> menu_focus;
  std::optional<quirn::Point> menu_anchor;
  /// A card waits for something the user must confirm.
  bool pending = false;
  /// A card asked for the focus, which its next render gives it.
  bool focus_pending = false;
  /// The index of the shown card; -1 when none is shown.
  std::int64_t shown = -1;
  /// The shown card's focus handle, and the two of its field editor.
  std::optional<quirn::FocusHandle> focus;
  std::optional<std::pair<quirn::FocusHandle, quirn::FocusHandle>> editor_focus;
  /// The entry below the cards.
  std::optional<StackBase> base;

  /// Closes every card and the menu and releases the focus handles.
  void clear() {
    cards.clear();
    menu.reset();
    menu_focus.reset();
    menu_anchor.reset();
    base.reset();
    pending = false;
    focus_pending = false;
    shown = -1;
    focus.reset();
    editor_focus.reset();
  }
  [[nodiscard]] ProfileCard* top() { return cards.empty() ? nullptr : &cards.back(); }
  [[nodiscard]] const ProfileCard* top() const { return cards.empty() ? nullptr : &cards.back(); }
  /// The community dialog in front, if the front card is one.
  [[nodiscard]] CommunityForm* top_form() { return cards.empty() ? nullptr : cards.back().form(); }
  [[nodiscard]] const CommunityForm* top_form() const { return cards.empty() ? nullptr : cards.back().form(); }
  /// What the community dialog in front shows, if the front card is one.
  [[nodiscard]] const CommunityView* top_form_view() const;
  /// The contacts of the invitation dialog in front, if the front card is one.
  [[nodiscard]] InvitationContacts* top_invitation();
  /// Closes everything when a card or the menu is about room `room` of
  /// `community`: its indices are about to change meaning.
  void close_for_room(std::size_t community, std::size_t room);
  /// Closes everything when a card or the menu is about `community` or one
  /// of its rooms.
  void close_for_community(std::size_t community);
};

/// A surface of a later feature drawn in the window's viewport, or nothing
/// while the feature has nothing to show.
using RootSurface = std::function<std::optional<quirn::AnyElement>(ChatPreview&, quirn::Size, quirn::ElementContext&,
                                                                  quirn::Context<ChatPreview>&)>;

/// The surfaces the root render asks for, in its fixed order, besides the
/// overlay layers; each yields nothing until its feature fills it.
struct RootSlots {
  /// Shown instead of everything else while it yields (the LAN room screens).
  RootSurface replacement_view;
  /// The full-screen screen share; the ringing call still shows above it.
  RootSurface screen_fullscreen;
  /// The community management panel, asked only while the media library's
  /// inline panel (overlay layer 2) yields nothing.
  RootSurface community_management;
  /// The call surface while the call fills the main window's content (the
  /// title bar is left out then).
  RootSurface call_surface;
  /// The voice-message player bar above the conversation while one plays.
  RootSurface voice_player_bar;
  /// The history search's period dialog, above the content.
  RootSurface history_period_dialog;
};

/// The call checks of the root render, each run while a call exists (all
/// absent until the calls come).
struct CallChecks {
  /// Ends a voice-room call whose room is gone, moved or belongs to another
  /// server session, and resets the call surface.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> check_room_call;
  /// The call view flags from the window's state, the community voice
  /// ticker and the call audio refresh.
  std::function<void(ChatPreview&, quirn::Window*, quirn::Context<ChatPreview>&)> upkeep;
  /// Publishes the direct peer whose conversation is in view to the
  /// running direct call (its watch interest too when it changed).
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> publish_call_view;
  /// Whether a call is active and its media state is present (the network
  /// monitor probes faster then).
  std::function<bool(const ChatPreview&)> call_media_active;
  /// Starts the direct-call service of the signed-in session: its signalling
  /// worker and the screen worker with their receivers.
  std::function<void(ChatPreview&, quirn::Context<ChatPreview>&)> start_direct_call_service;
};

/// Whose media library shows: one chat's (kind 0, `index` the chat), a
/// community's (kind 1, `index` the community) or one of its rooms' (kind 2,
/// `sub_index` the room).
struct LibraryScope {
  std::uint8_t kind = 0;
  std::size_t index = 0;
  std::size_t sub_index = 0;
  friend bool operator==(const LibraryScope&, const LibraryScope&) = default;
};

/// The scope the library counts were last asked for: its chats (empty when
/// none of them had a server context), the request's id and its job.
struct LibraryCountKey {
  LibraryScope scope;
  std::vector<std::size_t> chats;
  std::uint64_t request_id = 0;
  std::optional<quirn::Task<void>> job;
};

/// The media library's parts of the root render (all absent until the
/// library comes; without them no library shows and nothing is counted).
struct LibraryHooks {
  /// The scope whose library shows now; none while no library shows.
  std::function<std::optional<LibraryScope>(const ChatPreview&)> shown_scope;
  /// The chats a scope covers.
  std::function<std::vector<std::size_t>(const ChatPreview&, const LibraryScope&)> scope_chats;
  /// Starts the server count of `chats` (the counts of what is loaded go
  /// with it); none when no chat of them has a server context, or a
  /// community's server session is not the current one.
  std::function<std::optional<quirn::Task<void>>(ChatPreview&, const LibraryScope&, const std::vector<std::size_t>&,
                                                 quirn::Context<ChatPreview>&)>
      start_count;
  /// Forgets the counts the library shows.
  std::function<void(ChatPreview&)> drop_counts;
};

/// What the side view of a chat holds.
enum class SideView : std::uint8_t { GifPicker, PeerProfile, MediaLibrary, SavedMaterials };

/// The GIF picker's part that the root render keeps (the picker's own
/// state, its searches and results, comes with the picker).
struct GifPickerState {
  /// The chat the picker was opened for.
  std::optional<std::size_t> chat;
  /// The side GIF panel shows.
  bool shown = false;
};

/// The margin above and below the avatar crop editor's modal in a window
/// `height` high: 25 % of it at most, 8 % of it but 44 px at least.
[[nodiscard]] float crop_modal_margin(float height);

/// Layer 19's frame: the whole window, `crop_modal_margin` above and below
/// and 16 px at the sides, black at 56 % behind `editor`.
[[nodiscard]] quirn::AnyElement crop_editor_modal(quirn::AnyElement editor, float window_height);

}  // namespace veska::desktop::chat_preview
