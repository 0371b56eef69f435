#pragma once

/// Pins on the root view: pinned items, the quick panel, the item menu and
/// item drags, the reaction inbox and the media fetches. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"

namespace veska::desktop::chat_preview {
struct LinkOrigin;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::pins {

/// The reaction inbox for one session: its cursor, the highlight's generation
/// and timer, and the pages of this round.
struct ReactionInboxTools {
  /// The inbox's cursor: the `after` of the last answer; none until the first.
  std::optional<protocol::Position> reaction_inbox_after;
  /// Bumped by every highlight, so a late clearing of an older one is stale.
  std::uint64_t reaction_highlight_generation = 0;
  std::optional<quirn::Task<void>> reaction_highlight_timer;
  /// The pages loaded one after the other in this round of `more` answers.
  std::uint32_t reaction_inbox_pages = 0;
};

/// What a media-file fetch captured when it started.
struct MediaFileRequest {
  std::uint64_t epoch = 0;
  client_core::session::AccountKey server;
  ChatTarget target;
  std::size_t chat = 0;
  std::uint64_t position = 0;
  std::size_t number = 0;
  protocol::Uuid file;
};

// --- Item drag ---
/// A left press on a chat row (`from_panel` false) or a panel item: the
/// drag it may become; `position` is its place in the list pressed.
void begin_item_drag(ChatPreview& view, bool is_community, std::size_t index, std::size_t position, bool from_panel,
                     quirn::Point pointer, ViewContext& cx);
/// Where the item drag would drop at `pointer`.
[[nodiscard]] DropTarget item_drop_target(const ChatPreview& view, const ItemDrag& drag, quirn::Point pointer);
/// The release of an item drag: the drop on its target.
void drop_item_drag(ChatPreview& view, const ItemDrag& drag, quirn::Point pointer, ViewContext& cx);
/// The ghost card of an active item drag (layer 18).
[[nodiscard]] std::optional<quirn::AnyElement> render_pinned_drag_card(const ChatPreview& view);

// --- Item menu ---
/// Sets (`until` present) or removes the mute of `peer` in the account's
/// shared preferences (expired mutes go with it) and the view's own set.
void mute_peer(ChatPreview& view, const protocol::Uuid& peer, std::optional<PeerMute> until);
/// Opens the item menu of a chat or community at the pointer.
void open_item_menu(ChatPreview& view, bool is_community, std::size_t index, bool from_panel, quirn::Point pointer,
                    quirn::Size viewport, ViewContext& cx);
/// The conversation header's menu of chat `chat`, opened from a button at
/// `anchor` in a viewport `viewport_height` high: the conversation
/// section only, holding the keyboard focus while it is open.
void open_conversation_menu(ChatPreview& view, std::size_t chat, quirn::Point anchor, float viewport_height,
                            ViewContext& cx);
/// Closes the item menu (its header focus given back); whether one was open.
bool close_item_menu(ChatPreview& view, quirn::Window* window, ViewContext& cx);
[[nodiscard]] std::optional<quirn::AnyElement> render_item_menu(ChatPreview& view, quirn::Size viewport,
                                                                quirn::ElementContext& ecx, ViewContext& cx);
/// The menu's pin and panel toggles.
void toggle_item_pin(ChatPreview& view, ViewContext& cx);
void toggle_item_on_panel(ChatPreview& view, ViewContext& cx);

// --- Linked message ---
/// Fetches the message a link names (the conversation opened first when
/// the client does not know it) and opens it for `origin`.
void fetch_linked_message(ChatPreview& view, protocol::MessageLink target, LinkOrigin origin, protocol::Uuid request,
                          ViewContext& cx);
void fetch_linked_message(ChatPreview& view, protocol::MessageLink target, ViewContext& cx);

// --- Media fetch ---
/// Fetches the picture of attachment `number` (none: the first) of the
/// loaded message `message` of chat `chat`, once at a time per file.
void fetch_media_file(ChatPreview& view, std::size_t chat, std::uint64_t message, std::optional<std::size_t> number,
                      ViewContext& cx);
/// A media-file fetch's answer: the picture and its display size go into
/// the attachment (still the same file, in the selected chat) and its row
/// is laid out again; a failure marks the file for a retry.
void apply_media_file_result(ChatPreview& view, const MediaFileRequest& request,
                             std::expected<std::string, client_core::ClientError> answer, ViewContext& cx);

// --- Pin bar ---
/// The header's rows of chat `chat`'s pinned messages, in pin order.
[[nodiscard]] std::vector<quirn::AnyElement> pinned_message_bars(const ChatPreview& view, std::size_t chat,
                                                                 ViewContext& cx);

// --- Pin lists ---
/// The key of chat `index`, or of community `index` with `is_community`,
/// in `pinned_items` and `rail_items` (an index out of range is a fault).
[[nodiscard]] std::string item_pin_key(const ChatPreview& view, bool is_community, std::size_t index);
/// Copies both lists into the account's shared preferences and wakes
/// their writer; nothing offline or before the preferences are loaded.
void publish_pinned_items(ChatPreview& view);
/// Whether items on the quick panel stay out of the chat list.
[[nodiscard]] bool hide_rail_items_in_chat_list(const ChatPreview& view);
/// The quick panel's items that resolve to a chat or a community now.
[[nodiscard]] std::vector<RailEntry> rail_entries(const ChatPreview& view);
/// The chat list's items for the search text `query`, in display order:
/// the pinned ones first in `pinned_items` order, then those with a draft
/// (newest draft first), then chats and communities together by activity.
[[nodiscard]] std::vector<ListedItem> chat_list_items(const ChatPreview& view, std::string_view query);
/// The same over `matches`, the search's result for `query` already made
/// (its chats in any order: the list puts them in its own).
[[nodiscard]] std::vector<ListedItem> chat_list_items(const ChatPreview& view, std::string_view query,
                                                      const ChatSearchMatches& matches);
/// The keys of the pinned items at the top of the chat list for `query`.
[[nodiscard]] std::vector<std::string> visible_pinned_keys(const ChatPreview& view, std::string_view query);

// --- Reaction inbox ---
/// The thread key of chat `chat`: a direct chat's two participants, a
/// server room's id; none for a local chat.
[[nodiscard]] std::optional<ThreadKey> chat_thread_key(const ChatPreview& view, std::size_t chat);
/// The unread reactions the reaction inbox reports for chat `chat`.
[[nodiscard]] std::uint64_t chat_unread_reactions(const ChatPreview& view, std::size_t chat);
/// The reaction inbox's answer, for the session the load went to.
void apply_reaction_inbox(ChatPreview& view,
                          std::expected<client_core::message_actions::ReactionInbox, client_core::ClientError> answer,
                          client_core::session::AccountKey session, std::uint64_t epoch, ViewContext& cx);
/// Jumps chat `chat`'s history to a reaction's message and keeps it as the
/// reaction highlight for 5 s; one highlight at a time.
void open_reaction_target(ChatPreview& view, std::size_t chat, client_core::message_actions::ReactionTarget target,
                          ViewContext& cx);
/// The answer to the seen reactions' acknowledgement of `session`.
void on_reaction_inbox_acknowledged(ChatPreview& view, std::expected<void, client_core::ClientError> answer,
                                    client_core::session::AccountKey session, ViewContext& cx);
void refresh_reaction_inbox(ChatPreview& view, ViewContext& cx);

// --- View actions ---
/// The emoji picker's skin-tone sample (no `base`: the default tone) or
/// the variant of `base`, which also reacts with it on message `message`.
void choose_emoji_tone(ChatPreview& view, std::size_t chat, std::uint64_t message, const std::string& emoji,
                       const std::optional<std::string>& base, ViewContext& cx);
/// A community row of the own profile page ("own-profile-server"): the
/// settings close and community `community` opens; nothing for a
/// community no longer listed.
void open_own_profile_server(ChatPreview& view, std::size_t community, ViewContext& cx);
/// "peer-common" of a person's profile: the open profile panel switches to
/// the servers shared with that person, from its top, and takes the
/// keyboard focus; nothing while no profile is open.
void show_peer_common_servers(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::pins
