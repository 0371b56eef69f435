#pragma once
/// The message tools' state block of the chat screen (`MessageTools`); the
/// records it holds are in tool_records.hpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_records.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/surface_state.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

// The surfaces' state records held here.
namespace veska::desktop::chat_preview::emoji {
struct EmojiPickerState;
}  // namespace veska::desktop::chat_preview::emoji
namespace veska::desktop::chat_preview::gifs {
struct GifPreviewCache;
struct EmojiGifPopover;
}  // namespace veska::desktop::chat_preview::gifs
namespace veska::desktop::chat_preview::media::downloads {
struct DownloadTools;
}  // namespace veska::desktop::chat_preview::media::downloads
namespace veska::desktop::chat_preview::media::library {
struct MediaLibrarySlots;
}  // namespace veska::desktop::chat_preview::media::library
namespace veska::desktop::chat_preview::message_list {
struct ExcerptTools;
}  // namespace veska::desktop::chat_preview::message_list
namespace veska::desktop::chat_preview::message_tools::delivery_modes {
struct ScheduleTools;
}  // namespace veska::desktop::chat_preview::message_tools::delivery_modes
namespace veska::desktop::chat_preview::message_tools::forwarding {
struct ForwardingTools;
}  // namespace veska::desktop::chat_preview::message_tools::forwarding
namespace veska::desktop::chat_preview::message_tools::menus {
struct MenuTools;
}  // namespace veska::desktop::chat_preview::message_tools::menus
namespace veska::desktop::chat_preview::message_tools::server {
struct ServerTools;
}  // namespace veska::desktop::chat_preview::message_tools::server
namespace veska::desktop::chat_preview::pins {
struct ReactionInboxTools;
}  // namespace veska::desktop::chat_preview::pins

namespace veska::desktop::chat_preview {

/// The message tools' state block of the chat screen: its search inputs,
/// caches, per-message and per-conversation state. Made with the root view
/// and replaced by a fresh one when the session ends.
struct MessageTools {
  /// Makes the surfaces' records empty (see surface_states.cpp).
  MessageTools();

  /// The four search inputs (`find-in-chat`, `history-author`,
  /// `emoji-search`, `docked-emoji-search`) subscribed to the root view.
  [[nodiscard]] static MessageTools create(ViewContext& cx);

  quirn::Entity<ui::TextInput> find_in_chat_input;
  quirn::Entity<ui::TextInput> history_author_input;
  quirn::Entity<ui::TextInput> emoji_search_input;
  quirn::Entity<ui::TextInput> docked_emoji_search_input;
  std::vector<quirn::Subscription> input_subscriptions;
  /// The 2 s timer of the profile card's copied user name; the card shows
  /// the name as copied while it is set.
  std::optional<quirn::Task<void>> copy_feedback_task;
  /// The chat the history search is open for (none: closed).
  std::optional<std::size_t> history_search_chat;
  std::optional<ServerHistorySearch> server_search;
  /// Only ever incremented: late answers of an older value are dropped.
  std::uint64_t details_generation = 0;
  std::uint64_t history_search_generation = 0;
  /// Chat index → the lookups asked for it.
  std::map<std::size_t, LookupEntry> lookups;
  std::set<MessageRef> message_marks;
  /// The open popup (none: closed) and the element to refocus when it closes.
  std::optional<ChatPopup> chat_popup;
  /// The composer's popover is worked from the keyboard: Left, Right, Tab
  /// or Shift+Tab reached it while signed in. From then on the popover,
  /// which keeps the focus while open, draws a focus ring round itself, so
  /// a keyboard user sees where the keys go, also when it opens again; a
  /// pointer user, who never presses those keys there, never sees one. The
  /// composer's editing menu, which takes the popover's place, clears it.
  bool composer_popover_keys = false;
  std::optional<quirn::FocusHandle> popup_return_focus;
  /// The focused element (a message row's column) to refocus instead, when
  /// the popup opened over an element without a focus handle.
  std::optional<quirn::GlobalElementId> popup_return_element;
  /// Set while the attachment popup shows a file of the media library (its
  /// previous and next buttons step through the library's files): what gets
  /// the focus back when it closes. Any other opening of a popup clears it.
  std::optional<quirn::FocusHandle> attachment_return_focus;
  std::uint64_t animation_generation = 0;
  /// The emoji picker's grid scroll, hovered item and pending state.
  float emoji_grid_scroll = 0;
  std::optional<std::size_t> emoji_hover;
  bool emoji_pending = false;
  /// The focus handles of the message tools' panels.
  std::vector<quirn::FocusHandle> panel_focus;
  MediaViewerSlot viewer;
  /// The media viewer's window while one is open and remembered.
  std::optional<quirn::WindowId> media_viewer_window;
  /// The viewer window's opener is queued and has not run yet.
  bool media_viewer_opening = false;
  /// The waiting start of the history search (dropping it cancels it).
  std::optional<quirn::Task<void>> pending_history_search;

