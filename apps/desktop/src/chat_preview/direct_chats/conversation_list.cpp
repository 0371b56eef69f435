// The direct conversations of the signed-in view: their chat entries, the
// rows of the conversation list, the session's first load of the list and
// its further pages.

#include <expected>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::dm::Conversation;
using client_core::dm::ConversationPage;
using client_core::dm::ConversationSummary;
using direct_chats::DirectBootstrap;

/// The main window's title of a signed-in account.
std::string signed_in_title(std::string_view display_name) { return "Veska — " + std::string(display_name); }

/// Opens the conversation with oneself (its names are the account's own),
/// then fetches the conversation list's first page.
runtime::Async<std::expected<DirectBootstrap, ClientError>> direct_bootstrap_task(
    client_core::ApiClient api, client_core::session::Session session) {
  // `api` and `session` are by-value parameters, so the coroutine frame owns them across both
  // awaits. With references, a caller whose objects went away while a request ran would leave them
  // dangling.
  auto own_target = client_core::dm::ConversationTarget::id(session.account_id());
  // g++12: the operations are named locals, not temporaries inside co_await.
  auto opening = client_core::dm::open_conversation(api, session, std::move(own_target));
  std::expected<Conversation, ClientError> own = co_await std::move(opening);
  // The list is requested only after the own conversation has opened, and the first error ends the
  // task. The receiver therefore gets both parts or one error, never half a bootstrap.
  if (!own) co_return std::unexpected(std::move(own.error()));
  // `nullopt` as the cursor asks for the first page; `load_more_conversations` makes the same call
  // with the stored cursor.
  auto listing = client_core::dm::list_conversations(api, session, std::nullopt);
  std::expected<ConversationPage, ClientError> page = co_await std::move(listing);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return DirectBootstrap{std::move(*own), std::move(*page)};
}

}  // namespace

// Returns the index of the conversation's chat entry, creating the entry when `find_chat` does not
// know the id. Calling it again for the same conversation refreshes names and contact state in
// place, so overlapping pages add no duplicates.
std::size_t direct_chats::ensure_chat_composer(ChatPreview& view, const Conversation& conversation, ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value());
  const std::string display_name = conversation.peer_display_name.value_or(conversation.peer_username);
  if (const auto found = direct_chats::find_chat(view.direct_chats, conversation.id)) {
    ChatEntry& entry = view.chats[*found];
    VESKA_VERIFY(entry.direct.has_value());
    // The favourites chat keeps its fixed title; the account's own name would otherwise replace it
    // here.
    if (!entry.favourites) entry.title = display_name;
    entry.direct->username = conversation.peer_username;
    // A reply without a contact state leaves the known status untouched instead of resetting it.
    if (conversation.contact) entry.direct->status = *conversation.contact;
    return *found;
  }
  VESKA_VERIFY(view.online->session != nullptr);
  // The new entry's index is the current size: with 5 chats it is 5. The index entry, the composer
  // and the message list all receive this number before the entry exists, so nothing may be added
  // to or removed from `view.chats` until the `push_back` below.
  const std::size_t chat = view.chats.size();
  direct_chats::index_chat(view.direct_chats, conversation.id, chat);
  // A conversation whose peer is the account itself is the favourites chat.
  const bool favourites = conversation.peer_id == view.online->session->account_id();
  // Nobody is blocked until the blocked-people list is loaded: every chat may write.
  const bool may_write = true;
  ChatEntry entry;
  entry.composer = message_tools::composer::new_composer_input(view, chat, favourites, may_write, cx);
  entry.title = favourites ? std::string(direct_chats::k_favourites_title) : display_name;
  entry.favourites = favourites;
  entry.may_write = may_write;
  entry.history_at_newest = true;
  DirectChat& direct = entry.direct.emplace();
  direct.conversation_id = conversation.id.to_string();
  // The two members come from the conversation key in its low and high order, which does not tell
  // which one is the own account. Code that needs the peer has to compare both with the session's
  // account id, as `peer_of` in the contacts code does.
  direct.first_member = conversation.id.low();
  direct.second_member = conversation.id.high();
  direct.username = conversation.peer_username;
  if (conversation.contact) direct.status = *conversation.contact;
  entry.message_list = new_message_list(view, chat, 1, cx);
  view.chats.push_back(std::move(entry));
  // Runs after the `push_back`, since it is given the index and `view.chats[chat]` exists only
  // from then on.
  message_tools::delivery_modes::restore_draft(view, chat, cx);
  return chat;
}

