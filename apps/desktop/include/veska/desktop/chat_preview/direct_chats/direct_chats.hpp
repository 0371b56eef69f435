#pragma once

/// The direct chats surface on the root view: the conversation list, history
/// pages, the outbox and sending, contacts, requests of other screens, the
/// chat wait and the chat upkeep. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chat_records.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"

namespace veska::desktop::chat_preview {
struct ActivityBatchAnswer;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::direct_chats {

/// The direct chat wait of the online session (its cursors are the direct
/// chats' `direct_events_after` and `direct_notified_through`).
struct ChatWaitState {
  /// The last chat version received; none at sign-in, after a page with
  /// more events, and after a cycle whose version wait gave none.
  std::optional<client_core::chat_sync::ChatVersion> chat_version;
  /// While set and not reached, cycles leave the version wait out.
  std::optional<quirn::Instant> chat_wait_retry_at;
  /// Moves on with every scheduling; a cycle's outcome of another value is dropped.
  std::uint64_t chat_wait_generation = 0;
  /// The unread count of the last events page (0 when it had none).
  std::uint64_t direct_unread_total = 0;
  /// The scheduled cycle waiting for its delay; replacing or dropping it cancels it.
  quirn::Task<void> chat_wait_task;
};

// --- Chat screen ---
/// The direct chat's history and send status row under its message list
/// (the notice and the `retry-history`, `retry-older`, `retry-send`
/// buttons); none for another chat or with nothing to show.
[[nodiscard]] std::optional<quirn::AnyElement> render_history_status_row(ChatPreview& view, std::size_t chat,
                                                                         ViewContext& cx);
/// The view's status line (`OnlineState::status_message`) at the top of
/// the chat list; none without one.
[[nodiscard]] std::optional<quirn::AnyElement> render_status_message(const ChatPreview& view);

// --- Chat wait ---
/// Schedules the next chat-wait cycle after `delay_seconds` (0, 2 or 5):
/// a new generation, the waiting cycle replaced (and so cancelled), the
/// upkeep loop started with the first scheduling. Nothing without a session.
void arm_chat_version_wait(ChatPreview& view, std::uint32_t delay_seconds, ViewContext& cx);
/// The scheduled delay of `generation` ended: one pass of the chat wait
/// with the view's cursor, conversation index, local store and version.
void start_chat_wait(ChatPreview& view, std::uint64_t generation, ViewContext& cx);
/// A pass's outcome, started with `generation` and with the version wait
/// used or not: versions, opened conversations, received messages and
/// their notices, then the next cycle. An older generation's does nothing.
void apply_chat_wait_result(ChatPreview& view, client_core::chat_sync::ChatWaitOutcome outcome,
                            std::uint64_t generation, bool used_version_wait, ViewContext& cx);
/// A message the chat wait received, applied to direct chat `chat`.
void apply_received_direct_message(ChatPreview& view, std::size_t chat, const client_core::dm::MailboxMessage& message,
                                   ViewContext& cx);
/// The session ended: the waiting cycle dropped, outcomes in flight made
/// stale, the version and the retry forgotten.
void drop_chat_wait(ChatPreview& view);

// --- Contacts ---
/// "Добавить в контакты": accepts the peer's pending contact request (one
/// at a time per chat; never for a blocked peer).
void accept_contact_request(ChatPreview& view, std::size_t chat, ViewContext& cx);
void apply_contact_added(ChatPreview& view, std::expected<void, client_core::ClientError> result, std::size_t chat,
                         protocol::DmKey conversation, ViewContext& cx);
/// Loads the list of accounts the user has blocked.
void refresh_blocked_peers(ChatPreview& view, ViewContext& cx);
void apply_blocked_peers(ChatPreview& view,
                         std::expected<std::vector<client_core::blocks::BlockEntry>, client_core::ClientError> result,
                         std::uint64_t epoch, ViewContext& cx);
/// Blocks or unblocks `account` at once on screen, then on the server.
void set_peer_blocked(ChatPreview& view, protocol::Uuid account, std::string text,
                      client_core::blocks::Blocking blocking, ViewContext& cx);
void apply_peer_block_set(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                          protocol::Uuid account, ViewContext& cx);
/// Sets a direct chat's contact state (unless a block or contact request
/// of it runs) and keeps the blocked accounts in step.
void set_contact_state(ChatPreview& view, std::size_t chat, ConversationStatus state, ViewContext& cx);
/// Recomputes which direct chats the user may write in.
void refresh_write_permissions(ChatPreview& view, ViewContext& cx);
/// Fetches the conversation with `account` again, when the list has one.
void refresh_conversation_with(ChatPreview& view, const protocol::Uuid& account, ViewContext& cx);
/// The server hid a conversation's history up to `marker`, or one message
/// of it: the account's cached page follows, in the background (nothing
/// without an open account store).
void clear_cached_history(ChatPreview& view, protocol::DmKey conversation, std::uint64_t marker, ViewContext& cx);
void forget_cached_message(ChatPreview& view, protocol::DmKey conversation, protocol::Uuid message, ViewContext& cx);

// --- Conversation list ---
/// A chat's message list of `items` items (the header item and one per row).
[[nodiscard]] quirn::ListState new_message_list(ChatPreview& view, std::size_t chat, std::size_t items,
                                                ViewContext& cx);
/// Starts the direct-call service once per session, when the main window
/// exists and the server offers direct calls (the service itself is the
/// call checks' `start_direct_call_service`).
void start_direct_call_service(ChatPreview& view, ViewContext& cx);
/// Reloads the direct conversations of the signed-in session: opens the
/// conversation with oneself and fetches the list's first page; its result
/// is `apply_direct_bootstrap`.
void refresh_direct_conversations(ChatPreview& view, ViewContext& cx);
/// Finds or makes the direct chat of a conversation and updates its names
/// and contact state; its chat index.
std::size_t ensure_chat_composer(ChatPreview& view, const client_core::dm::Conversation& conversation, ViewContext& cx);
/// Applies one row of the conversation list.
void apply_conversation_summary(ChatPreview& view, const client_core::dm::ConversationSummary& summary,
                                ViewContext& cx);
/// The result of the session's first conversation load.
void apply_direct_bootstrap(ChatPreview& view,
                            std::expected<direct_chats::DirectBootstrap, client_core::ClientError> result,
                            ViewContext& cx);
/// Opens (or creates) the direct conversation with a person and selects
/// it when the answer comes, unless a search or a selection came between.
void open_direct_conversation(ChatPreview& view, client_core::dm::ConversationTarget target, ViewContext& cx);
void apply_opened_conversation(ChatPreview& view,
                               std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                               std::pair<std::uint64_t, std::uint64_t> guard, ViewContext& cx);
/// Fetches the conversation list's next page (nothing while one loads or
/// when there is none).
void load_more_conversations(ChatPreview& view, ViewContext& cx);
void apply_more_conversations(ChatPreview& view,
                              std::expected<client_core::dm::ConversationPage, client_core::ClientError> result,
                              ViewContext& cx);

// --- Direct requests ---
/// Re-reads direct chat `chat`'s conversation to learn its contact state
/// (after the blocked-people list or a block changed); nothing for the
/// favourites chat or a chat that is not direct.
void reload_contact_state(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The same re-read for the direct chat with `peer`; nothing while no
/// chat with that peer is listed.
void reopen_direct_conversation(ChatPreview& view, protocol::Uuid peer, ViewContext& cx);
/// The re-read answered: a contact state it carries becomes the chat's;
/// an error changes nothing.
void apply_reloaded_contact_state(ChatPreview& view,
                                  std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                  std::size_t chat, ViewContext& cx);
/// The call's participants menu opens `participant`'s conversation before
/// showing the person's card.
void open_participant_profile(ChatPreview& view, protocol::Uuid participant, direct_chats::ProfileCardRequest request,
                              ViewContext& cx);
/// A participant's conversation answered: the card step is queued unless
/// its contact state is blocked (either way) or the person is among
/// `blocked_peers`; an error only ends a refused session.
void apply_participant_conversation(ChatPreview& view,
                                    std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                    direct_chats::ProfileCardRequest request, ViewContext& cx);
/// A person link opens the person's conversation before showing the card.
void open_person_profile(ChatPreview& view, client_core::dm::ConversationTarget person,
                         direct_chats::ProfileCardRequest request, ViewContext& cx);
/// The person's conversation answered: the card step is queued; an error
/// only ends a refused session.
void apply_profile_conversation(ChatPreview& view,
                                std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                direct_chats::ProfileCardRequest request, ViewContext& cx);
/// The invitation send to `contact` answered: on the invitation card that
/// still carries `token` and the contact's `client_message_id`, the
/// contact becomes sent, or ready again with the card's status
/// "Приглашение не отправлено. Можно повторить.".
void apply_invitation_sent(ChatPreview& view,
                           std::expected<client_core::dm::MailboxMessage, client_core::ClientError> result,
                           InvitationToken token, protocol::DmKey contact, protocol::Uuid client_message_id,
                           ViewContext& cx);
/// Tells chat `chat`'s server that the user started (or stopped) typing;
/// nothing without a server context. The answer changes nothing.
void send_chat_signal(ChatPreview& view, std::size_t chat, bool typing, ViewContext& cx);
/// Withdraws chat `chat`'s typing indicator when one was sent: the chat
/// leaves the typing map and, for a server with the batch details, the
/// stop signal goes out.
void stop_typing(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The card steps, queued on the request's window (each runs its hook).
void show_participant_profile(ChatPreview& view, const client_core::dm::Conversation& conversation,
                              const direct_chats::ProfileCardRequest& request, quirn::Window& window, ViewContext& cx);
void show_person_profile(ChatPreview& view, const client_core::dm::Conversation& conversation,
                         const direct_chats::ProfileCardRequest& request, quirn::Window& window, ViewContext& cx);

// --- History pages ---
/// Applies one message (our confirmed one or one that arrived) to a direct chat.
void apply_direct_message(ChatPreview& view, std::size_t chat, const client_core::dm::MailboxMessage& message,
                          ViewContext& cx);
/// (Re)loads a page of a direct chat's history: the newest one, or the
/// page before `before`.
void load_direct_history(ChatPreview& view, std::size_t chat, std::optional<protocol::Position> before,
                         ViewContext& cx);
/// Loads the page before the chat's oldest loaded message.
void load_older_direct_history(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// A history page's result: `cached` is the account's copy of the newest
/// page, shown (marked failed) when the newest page could not be fetched.
void apply_direct_history_page(ChatPreview& view,
                               std::expected<client_core::dm::HistoryPage, client_core::ClientError> result,
                               std::size_t chat, std::uint64_t generation, bool same_request, ViewContext& cx,
                               std::optional<client_core::dm::HistoryPage> cached = std::nullopt);
void apply_older_direct_history(ChatPreview& view,
                                std::expected<client_core::dm::HistoryPage, client_core::ClientError> result,
                                std::size_t chat, std::uint64_t generation, std::uint64_t older_generation,
                                ViewContext& cx);
/// `retry-history`: the chat's current page again, unless a read is under
/// way (reading step 1 to 3).
void retry_history(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `retry-older`: the older page again.
void retry_older_history(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `retry-send`: the chat's first queued message (of any chat for a chat
/// that is not direct).
void retry_send(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The selected direct chat's newest page again after a failed load, when
/// none is in flight and no read is under way.
void resume_direct_history(ChatPreview& view, ViewContext& cx);
/// Deferred by a drawn row near the top: the selected direct chat's older
/// page, unless one loads, none is left or the last one failed.
void extend_history_backwards(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Outbox ---
/// The direct path of a send: checked, given a fresh client id, written to
/// the outbox and only then queued (or the conversation's last queued
/// entry sent again when `message` repeats it).
void queue_direct_message(ChatPreview& view, std::size_t chat, DmKey conversation,
                          client_core::dm::OutgoingMessage message, ViewContext& cx);
/// Sends chat `chat`'s first queued message (its pending key), else the
/// oldest sendable one.
void send_queued_direct_message(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Starts sending one queued message unless one is in flight: the entry
/// with `target`, or without one the oldest that is not rejected.
void send_next_direct_message(ChatPreview& view, std::optional<Uuid> target, ViewContext& cx);
/// Recomputes the queue marker of direct chat `chat`.
void refresh_chat_queue_state(ChatPreview& view, std::size_t chat);
/// The periodic step's sending: the oldest waiting message goes again.
void resume_direct_work(ChatPreview& view, ViewContext& cx);
/// Forgets in chat `chat`'s composer the reply and attachments that left with a message.
void clear_sent_composer_parts(ChatPreview& view, std::size_t chat, std::optional<Uuid> reply,
                               const std::vector<Uuid>& attachments, ViewContext& cx);
/// The outbox write's result: the entry joins `outgoing_queue`, or the
/// composer shows why it did not.
void apply_queued_message_stored(ChatPreview& view, StoreResult<void> result, std::size_t chat, Queued entry,
                                 ViewContext& cx);
/// The send's result: the in-flight key cleared, the queue settled as the
/// outbox was, the next message sent.
void on_direct_message_sent(ChatPreview& view, DirectSendOutcome outcome, DmKey conversation, Uuid key,
                            ViewContext& cx);
/// The click of `delivery-prev-month` (direction < 0) or
/// `delivery-next-month` (> 0): on a calendar page of the send-mode menu
/// the shown month becomes `shown` moved by one month, its day clamped.
void move_delivery_month(ChatPreview& view, std::chrono::year_month_day shown, int direction, ViewContext& cx);
// `direct_chat_of`, which the message tools use too, is in `records/direct_chats.hpp`.

// --- Upkeep ---
/// Publishes the interest of what the view shows to the running
/// synchronisation when it changed.
void publish_watch_interest(ChatPreview& view, ViewContext& cx);
/// One tick of the chat upkeep: publishes the interest; while
/// synchronisation is live refreshes the communities, the activity, the
/// outbox and the stale areas once due, else polls everything; answers
/// the sleep before the next tick (`upkeep_sleep`).
[[nodiscard]] quirn::Duration upkeep_tick(ChatPreview& view, ViewContext& cx);
/// What the watch interest reads of the view: its chats in list order, the
/// selection, the people search and the communities.
[[nodiscard]] InterestInputs interest_inputs(const ChatPreview& view);
/// The interest of what the view shows for the signed-in session.
[[nodiscard]] client_core::chat_sync::SyncInterest watch_interest(const ChatPreview& view);
/// Signed in, with synchronisation running and its first snapshot applied.
[[nodiscard]] bool upkeep_synchronised(const ChatPreview& view);
/// Whether the chat wait has received a chat version (never until the
/// chat wait keeps one).
[[nodiscard]] bool has_chat_version(const ChatPreview& view);
[[nodiscard]] UpkeepPace upkeep_pace(const ChatPreview& view);
/// Starts one refresh of the upkeep, after `upkeep_trace` saw it.
void run_upkeep_step(ChatPreview& view, UpkeepStep step, ViewContext& cx);
/// Refreshes one due stale area as its row of the area table says.
void refresh_stale_area(ChatPreview& view, SyncArea area, ViewContext& cx);
/// The upkeep's pass while synchronisation is not live: everything polled.
void poll_server_state(ChatPreview& view, ViewContext& cx);
/// Starts the batched history refresh unless one runs, the message tools
/// or the signed-in session are missing, or nothing needs prefetching.
void start_batch_refresh(ChatPreview& view, ViewContext& cx);
/// Spawns the batch refresh of `order`: every chat's activity asked for at
/// once; its result clears the in-flight flag.
void spawn_batch_refresh(ChatPreview& view, std::vector<PrefetchTarget> order, ViewContext& cx);
/// The batch's answers: the in-flight flag cleared, then each chat still
/// served as asked shows its peers' typing, presence and reading marks.
void apply_batch_refresh(ChatPreview& view, std::vector<ActivityBatchAnswer> answers, ViewContext& cx);
void refresh_peer_activities(ChatPreview& view, ViewContext& cx);
void refresh_desktop_activity(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::direct_chats