  /// Drops everything kept for chat `chat`; closes what was open for it.
  void forget_chat(std::size_t chat);
  /// Closes the history search and the pending menus and dialogs of the
  /// shown conversation (the last answers of a search are dropped).
  void reset_conversation_state();
  /// Drops the shown conversation's focus-holding panel: the history period
  /// dialog's focus trap, its two date inputs and its error line.
  void clear_panel_focus();
  /// The composer state of `chat`, made empty when missing.
  ConversationTools& conversation(std::size_t chat) { return composer_states[chat]; }
  /// The scheduled edit of `chat` while the queue page shows the chat (its
  /// input is then the chat's composer); none otherwise.
  [[nodiscard]] const ScheduledEdit* scheduled_edit_of(std::size_t chat) const;
  [[nodiscard]] ScheduledEdit* scheduled_edit_of(std::size_t chat);
  /// The scheduled queue page is open for `chat`.
  [[nodiscard]] bool scheduled_queue_open_for(std::size_t chat) const {
    return scheduled_queue && scheduled_queue->chat == chat;
  }
  /// The open queue page loads or acts on a row: its count comes with the answer.
  [[nodiscard]] bool scheduled_list_busy() const {
    return scheduled_queue && (scheduled_queue->busy || scheduled_queue->loading);
  }

