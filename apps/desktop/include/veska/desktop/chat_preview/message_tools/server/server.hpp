#pragma once

/// The message tools' server side on the root view: the chat server context,
/// sending through the server, message actions, the change feed, message
/// details, typing and presence, and chat-sync updates. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/desktop/chat_preview/presence.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"

namespace veska::desktop::chat_preview {

// The message tools' records named here by reference only (tool_records.hpp).
class AccountKeySet;
struct CapabilitySets;

/// A held send's key: the chat index and the delivery mode.
using HeldSendKey = std::pair<std::uint64_t, std::uint64_t>;

/// The result of one presence publish: settles the server's entry and, when
/// the server accepted it, publishes again (a change made meanwhile).
void on_presence_published(ChatPreview& view, PresencePublished published, bool accepted, ViewContext& cx);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_tools::server {

/// The message tools' server side for one session: the details debounce, the
/// change feed's cursor, the hidden histories, the presence publishing, the
/// held and deferred sends, the message actions in flight and the last
/// reaction.
struct ServerTools {
  /// The waiting debounce of the message details (dropping it cancels it).
  std::optional<quirn::Task<void>> pending_details;
  /// The chat whose details were asked for and have not come yet (the
  /// debounce waits or the request runs).
  std::optional<std::size_t> details_awaited;
  /// The next_after of the last change page applied; none until the first.
  std::optional<protocol::Position> dm_changes_cursor;
  /// A page request runs; another fetch asked for meanwhile sets the second flag.
  bool dm_changes_in_flight = false;
  bool dm_changes_again = false;
  /// Chats whose whole history the user hid (never prefetched again).
  std::set<std::size_t> cleared_chats;
  /// The own presence's publishing record of each server session.
  PresencePublish presence_publish;
  /// Chats whose message waits 60 ms for the conversation's outbox write.
  std::set<std::size_t> deferred_send_chats;
  /// The request each hold keeps, by (chat index, delivery mode): a step
  /// sends only the request still held under its key.
  std::map<HeldSendKey, client_core::dm::OutgoingMessage> held_sends;
  /// Messages with an edit, deletion or reaction in flight: one action per message at a time.
  std::set<MessageRef> pending_message_actions;
  /// The reaction given last, kept beside `recent_reactions` while the
  /// account's shared preferences cannot be written.
  std::optional<std::string> last_reaction;
};

// --- Change feed ---
/// The chats the client keeps current, in priority order.
[[nodiscard]] std::vector<PrefetchTarget> history_prefetch_order(const ChatPreview& view);
void fetch_dm_changes(ChatPreview& view, ViewContext& cx);
/// A change page came back (`sent_cursor`: the cursor the request carried):
/// hidden histories and deleted messages leave the cached pages and the
/// loaded chats, the open chat catches up, the next page is asked for.
void apply_dm_changes(ChatPreview& view,
                      std::expected<client_core::Events<client_core::dm::MessageChange>, client_core::ClientError> page,
                      std::optional<protocol::Position> sent_cursor, ViewContext& cx);
/// Direct chat `chat` hides its history up to `position`: the rows go, the
/// cached details too; a chat left empty is cleared and closed.
void hide_history_through(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The open chat `chat` loads its newest page again (nothing for another chat).
void refresh_selected_history(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Chat activity ---
/// Turns one activity page of chat `chat` into its `ChatActivity` (marks
/// living `lifetime`); `direct_request` and `revision` are what the request
/// was made for. Notifies only when something visible changed.
void apply_thread_activity(ChatPreview& view, std::size_t chat, const protocol::Uuid& own, bool direct_request,
                           std::uint64_t revision, client_core::dm::ActivityPage page, std::chrono::seconds lifetime,
                           ViewContext& cx);
/// Whether chat `chat` shows its peers typing at `now`.
[[nodiscard]] bool chat_typing_shown(const ChatPreview& view, std::size_t chat, quirn::Instant now);
/// The largest position the peers of chat `chat` have read (none unknown).
[[nodiscard]] std::optional<std::int64_t> chat_peers_read_through(const ChatPreview& view, std::size_t chat);

// --- Chat server ---
/// Whether the server of chat `chat` announced the feature of `set`
/// (false without a context or the message tools).
[[nodiscard]] bool chat_server_announced(const ChatPreview& view, std::size_t chat, AccountKeySet CapabilitySets::*set);
/// Records the features `capabilities` offers for the server of `key` in
/// the capability sets (the public server search before all), and, for the
/// signed-in session's server, that its chats have a server context; whether
/// the server takes batch details (nothing else is recorded without them).
bool record_server_features(ChatPreview& view, const client_core::Capabilities& capabilities,
                            const client_core::session::AccountKey& key);
/// The name a message author shows with: the own name, a room member's
/// display name ("Участник" when not among the members), or the direct
/// chat's title.
[[nodiscard]] std::string author_display_name(const ChatPreview& view, std::size_t chat, const protocol::Uuid& author,
                                              const protocol::Uuid& own);
/// Hands a fetched file to the media viewer when it still waits for `key`.
void store_viewer_media(ChatPreview& view, const ViewerRequestKey& key, std::optional<ViewerMedia> media,
                        ViewContext& cx);
/// A new details generation and an immediate fetch for chat `chat`.
void restart_message_details(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Chat sync updates ---
/// Applies one update of the run started under chat-sync `generation`:
/// drops it when stale, else stores the version and the live state of the
/// watched threads and starts exactly the refreshes whose fields changed.
void apply_chat_sync_update(ChatPreview& view, ChatSyncUpdate update, std::uint64_t generation, ViewContext& cx);

// --- History deletion ---
/// "Удалить переписку": online, asks the server to hide direct chat
/// `chat`'s history through its newest position known now; offline,
/// clears the chat here. Rooms and the favourites chat only close the popup.
void delete_conversation_history(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The history deletion's result: the rows through the position go, or the error shows.
void on_history_hidden(ChatPreview& view, HistoryDeletionCapture capture,
                       std::expected<void, client_core::ClientError> result, ViewContext& cx);

// --- Message actions ---
/// Sends `action` for the loaded message at `position` of chat `chat`:
/// nothing without a server context, for a message not loaded or not yet
/// on the server, or while an action of that message runs. The result
/// goes to `apply_message_action_result`.
void send_message_action(ChatPreview& view, std::size_t chat, std::uint64_t position,
                         client_core::message_actions::MessageAction action, ViewContext& cx);
/// Removes the user's reaction `emoji` from the message when it carries
/// it, else adds it.
void send_reaction_change(ChatPreview& view, std::size_t chat, std::uint64_t position, std::string emoji,
                          ViewContext& cx);
/// An emoji picked for chat `chat`: as a reaction on message `position`
/// (on the server, or locally without a session), or typed into the composer.
void toggle_reaction(ChatPreview& view, std::size_t chat, EmojiUse use, std::uint64_t position, std::string emoji,
                     ViewContext& cx);
/// Shows the line of `error` under chat `chat`'s composer for 4.5 s.
void report_action_error(ChatPreview& view, std::size_t chat, const client_core::ClientError& error, ViewContext& cx);
/// A message action's result: the in-flight mark goes; in a chat still
/// served as captured, a success brings the chat in line (edit mode left,
/// cached message forgotten, history refreshed, recent reactions), a
/// failure shows its line.
void apply_message_action_result(ChatPreview& view, MessageActionCapture capture,
                                 std::expected<void, client_core::ClientError> result, ViewContext& cx);

// --- Message details ---
/// Call site of the details fetch's owner (nothing yet).
void spawn_message_details_fetch(ChatPreview& view, std::size_t chat, std::uint64_t generation, ViewContext& cx);
/// A details answer of the request started with `generation`; `last_id`
/// is the newest row id the request carried (zero: none).
void apply_message_details_result(
    ChatPreview& view,
    std::expected<std::vector<client_core::message_actions::Decorations>, client_core::ClientError> result,
    std::size_t chat, std::uint64_t generation, client_core::session::AccountKey key, ChatTarget target,
    protocol::Uuid last_id, ViewContext& cx);
/// Replaces the cached details of chat `chat` with `records`, keeping the
/// pictures already decoded for the same attachments.
void apply_message_details(ChatPreview& view, std::size_t chat,
                           std::vector<client_core::message_actions::Decorations> records, ViewContext& cx);

// --- Presence publish ---
/// The presence activity the window's state and the inputs give.
[[nodiscard]] PresenceActivity presence_activity(const ChatPreview& view);
/// Follows the main window's visibility and focus, then republishes.
void note_presence_window(ChatPreview& view, bool visible, bool focused, ViewContext& cx);
/// Sends one server's presence; its result settles the server's entry.
void start_presence_publish(ChatPreview& view, PresenceEntry presence, ViewContext& cx);
/// Unless a ticker already serves the current session: refreshes the
/// people's activities, publishes the own presence and starts the
/// once-a-second ticker whose step is `on_presence_tick`.
void start_presence_ticker(ChatPreview& view, ViewContext& cx);
/// One tick for the session of `epoch`: false (the ticker ends) once that
/// session is gone; otherwise the activities are refreshed, the chats'
/// typing and activity marks that are due are cleared (the view redrawn
/// when one was), the presence is published, and true.
[[nodiscard]] bool on_presence_tick(ChatPreview& view, std::uint64_t epoch, ViewContext& cx);

// --- Result handlers ---
/// A link preview came back: stored under its link, the open chat's rows measured anew.
void on_link_preview_loaded(ChatPreview& view, std::string url, LinkPreviewState state, ViewContext& cx);
/// A typing or read signal's answer: nothing changes, whatever it was,
/// except that a refused session ends.
void on_typing_or_read_sent(ChatPreview& view, std::expected<void, client_core::ClientError> result, ViewContext& cx);

// --- Send message ---
/// Offers chat `chat`'s submission to the server-side send (mode 0/1
/// scheduled, 2 normal, 3 silent; `schedule` the mode's value): true when it
/// was taken here (sent, started, refused with a message or ignored),
/// false when the ordinary room or direct paths take it.
[[nodiscard]] bool send_message(ChatPreview& view, std::size_t chat, std::uint8_t mode, std::int64_t schedule,
                                ViewContext& cx);
/// Routes a finished text message: scheduled modes to the scheduling, a
/// direct conversation to its outbox (held in 60 ms steps while the
/// conversation's outbox is being written), a room to the room send.
void dispatch_outgoing_message(ChatPreview& view, std::size_t chat, ChatTarget target,
                               client_core::dm::OutgoingMessage message, std::uint8_t mode, std::int64_t schedule,
                               ViewContext& cx);
/// The held message's 60 ms step: offered again while chat `chat` is still
/// the same target of the same server and its composer still holds the
/// message's reply and attachments; dropped otherwise.
void run_deferred_send(ChatPreview& view, std::size_t chat, client_core::session::AccountKey key, ChatTarget target,
                       client_core::dm::OutgoingMessage message, std::uint8_t mode, std::int64_t schedule,
                       ViewContext& cx);
/// Saves chat `chat`'s open edit (normal mode only): nothing when nothing
/// changed, its replacement files uploaded first, else the edit action.
void send_edit(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Whether chat `chat`'s composer still has exactly `reply` as its reply
/// target and exactly `attachments` as its client-chosen attachment ids.
[[nodiscard]] bool composer_unchanged(const ChatPreview& view, std::size_t chat, std::optional<protocol::Uuid> reply,
                                      const std::vector<protocol::Uuid>& attachments);
/// Whether a request is held under `key` and equals `message` field by
/// field (false without the message tools).
[[nodiscard]] bool held_send_matches(const ChatPreview& view, HeldSendKey key,
                                     const client_core::dm::OutgoingMessage& message);
/// One upload report of chat `chat`'s attachment send: it becomes the
/// attachment's upload mark while the composer still holds the attachment.
void apply_upload_report(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                         const ChatTarget& target, const client_core::message_actions::UploadEvent& report,
                         ViewContext& cx);
/// The end of chat `chat`'s attachment upload: the send mark goes, and the
/// message goes out when the composer still holds exactly its attachments.
void apply_upload_result(ChatPreview& view, std::expected<void, client_core::ClientError> result, std::size_t chat,
                         client_core::session::AccountKey key, ChatTarget target,
                         client_core::dm::OutgoingMessage message, std::uint8_t mode, std::int64_t schedule,
                         ViewContext& cx);
/// The end of an edit's replacement upload: the edit goes out when the edit
/// state still edits `position` with exactly those replacement files.
void apply_edit_upload_result(ChatPreview& view, std::expected<void, client_core::ClientError> result, std::size_t chat,
                              client_core::session::AccountKey key, ChatTarget target, std::uint64_t position,
                              client_core::message_actions::MessageAction::Edit edit, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::server