// Creates the list state whose callback renders one history row on demand. The callback keeps the
// chat's index, not the entry, so it stays tied to that position in `view.chats`.
quirn::ListState direct_chats::new_message_list(ChatPreview& /*view*/, std::size_t chat, std::size_t items,
                                                ViewContext& cx) {
  auto weak = cx.weak_entity();
  return quirn::ListState(items, quirn::ListAlignment::Bottom, 300,
                          [weak, chat](std::size_t item, quirn::ElementContext& ecx) -> quirn::AnyElement {
                            // The list state can outlive the view, so the callback holds a weak
                            // handle and yields an empty element once the view is gone. A strong
                            // handle would let the view's own list keep the view alive.
                            auto strong = weak.upgrade();
                            if (!strong || ecx.app() == nullptr) return quirn::AnyElement();
                            return ecx.app()->update_entity(*strong, [&](ChatPreview& self, ViewContext& vcx) {
                              return render_history_row(self, chat, item, ecx, vcx);
                            });
                          });
}

void direct_chats::apply_conversation_summary(ChatPreview& view, const ConversationSummary& summary, ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value() && view.online->session != nullptr);
  const std::size_t chat = ensure_chat_composer(view, summary.conversation, cx);
  // Taken only after `ensure_chat_composer`, which may append to `view.chats`; a reference from
  // before that could be invalid.
  ChatEntry& entry = view.chats[chat];
  VESKA_VERIFY(entry.direct.has_value());
  direct_chats::apply_summary_to_row(*entry.direct, summary, entry.favourites, view.online->session->account_id(),
                                     *view.local_clock);
}

// Starts the bootstrap of a session: the own conversation plus the first list page. A session must
// exist, which is verified here rather than skipped quietly as in `load_more_conversations`.
void direct_chats::refresh_direct_conversations(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  // No in-flight guard: every call asks again, and the result of an ended
  // session is dropped by the epoch check.
  spawn_background(root_view, cx, direct_bootstrap_task(root_view.online->http_client, *root_view.online->session),
                   [](ChatPreview& view, std::expected<DirectBootstrap, ClientError> result, ViewContext& context) {
                     apply_direct_bootstrap(view, std::move(result), context);
                   });
}

// Applies the bootstrap in a fixed order: account names and title, positions and cursor, chat
// entries, and only then the outbox, the follow-up loads and the chat wait, which work on the
// state filled in before them.
void direct_chats::apply_direct_bootstrap(ChatPreview& view, std::expected<DirectBootstrap, ClientError> result,
                                          ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  OnlineState& state = *view.online;
  if (!result) {
    // An authentication error ends the session and nothing more is done here; other errors become
    // the sign-in message.
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    online::set_sign_in_message(view, cx, client_error_text(result.error()));
    return;
  }
  DirectBootstrap& bootstrap = *result;
  state.sign_in_in_flight = false;
  view.direct_chats.account_username = bootstrap.own.peer_username;
  view.direct_chats.account_display_name = bootstrap.own.peer_display_name.value_or(bootstrap.own.peer_username);
  state.window_title = signed_in_title(view.direct_chats.account_display_name);
  const std::vector<ConversationSummary>& rows = bootstrap.page.conversations;
  // The first row is taken as the newest conversation. If its last position is 42, both markers
  // below start at 42; with no conversations they start at 0.
  const std::int64_t newest = rows.empty() ? 0 : rows.front().last_position.value();
  view.direct_chats.direct_events_after = newest;
  view.direct_chats.direct_notified_through = newest;
  // An empty cursor means there are no further pages, and `load_more_conversations` then returns
  // without a request.
  view.direct_chats.conversations_older_cursor = bootstrap.page.next_before;
  // The own conversation goes in before the rows, so in an empty chat list it gets index 0. If the
  // page lists it too, that row updates the same entry.
  ensure_chat_composer(view, bootstrap.own, cx);
  for (const ConversationSummary& summary : rows) apply_conversation_summary(view, summary, cx);
  // Messages the local outbox kept from an earlier run go out now.
  send_next_direct_message(view, std::nullopt, cx);
  // The follow-up loads of the session: the server's features (and with
  // them chat synchronisation), the drafts, the accounts the user has
  // blocked and the community features.
  online::refresh_server_features(view, cx);
  // The session is checked again because the call above was given the whole view. The shared
  // pointer copied below keeps the session alive while `sync_drafts` uses the reference.
  if (view.online && view.online->session != nullptr) {
    const std::shared_ptr<const client_core::session::Session> session = view.online->session;
    message_tools::delivery_modes::sync_drafts(view, *session, DraftSync::Now, cx);
  }
  refresh_blocked_peers(view, cx);
  run_operation(view.communities_operations->refresh_capabilities, view, cx);
  cx.notify();
  // The first chat wait starts now, from the newest conversation's position.
  arm_chat_version_wait(view, 0, cx);
  start_direct_call_service(view, cx);
}