  CapabilitySets capability_sets;
  /// The server announced "messages.reaction_inbox".
  bool reaction_inbox_supported = false;
  /// Chat index → when the last typing signal went out (monotonic clock).
  std::map<std::size_t, quirn::Instant> typing;
  /// Chat index → its live activity (typing, active mark, read-through).
  std::unordered_map<std::size_t, ChatActivity> chat_activity;
  /// The open direct conversation's voice policy, and how often it was replaced.
  std::optional<VoicePolicyRecord> voice_policy;
  std::uint64_t voice_policy_revision = 0;
  std::map<std::size_t, ConversationTools> composer_states;
  /// Chats with a send in flight.
  std::set<std::size_t> pending_sends;
  /// The conversation's side-panel switch.
  bool side_panel = false;
  /// Whether a signed-in server context exists for the chats.
  bool server_context = false;
  /// The history period dialog's focus trap while it is open.
  std::optional<DialogFocus> history_period_dialog;
  /// The history period dialog's error text (its inputs clear it).
  std::optional<std::string> history_period_error;
  // --- The reaction inbox and the reaction highlight ---
  /// The threads with unread reactions and the rooms with unread mentions
  /// of the last answer that changed anything.
  std::map<ThreadKey, client_core::message_actions::ReactionThreadState> reaction_threads;
  std::map<protocol::Uuid, client_core::message_actions::MentionThreadState> reaction_mentions;
  /// The target the list jumped to for 5 s: (chat, target).
  std::optional<std::pair<std::size_t, client_core::message_actions::ReactionTarget>> reaction_highlight;
  /// The chat and position the reading logic wants to read up to.
  std::optional<std::pair<std::size_t, std::int64_t>> unread_target;
  /// The chat a message-tools operation is open for (its composer shows).
  std::optional<std::size_t> operation_target;
  /// Chat index → what its side view holds (none: closed).
  std::map<std::size_t, SideView> side_views;
  /// The chat the side panel was last shown for.
  std::optional<std::size_t> side_panel_chat;
  GifPickerState gif_picker;
  /// The decoded GIFs of chat messages.
  SurfaceState<gifs::GifPreviewCache> chat_gifs;
  SurfaceState<gifs::EmojiGifPopover> gif_popover;
  /// The media library's slots and counts.
  SurfaceState<media::library::MediaLibrarySlots> media_library;
  // --- The surfaces' records of one session ---
  SurfaceState<message_tools::server::ServerTools> server;
  SurfaceState<message_tools::delivery_modes::ScheduleTools> schedules;
  SurfaceState<message_tools::forwarding::ForwardingTools> forwarding;
  SurfaceState<pins::ReactionInboxTools> reaction_inbox;
  SurfaceState<media::downloads::DownloadTools> downloads;
  SurfaceState<message_list::ExcerptTools> excerpts;
  SurfaceState<message_tools::menus::MenuTools> menus;
  // --- The composer operations' parts ---
  /// (chat index, message position) → what is loaded of that message.
  std::map<std::pair<std::size_t, std::uint64_t>, LoadedMessage> loaded_messages;
  /// The scheduled queue page (none: closed).
  std::optional<ScheduledQueue> scheduled_queue;
  /// Counts the conversations opened from mentions; a result applies only
  /// while its number is the newest.
  std::uint64_t open_direct_conversation_requests = 0;
  std::optional<PeerPanel> peer_panel;
  /// Advanced by every opening and closing of the peer panel: a load of an
  /// older value is dropped when it answers.
  std::uint64_t peer_load_generation = 0;
  /// The view's own list of recent reactions, used while the account's
  /// preferences cannot be read.
  std::vector<std::string> recent_reactions;
  // --- The send-mode menu (the least of it: its page and the calendar's month) ---
  /// The page the send-mode menu shows.
  SendModePage send_mode_page = SendModePage::Closed;
  /// The month the delivery calendar shows (any day of it).
  std::chrono::year_month_day delivery_month{};
  // --- The chat upkeep's marks of the message tools (their owners set them) ---
  bool batch_refresh_in_flight = false;
  /// A reaction inbox load runs (at most one at a time).
  bool reaction_inbox_in_flight = false;
  /// The reaction inbox is loaded again once the load in flight ended.
  bool reaction_inbox_refresh_pending = false;
  /// The seen reactions' report in flight: its chat and target.
  std::optional<std::pair<std::size_t, client_core::message_actions::ReactionTarget>> reaction_seen_pending;
  /// The chat whose scheduled count is not asked again before the instant
  /// (4 s after a count request, 3 s after a list request); chat-sync
  /// handlers clear it to force the next refresh.
  std::optional<std::pair<std::size_t, quirn::Instant>> scheduled_refresh_deadline;
  // --- The message list's parts ---
  /// The spoilers the user revealed, as (chat index, message id, start,
  /// end); they stay revealed while the block lives.
  std::set<message_list::SpoilerKey> revealed_spoilers;
  // --- The message row's state ---
  /// The reaction burst that plays on its chip.
  std::optional<message_list::ReactionAnimation> reaction_animation;
  /// The history search's chosen filter (255: none) and whether its chips show.
  std::uint8_t history_filter_kind = 255;
  bool history_filters_expanded = false;
  // --- Sending through the server ---
  /// Chats with an attachment send (or an edit with replacement files) in flight.
  std::set<std::size_t> attachment_sends;
  // --- Message actions and their results ---
  /// The emoji typed from the picker, newest first (at most 32, no duplicates).
  std::vector<std::string> recent_emoji;
  /// Link → what its preview request left: the loading mark or the answer.
  std::map<std::string, LinkPreviewState> link_previews;
  /// Chat index → its number of scheduled messages; the count requests
  /// started (only the newest one's answer is kept).
  std::map<std::size_t, std::uint16_t> scheduled_counts;
  // --- Downloads ---
  /// Every attachment met this session → its state byte (0 not saved, 1 a
  /// copy is in the downloads folder); entries are never removed.
  std::map<media::downloads::DownloadItem, std::uint8_t> download_states;
  // --- Message text selection and the located highlight ---
  MessageTextSelection text_selection;
  // --- Forwarding ---
  /// The forwarding dialog or the forward-ban confirmation (none: closed).
  std::optional<ForwardOverlay> forward_overlay;
  // --- The history search ---
  /// The applied period; the dialog's form while `history_period_dialog` is set.
  HistoryPeriod history_period;
  std::optional<HistoryPeriodForm> history_period_form;
  /// The message the match navigation or a hit jumped to last.
  std::optional<MessageRef> current_match;
  /// Server search requests started (each page counts).
  std::uint64_t history_search_requests = 0;
  /// The lower-cased texts of the loaded messages the local search walks.
  HistoryTextCache history_text_cache;
  // --- Delivery modes and scheduled sending ---
  /// The send-mode menu's state and the mode list's focus handle.
  DeliveryMenu delivery_menu;
  /// Chats whose scheduling request is in flight.
  std::set<std::size_t> scheduling_chats;
  // --- The attachment dialog ---
  /// The one open attachment dialog (none: closed).
  std::optional<AttachModal> attach_modal;
  // --- The emoji picker ---
  SurfaceState<emoji::EmojiPickerState> emoji_picker;
  /// The composer's attach menu (none: closed).
  std::optional<AttachMenuHover> attach_menu;
};
}  // namespace veska::desktop::chat_preview
