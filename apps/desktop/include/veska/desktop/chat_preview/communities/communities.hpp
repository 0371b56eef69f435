#pragma once

/// The communities surface on the root view: the community list and its
/// refresh, selection, the rail and quick panel, the room list and its drags,
/// room chats online, live voice and the community forms. Interface thread only.

#include "veska/desktop/chat_preview/communities/community_state.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/account/preferences.hpp"
#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/communities/notification_preference.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/desktop/chat_preview/communities/community_changes.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"

namespace veska::desktop::chat_preview {

/// The optional community features the server announces.
struct CommunityFeatures {
  bool invitation_links = false;
  bool public_guilds = false;
  bool header_style = false;
  bool settings_patch = false;
  bool room_permission_batch = false;
  bool lifecycle = false;
  bool notification_preference = false;
  friend bool operator==(const CommunityFeatures&, const CommunityFeatures&) = default;
};

/// Fills the overlay layers of the community card's more menu and of the
/// room list's drag card.
void install_community_overlays(ChatPreview& view);
/// Points the root's room drag hooks at the room list's drop rules.
void install_room_list_hooks(ChatPreview& view);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// What the community screens keep for the view's life: the quick panel's
/// hover, the viewer's voice session, the live voice ticker, the list's
/// generation, the collapsed categories and the mention candidates.
struct CommunityViewState {
  /// (community, category) pairs whose rooms the room list hides; kept for the view's life.
  std::set<std::pair<std::size_t, std::size_t>> collapsed_categories;
  /// The quick panel's slot under the pointer (its hover handlers write it;
  /// the end of an item drag clears it). The panel's list tracks
  /// `quick_panel_scroll`.
  communities::RailHover rail_hover;
  /// The viewer's voice session (the calls fill it).
  std::optional<communities::VoiceSessionView> voice_session;
  /// The once-a-second redraw while live voice is shown.
  std::optional<quirn::Task<void>> community_voice_ticker;
  /// Moves on whenever the community list is rebuilt (pictures of an older
  /// list are dropped).
  std::uint64_t community_list_generation = 0;
  /// Chat index → a fixed candidate list that replaces the room's own
  /// (screens shown with members the data does not have).
  std::map<std::size_t, std::vector<chat_rules::MentionCandidate>> mention_candidate_lists;
};

/// The communities' part of the online session: when the list and the
/// capabilities are read again, their generations and epoch, the running
/// action, the announced features, the index of entries and the live voice
/// watches.
struct CommunitySyncState {
  /// When the next list refresh is due (none: the next driver call refreshes)
  /// and when the capabilities are read again (none: no re-check planned).
  std::optional<quirn::Instant> community_refresh_due;
  std::optional<quirn::Instant> capabilities_due;
  bool community_refresh_pending = false;
  std::uint64_t community_refresh_generation = 0;
  std::uint64_t capabilities_generation = 0;
  /// Moves on with every applied capabilities answer; community results of
  /// another epoch are dropped.
  std::uint64_t communities_epoch = 0;
  bool community_refresh_failed = false;
  /// One community request (a change or a join) runs at a time: set while
  /// it runs, so a second click starts nothing.
  bool community_request_pending = false;
  CommunityFeatures community_features;
  /// (community id, listing account) → its index in `ChatPreview::communities`.
  /// The id leads so that lookups decide on 16 bytes, not the account text.
  std::map<std::pair<protocol::Uuid, std::string>, std::size_t> community_index;
  /// Community index → its running live voice watch (at most two).
  std::map<std::size_t, communities::VoiceWatch> voice_watches;
  std::uint64_t next_voice_watch_token = 0;
  /// Community index → its own refresh record; a new binding drops them all.
  std::map<std::size_t, communities::CommunityRefreshRecord> community_refresh_records;
  std::uint64_t next_community_refresh_token = 0;
};

/// Retires a room; `RoomGone::No` keeps its chat's typed text and draft
/// (the room may come back with its community).
enum class RoomGone : bool { No = false, Yes = true };

/// The captured values of a room page request.
struct RoomPageRequest {
  std::uint64_t epoch = 0;
  std::size_t community = 0;
  std::size_t room = 0;
  std::size_t chat = 0;
  bool anchored = false;
  bool same_anchor = false;
  std::uint64_t page_generation = 0;
  std::uint64_t refresh_generation = 0;
};

// --- Community changes ---
/// Sends one management change and, once it succeeded, `picture` (JPEG
/// bytes) as the community's picture; one community request at a time, so
/// nothing while one runs or without a community session. What its answer
/// does to the form in front is decided now (`keeps_form_open`).
void run_community_action(ChatPreview& view, client_core::communities::AdminChange change,
                          std::optional<std::string> picture, ViewContext& cx);
void apply_community_change_result(
    ChatPreview& view, std::expected<client_core::communities::AdminOutcome, client_core::ClientError> result,
    communities::ChangeContext context, ViewContext& cx);
/// After a change succeeded for the form in front: `keep` leaves it open
/// (its busy mark and messages cleared) and loads its data again; else it
/// closes (a removal closes every form) and what is then in front loads.
void close_form_after_action(ChatPreview& view, bool keep, ViewContext& cx);
/// The member menu's removal (`ban_choice` 0: a ban) and role change.
void remove_community_member(ChatPreview& view, std::size_t community, const communities::MemberRef& member,
                             std::uint8_t ban_choice, ViewContext& cx);
void set_community_member_role(ChatPreview& view, std::size_t community, const communities::MemberRef& member,
                               GuildRole role, ViewContext& cx);

// --- Community details ---
/// Appends the chat of a new server room; its index.
std::size_t add_room_chat(ChatPreview& view, std::size_t community, std::size_t room, std::string title, bool may_write,
                          ViewContext& cx);
/// Applies a community's full details: rooms made, updated and retired,
/// members named, the new-messages notice, the selected room refreshed.
void apply_community_details(ChatPreview& view, std::size_t community,
                             client_core::communities::LoadedCommunity details, ViewContext& cx);

// --- Community entries ---
/// Finds or appends the entry of a listed community; its index.
std::size_t upsert_community(ChatPreview& view, client_core::communities::Guild guild,
                             const client_core::session::AccountKey& key);
void hide_community(ChatPreview& view, std::size_t community, ViewContext& cx);
void remove_community_room(ChatPreview& view, std::size_t community, std::size_t room, RoomGone gone, ViewContext& cx);
void reset_community_details(ChatPreview& view, std::size_t community, ViewContext& cx);
/// Brings the view in line with a community's newly stored lifecycle state:
/// scheduled for deletion, its rooms, members and voice room go; its `Info`
/// card stays in front (the forms over it close), and without one its forms
/// close; without a deletion its details load again.
void apply_community_state(ChatPreview& view, std::size_t community, ViewContext& cx);
void apply_community_voice(ChatPreview& view, std::size_t community,
                           std::optional<std::vector<client_core::communities::ActiveRoom>> rooms, bool notify,
                           ViewContext& cx);
void load_community_details(ChatPreview& view, std::size_t community, ViewContext& cx);
/// The community changed on the server: loads its details, or, while a load
/// runs (which may have read the community before the change), once more
/// when that one ends.
void reload_community_details(ChatPreview& view, std::size_t community, ViewContext& cx);
/// Applies one community's fetched details at index `community` when the
/// index is within the list and the entry is a listed server community of
/// the community session, not scheduled for deletion, and the data is its own;
/// otherwise drops the data. No fetch sets `flags` yet: it is handed on as
/// the fetch gave it and read by nothing here.
void apply_community_update(ChatPreview& view, std::size_t community,
                            client_core::communities::LoadedCommunity data, std::uint8_t flags, ViewContext& cx);
/// The end of one community's refresh fetched for `community` under
/// `token` in `session`: dropped (false) when offline, of another session,
/// without a refresh record for the index, or overtaken by a newer token.
/// Otherwise (true) the record's loaded mark follows the result: without
/// data the list refresh is no longer marked pending and the driver runs;
/// data goes to `apply_community_update`.
bool apply_community_refresh_result(ChatPreview& view, std::size_t community, std::uint64_t token,
                                    const std::shared_ptr<const client_core::session::Session>& session,
                                    std::optional<communities::CommunityRefreshData> result, ViewContext& cx);
/// The community on screen fetched on its own every
/// `k_shown_community_refresh`, one fetch at a time, by the refresh driver
/// whenever it may poll (the live synchronisation does not hold the list
/// back); its end goes to `apply_community_refresh_result`, and a failed
/// fetch makes the list due at once.
void refresh_shown_community(ChatPreview& view, ViewContext& cx);
void on_community_details_loaded(
    ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
    std::size_t community, std::uint64_t epoch, std::uint64_t generation, ViewContext& cx);
void load_community_avatars(ChatPreview& view, ViewContext& cx);
void on_community_picture_loaded(ChatPreview& view, std::expected<std::string, client_core::ClientError> result,
                                 std::uint64_t list_generation, std::size_t community, protocol::Uuid community_id,
                                 protocol::Uuid avatar_id, ViewContext& cx);
void load_community_notifications(ChatPreview& view, std::size_t community, ViewContext& cx);
/// The room chat `chat`'s notification menu chose `mode` (0 all, 1
/// mentions, 2 muted): shown at once, sent to the service, menu closed.
void set_room_notification_mode(ChatPreview& view, std::size_t chat, std::uint8_t mode, ViewContext& cx);
/// The entry of (listing account, community id), if there is one.
[[nodiscard]] std::optional<std::size_t> community_index_of(const ChatPreview& view,
                                                            const client_core::session::AccountKey& key,
                                                            const protocol::Uuid& id);
/// The community of the selected room chat.
[[nodiscard]] std::optional<std::size_t> selected_room_community(const ChatPreview& view);
/// Drops the "guild:" keys of both pin lists that `listed` lacks; whether one went.
bool prune_unlisted_community_pins(ChatPreview& view, const std::set<std::string, std::less<>>& listed);

// --- Community forms ---
/// Loads what the management form `form` shows: the community's details
/// (the invitation form into the community, on a server with short links),
/// its invitation or ban list, or the room's permission table; nothing for
/// a local community or without a community session.
void load_community_form_data(ChatPreview& view, const CommunityView& form, ViewContext& cx);
void on_invitations_loaded(
    ChatPreview& view,
    std::expected<std::vector<client_core::communities::Invitation>, client_core::ClientError> result,
    std::uint64_t epoch, std::size_t community, ViewContext& cx);
void on_bans_loaded(ChatPreview& view,
                    std::expected<std::vector<client_core::communities::BannedMember>, client_core::ClientError> result,
                    std::uint64_t epoch, std::size_t community, ViewContext& cx);
/// Asks for server room `room`'s permission table for the card on top.
void load_room_permissions(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
/// The retry button of the room permission form.
void reload_room_permissions(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
void on_room_permissions_loaded(
    ChatPreview& view,
    std::expected<std::vector<client_core::communities::Permission>, client_core::ClientError> result,
    std::uint64_t epoch, std::size_t community, std::size_t room, protocol::Uuid card_key, ViewContext& cx);
/// The invitation form's "Пригласить" for a contact: sends the card's link
/// once per link to the user's conversation `contact` with `account`.
void send_invitation_to_contact(ChatPreview& view, protocol::DmKey contact, protocol::Uuid account, ViewContext& cx);
/// Sends `text` as the whole of one direct message into `conversation`,
/// `client_message_id` its idempotency key, so a repeat is stored once. A
/// conversation without the signed-in account, or a text that is no valid
/// message, fails before any request. Touches no interface state.
[[nodiscard]] runtime::Async<std::expected<client_core::dm::MailboxMessage, client_core::ClientError>>
invite_message_task(client_core::ApiClient api, client_core::session::Session session, protocol::DmKey conversation,
                    protocol::Uuid client_message_id, std::string text);

// --- Community joins ---
/// The identity of the profile card on top; none without cards.
[[nodiscard]] std::optional<protocol::Uuid> top_card_key(const ChatPreview& view);
/// Joins through an invitation code; the error text to show, if any.
std::optional<std::string> open_invitation(ChatPreview& view, std::string_view code, ViewContext& cx);
void apply_invitation_join(ChatPreview& view,
                           std::expected<client_core::communities::InvitationJoin, client_core::ClientError> result,
                           std::uint64_t epoch, std::optional<protocol::Uuid> card, ViewContext& cx);
/// The join prompt of a public community found by the search.
void join_public_community(ChatPreview& view, protocol::Uuid community, ViewContext& cx);
void apply_public_join(ChatPreview& view,
                       std::expected<client_core::communities::Guild, client_core::ClientError> result,
                       std::uint64_t epoch, std::uint64_t search_generation, ViewContext& cx);
/// A public community's row of the search results ("join-public-{id}").
[[nodiscard]] quirn::AnyElement render_public_community_row(ChatPreview& view,
                                                            const client_core::communities::PublicGuild& guild,
                                                            ViewContext& cx);

// --- Community notices ---
/// The answer of the community's notification feed: mentions and room
/// messages become notices; the feed pages on only while it moves forward.
void apply_community_notifications(
    ChatPreview& view,
    std::expected<client_core::Events<client_core::communities::CommunityNotification>, client_core::ClientError>
        result,
    std::uint64_t epoch, std::size_t community, protocol::Uuid community_id, std::uint64_t asked_after,
    ViewContext& cx);

// --- Community refresh ---
void refresh_communities_when_due(ChatPreview& view, ViewContext& cx);
/// Reads the server's capabilities again (the signed-in session must exist).
void refresh_capabilities(ChatPreview& view, ViewContext& cx);
/// The capabilities result: binds the community state to the session
/// when the server offers communities.
void apply_community_features(ChatPreview& view,
                              std::expected<client_core::Capabilities, client_core::ClientError> result,
                              std::uint64_t generation, std::shared_ptr<const client_core::session::Session> session,
                              ViewContext& cx);
/// Fetches the community list with up to two one-off voice occupancies.
void refresh_communities(ChatPreview& view, ViewContext& cx);
void apply_community_list(ChatPreview& view, communities::CommunityListResult result, std::uint64_t epoch,
                          std::uint64_t generation, ViewContext& cx);
/// Keeps the live voice watches of the selected and hovered communities.
void sync_voice_watches(ChatPreview& view, ViewContext& cx);
/// One item of community `community`'s watch `token`: whether the watch
/// is still current (false ends its receiver).
bool apply_voice_watch_item(ChatPreview& view, std::size_t community, std::uint64_t token, std::uint64_t epoch,
                            client_core::communities::VoiceOccupancyUpdate item, ViewContext& cx);
/// A community request's error: session-ending ones end the session, the
/// others become the community error line.
void report_community_error(ChatPreview& view, const client_core::ClientError& error, ViewContext& cx);
void show_community_error(ChatPreview& view, std::string text, ViewContext& cx);

// --- Community voice ---
/// Who is in voice in community `community`, or nothing.
[[nodiscard]] std::optional<std::vector<communities::VoicePerson>> community_voice_people(const ChatPreview& view,
                                                                                          std::size_t community,
                                                                                          quirn::Instant now);
/// Keeps the one-second ticker running exactly while live voice of the
/// selected community is shown.
void ensure_community_voice_ticker(ChatPreview& view, bool window_hidden, ViewContext& cx);
/// Room `room` of community `community`'s live voice; none when nothing is shown.
[[nodiscard]] std::optional<RoomVoiceState> room_voice_state(const ChatPreview& view, std::size_t community,
                                                             std::size_t room, quirn::Instant now);
/// Community `community`'s new reactions and new mentions: the reaction
/// inbox's threads and rooms of the signed-in session that belong to it.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> community_activity(const ChatPreview& view,
                                                                         std::size_t community);
/// Whether a room chat of the community holds an unsent draft.
[[nodiscard]] bool community_has_draft(const ChatPreview& view, std::size_t community);
/// A community entry's unread counts (reactions, mentions, unread rooms).
[[nodiscard]] std::array<std::uint64_t, 3> community_unread_counts(const ChatPreview& view, std::size_t community);

// --- Mention candidates ---
/// Whom a mention in text room chat `chat` may name: everyone at once
/// (owners and admins of a server community), then every other member
/// with a user name who sees the room; empty outside writable text rooms.
/// A room's fixed list is answered in place, uncopied (a composer frame asks
/// on every keystroke, over lists of many thousands); any other list is made
/// into `made`, which the answer then refers to.
[[nodiscard]] const std::vector<chat_rules::MentionCandidate>& mention_candidates(
    const ChatPreview& view, std::size_t chat, std::vector<chat_rules::MentionCandidate>& made);

// --- Quick panel ---
/// The quick panel: the settings button above the chats and communities
/// of `rail_items`, previewing an armed item drag's new order.
[[nodiscard]] quirn::AnyElement render_community_rail(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx);
/// The pointer entering (`entered`) or leaving the quick panel's slot
/// `position`, which shows chat or community `index`.
void hover_rail_slot(ChatPreview& view, std::size_t position, bool is_community, std::size_t index, bool entered,
                     ViewContext& cx);
/// A click on the quick panel's chat button opens the chat, unless it ends an armed drag.
void click_rail_chat(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Chat `chat`'s unread reactions and mentions ((0, 0) out of range).
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> chat_activity_counts(const ChatPreview& view, std::size_t chat);

// --- Rail overlays ---
/// The rail tooltip of the hovered rail item, above everything; none while
/// nothing is hovered or something covers the rail.
[[nodiscard]] std::optional<quirn::AnyElement> render_rail_tooltip(ChatPreview& view, quirn::Size viewport,
                                                                   std::optional<quirn::Point> pointer,
                                                                   ViewContext& cx);
[[nodiscard]] bool call_surface_fills_window(const ChatPreview& view);
/// The card under the pointer of a started room or category drag of a
/// community's room list; nothing while no such drag may show one.
[[nodiscard]] std::optional<quirn::AnyElement> render_room_drag_card(const ChatPreview& view);
/// The community card's more menu (overlay layer `CommunityCardMenu`).
[[nodiscard]] std::optional<quirn::AnyElement> render_community_card_menu(ChatPreview& view, quirn::Size viewport,
                                                                          ViewContext& cx);

// --- Room history ---
/// The service's answer to a room's notification mode: a failure puts
/// back the previous mode of the same room of the same list, silently.
void on_room_notification_level_set(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                    std::uint64_t list_generation, std::size_t community, std::size_t room,
                                    protocol::Uuid room_id, std::uint8_t previous, ViewContext& cx);
/// Reloads the room's window (the newest page without an anchor), making
/// every earlier history request of the room stale.
void reload_room_history(ChatPreview& view, std::size_t community, std::size_t room,
                         std::optional<protocol::Position> anchor, ViewContext& cx);
/// The same, except while a reading jump of the room's chat runs.
void refresh_room_history(ChatPreview& view, std::size_t community, std::size_t room,
                          std::optional<protocol::Position> anchor, ViewContext& cx);
/// The room's read step: its window is loaded again where it stands, and
/// the newest page, once the user looks at it, marks the room read.
void mark_room_read(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
void on_room_page_loaded(ChatPreview& view,
                         std::expected<client_core::communities::History, client_core::ClientError> result,
                         const RoomPageRequest& request, ViewContext& cx);
void apply_room_history_page(ChatPreview& view, std::size_t community, std::size_t room,
                             client_core::communities::History page, bool anchored, bool same_anchor, ViewContext& cx);
/// Asks for the page before the room's cursor, once at a time.
void load_older_room_page(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
void on_older_room_page_loaded(ChatPreview& view,
                               std::expected<client_core::communities::History, client_core::ClientError> result,
                               const RoomPageRequest& request, ViewContext& cx);
/// The retry of a failed older page ("room-older").
void retry_older_room_page(ChatPreview& view, std::size_t chat, ViewContext& cx);
void on_room_notification_preference_loaded(
    ChatPreview& view, std::expected<client_core::communities::NotificationPreference, client_core::ClientError> result,
    std::uint64_t list_generation, std::size_t community, std::size_t room, protocol::Uuid room_id, ViewContext& cx);
void on_room_read_marked(ChatPreview& view, std::expected<protocol::Position, client_core::ClientError> result,
                         std::uint64_t list_generation, ViewContext& cx);
/// Mutes or unmutes community `community` on its server; the shown value
/// changes only when the answer comes (`on_community_mute_set`).
void toggle_community_muted(ChatPreview& view, std::size_t community, ViewContext& cx);
/// The answer of a community's mute switch.
void on_community_mute_set(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                           std::uint64_t list_generation, std::size_t community, protocol::Uuid community_id,
                           bool muted, ViewContext& cx);

// --- Room list actions ---
/// Shows community `community`'s room list (a drag is abandoned, profile
/// cards close); one pending deletion opens its information form instead
/// of taking the focus.
void select_community(ChatPreview& view, std::size_t community, ViewContext& cx);
/// Opens chat `chat`, or joins the voice of a voice room the user may enter.
void open_chat_or_join_voice(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Presses on a category heading or a room row: a drag that is pending until it arms.
void begin_category_drag(ChatPreview& view, std::size_t community, std::size_t category, quirn::Point at,
                         ViewContext& cx);
void press_room_entry(ChatPreview& view, std::size_t community, std::size_t room, quirn::Point at, ViewContext& cx);
/// Hover handlers of the room list choosing the armed drag's target.
void target_top_slot(ChatPreview& view, std::size_t community, std::size_t slot, ViewContext& cx);
void target_category_heading(ChatPreview& view, std::size_t community, std::size_t top_slot, std::size_t category,
                             ViewContext& cx);
void target_category_room(ChatPreview& view, std::size_t community, std::size_t top_slot, std::size_t category,
                          std::size_t slot, ViewContext& cx);
void target_empty_category(ChatPreview& view, std::size_t community, std::size_t category, ViewContext& cx);
/// The armed drag's pointer left the room column: a categorised room goes
/// to the end of the top level, anything else has no target.
void target_outside_room_list(ChatPreview& view, ViewContext& cx);
void toggle_category_collapsed(ChatPreview& view, std::size_t community, std::size_t category, ViewContext& cx);
/// Ends the room list's drag: an armed drop that changes something moves
/// the item and saves the new layout.
void finish_room_drag(ChatPreview& view, ViewContext& cx);
/// Writes a new top level of `community` and saves what changed.
void apply_room_order(ChatPreview& view, std::size_t community, const std::vector<communities::RoomListEntry>& order,
                      std::optional<std::size_t> dragged_room, ViewContext& cx);
/// Sends layout changes one after another (the first failure stops the
/// rest); the community's details are reloaded afterwards.
void save_room_layout(ChatPreview& view, std::size_t community, std::vector<communities::CommunityChange> changes,
                      ViewContext& cx);
void apply_room_order_result(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                             std::size_t community, std::uint64_t epoch, ViewContext& cx);
/// Chats and communities merged in display order: pinned, drafts, activity.
[[nodiscard]] std::vector<std::pair<bool, std::size_t>> sort_chat_list(const ChatPreview& view,
                                                                       std::span<const std::size_t> chat_indices,
                                                                       std::span<const std::size_t> community_indices);

// --- Room send ---
/// Sends a room's message, or repeats the one still waiting under its id.
void send_to_room(ChatPreview& view, std::size_t community, std::size_t room,
                  client_core::communities::OutgoingRoomMessage message, ViewContext& cx);
void on_room_message_sent(ChatPreview& view,
                          std::expected<client_core::communities::RoomMessage, client_core::ClientError> result,
                          std::uint64_t epoch, std::size_t community, std::size_t room, std::size_t chat,
                          protocol::Uuid client_message_id, ViewContext& cx);
/// Hands a room chat's message to the room's send.
void send_to_room(ChatPreview& view, std::size_t chat, client_core::dm::OutgoingMessage message, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::communities