// Does nothing until the main window exists and the server offers direct calls, and does its work
// once per `OnlineState`, so it can be called repeatedly.
void direct_chats::start_direct_call_service(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  OnlineState& state = *view.online;
  if (!view.main_window_handle || !state.features.direct_calls || state.direct_call_service_started) return;
  // Raised before the callback runs, so a call made from inside it returns at the check above.
  state.direct_call_service_started = true;
  if (view.call_checks.start_direct_call_service) view.call_checks.start_direct_call_service(view, cx);
}

void direct_chats::open_direct_conversation(ChatPreview& root_view, client_core::dm::ConversationTarget target,
                                            ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  // The guard records both counters at the time of the request. If it is (4, 7) and the user then
  // selects another chat, the view moves to (4, 8), and the late result no longer matches.
  const std::pair<std::uint64_t, std::uint64_t> guard{root_view.direct_chats.people_search_generation,
                                                      root_view.selection_generation};
  // The same request is already under way.
  if (root_view.direct_chats.open_guard == guard) return;
  root_view.direct_chats.open_guard = guard;
  root_view.direct_chats.open_error_text.reset();
  spawn_background(
      root_view, cx,
      client_core::dm::open_conversation(root_view.online->http_client, *root_view.online->session, std::move(target)),
      [guard](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
        apply_opened_conversation(view, std::move(result), guard, context);
      });
}

void direct_chats::apply_opened_conversation(ChatPreview& view, std::expected<Conversation, ClientError> result,
                                             std::pair<std::uint64_t, std::uint64_t> guard, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  // A newer request may have stored its own guard meanwhile; only the request that still owns the
  // guard clears it.
  if (view.direct_chats.open_guard == guard) view.direct_chats.open_guard.reset();
  if (!result) {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    view.direct_chats.open_error_text = client_error_text(result.error());
    cx.notify();
    return;
  }
  // The conversation gets its entry even when the user has moved on; only the selection below
  // depends on the guard.
  const std::size_t chat = ensure_chat_composer(view, *result, cx);
  // A search or a selection since the request: the user has moved on.
  if (guard == std::pair{view.direct_chats.people_search_generation, view.selection_generation})
    reading::select_chat(view, chat, cx);
  cx.notify();
}

// Requests the next page of older conversations. The loading flag allows one page request at a
// time, so repeated calls from the list's end do not fetch the same page twice.
void direct_chats::load_more_conversations(ChatPreview& root_view, ViewContext& cx) {
  // The chat list's end asks in the local example too, which has no pages.
  if (!root_view.online || root_view.online->session == nullptr) return;
  if (root_view.direct_chats.conversation_page_loading || !root_view.direct_chats.conversations_older_cursor) return;
  root_view.direct_chats.conversation_page_loading = true;
  spawn_background(root_view, cx,
                   client_core::dm::list_conversations(root_view.online->http_client, *root_view.online->session,
                                                       root_view.direct_chats.conversations_older_cursor),
                   [](ChatPreview& view, std::expected<ConversationPage, ClientError> result, ViewContext& context) {
                     apply_more_conversations(view, std::move(result), context);
                   });
}

void direct_chats::apply_more_conversations(ChatPreview& view, std::expected<ConversationPage, ClientError> result,
                                            ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  // Cleared before the result is examined, so a failed page can be requested again as well.
  view.direct_chats.conversation_page_loading = false;
  if (!result) {
    // The cursor stays: the next call asks for the same page again.
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  // Moves the cursor on only after a successful page; an empty one ends the paging.
  view.direct_chats.conversations_older_cursor = result->next_before;
  // Rows for conversations already in the list update their entries, and new ones are appended to
  // `view.chats`, so existing indices stay valid.
  for (const ConversationSummary& summary : result->conversations) apply_conversation_summary(view, summary, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
