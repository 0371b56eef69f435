// A server text room's history in its chat: the reload of the window (the
// newest page, or the page before an anchor), the page results, the older
// pages on scrolling up, the mention notices of new rows, the read mark and
// the room's notification preference, and the mute switch of the whole
// community.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::History;
using communities::has_status;

/// The notice's chime of a mention, and the banner target of a chat.
constexpr std::uint8_t k_mention_chime = 1;
/// The chime of a room message announced from a refreshed page.
constexpr std::uint8_t k_history_message_chime = 11;
// Mention notices and message notices both use this kind and carry the chat's index as the target
// id.
constexpr std::uint8_t k_chat_target = 0;

/// The server text room at (community, room) with its history state, or
/// null when the indices name none.
RoomEntry* history_room(ChatPreview& view, std::size_t community, std::size_t room) {
  // The bounds are checked before the entry is touched, because indices carried by an answer or a
  // retry can name a place that the lists no longer have.
  if (community >= view.communities.size() || room >= view.communities[community].rooms.size()) return nullptr;
  RoomEntry& entry = view.communities[community].rooms[room];
  if (!entry.history || entry.server != RoomServer::Text) return nullptr;
  return &entry;
}

/// Where the reader is: the first row in view and the offset into it; kind
/// 0 when the list is at its end or shows no row.
ScrollRequest reader_place(const ChatEntry& entry) {
  // At the tail there is no place to keep: the caller scrolls a reloaded newest page to its end
  // anyway.
  if (entry.message_list.is_following_tail()) return {};
  const quirn::ListOffset top = entry.message_list.logical_scroll_top();
  // The list holds one item ahead of the message rows, so item 5 is messages[4]. Item 0 is that
  // leading item; it maps to the first message with offset 0, since an offset into the leading
  // item says nothing about a row.
  const std::size_t row = top.item_ix == 0 ? 0 : top.item_ix - 1;
  // Also covers an empty chat, where row 0 is already past the end.
  if (row >= entry.messages.size()) return {};
  auto position = protocol::Position::create(static_cast<std::int64_t>(entry.messages[row].id));
  if (!position) return {};
  return ScrollRequest{.kind = 1, .position = *position, .offset_px = top.item_ix == 0 ? 0.0F : top.offset_in_item};
}

}  // namespace

// --- The reload ---

void communities::refresh_room_history(ChatPreview& view, std::size_t community, std::size_t room,
                                       std::optional<protocol::Position> anchor, ViewContext& cx) {
  // Callers must pass valid indices; unlike history_room, which answers null, a bad one here is a
  // broken precondition.
  VESKA_VERIFY(community < view.communities.size() && room < view.communities[community].rooms.size());
  const std::uint8_t state =
      message_tools::state::reading_entry_state(view, view.communities[community].rooms[room].chat_index);
  // Reading states 1 to 3 hold back this reload. Code that must reload in any state calls
  // reload_room_history directly.
  if (state >= 1 && state <= 3) return;
  reload_room_history(view, community, room, anchor, cx);
}

// Sends no mark itself: it reloads the window at its present anchor, and apply_room_history_page
// moves the read mark if that page is the newest one and the user is looking at it.
void communities::mark_room_read(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx) {
  RoomEntry* entry = history_room(view, community, room);
  if (entry == nullptr) return;
  refresh_room_history(view, community, room, entry->history->anchor, cx);
}

// Starts a fresh window for the room: no anchor asks for the newest page, an anchor for the page
// before it. Bumping both generations makes every earlier reload and older-page answer stale, so
// only the last reload started may fill the chat.
void communities::reload_room_history(ChatPreview& root_view, std::size_t community, std::size_t room,
                                      std::optional<protocol::Position> anchor, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  RoomEntry* entry = history_room(root_view, community, room);
  if (entry == nullptr || entry->deleted || entry->voice || entry->kind == k_room_voice) return;
  const CommunityEntry& owner = root_view.communities[community];
  const client_core::session::Session& session = *root_view.online->community_session;
  // The key comparison needs a server community, so is_local comes first. A community that belongs
  // to another account than the session's is left alone, because the request would go out under
  // the wrong account.
  if (owner.is_local() || !(*owner.server_key == session.account_key())) return;
  RoomHistory& history = *entry->history;
  const std::uint64_t page_generation = ++history.page_generation;
  const std::uint64_t refresh_generation = ++history.refresh_generation;
  // An older page still on its way will fail the generation check and return without touching this
  // flag, so it has to be cleared here or paging would stay blocked.
  history.older_page_in_flight = false;
  history.older_page_flag = false;
  if (!anchor) history.detached_flag = false;
  // Must be compared before the next line overwrites the anchor. Two empty anchors count as the
  // same, so refreshing the newest page keeps the reader's place and can end as unchanged.
  const bool same_anchor = history.anchor == anchor;
  history.anchor = anchor;
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  // Set before the request goes out, so reloads that follow quickly do not ask again. The answer's
  // handler clears it when a later reload should retry.
  if (!entry->notification_preference_requested) {
    entry->notification_preference_requested = true;
    spawn_background(
        root_view, cx,
        client_core::message_actions::fetch_room_notification_preference(root_view.online->http_client, session,
                                                                         entry->room_id),
        [generation = root_view.community_view->community_list_generation, community, room, id = entry->room_id](
            ChatPreview& view, std::expected<client_core::communities::NotificationPreference, ClientError> result,
            ViewContext& context) {
          on_room_notification_preference_loaded(view, std::move(result), generation, community, room, id, context);
        });
  }
  // The request travels with the answer by value. Indices and generations are kept instead of
  // pointers, since the community list can change while the fetch runs.
  const RoomPageRequest request{.epoch = epoch,
                                .community = community,
                                .room = room,
                                .chat = entry->chat_index,
                                .anchored = anchor.has_value(),
                                .same_anchor = same_anchor,
                                .page_generation = page_generation,
                                .refresh_generation = refresh_generation};
  spawn_background(
      root_view, cx,
      client_core::communities::fetch_room_history(root_view.online->http_client, session, entry->room_id, anchor),
      [request](ChatPreview& view, std::expected<History, ClientError> result, ViewContext& context) {
        on_room_page_loaded(view, std::move(result), request, context);
      });
}

void communities::on_room_page_loaded(ChatPreview& view, std::expected<History, ClientError> result,
                                      const RoomPageRequest& request, ViewContext& cx) {
  // The answer is dropped when the user signed out, the communities were synced anew, or another
  // chat was opened meanwhile. The epoch is compared before any index is used.
  if (!view.online || view.online->community_sync->communities_epoch != request.epoch ||
      view.selected_chat != request.chat)
    return;
  // The reading state is asked again because it can have changed since the request started; state
  // 1 refuses the page.
  if (message_tools::state::reading_entry_state(view, request.chat) == 1) return;
  RoomEntry* entry = history_room(view, request.community, request.room);
  // Only the refresh generation counts here. An older-page request started after this reload moves
  // the page generation alone and must not discard the reload.
  if (entry == nullptr || entry->history->refresh_generation != request.refresh_generation) return;
  if (!result) {
    chat_rules::cancel_reading_work(view, request.chat);
    // 403 and 404 mean the room is closed to the user or gone: it is removed, its profile pages
    // are closed and the community's details are reloaded. Other failures leave the room and its
    // rows as they were. The error is reported in both cases.
    if (has_status(result.error(), {403, 404})) {
      remove_community_room(view, request.community, request.room, RoomGone::Yes, cx);
      view.profile_stack.close_for_room(request.community, request.room);
      reload_community_details(view, request.community, cx);
    }
    report_community_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  apply_room_history_page(view, request.community, request.room, std::move(*result), request.anchored,
                          request.same_anchor, cx);
}

// --- Applying a page ---

void communities::apply_room_history_page(ChatPreview& root_view, std::size_t community, std::size_t room, History page,
                                          bool anchored, bool same_anchor, ViewContext& cx) {
  // The session is needed below to tell the user's own messages from others and to send the read
  // mark, so nothing is applied without one.
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  VESKA_VERIFY(community < root_view.communities.size() && room < root_view.communities[community].rooms.size());
  VESKA_VERIFY(root_view.communities[community].rooms[room].history.has_value());
  const std::size_t chat = root_view.communities[community].rooms[room].chat_index;
  VESKA_VERIFY(chat < root_view.chats.size());
  const client_core::session::Session& session = *root_view.online->community_session;

  // The place has to be read before the merge, because the list reset further down forgets the
  // scroll position. A changed anchor shows another part of the history, where the old place has
  // no meaning.
  ScrollRequest place;
  if (same_anchor && message_tools::server::chat_server_supports_reading_state(root_view, chat))
    place = reader_place(root_view.chats[chat]);
  // True only for servers without reading state: there, having the community in an attended window
  // is enough to mark the page read.
  const bool looked_at = root_view.window_attended && root_view.selected_community == community &&
                         !message_tools::server::chat_server_supports_reading_state(root_view, chat);

  std::optional<protocol::Position> newest;
  // Taken now because the items are moved into the rows below. The last item is used as the
  // newest, which relies on the page being in ascending order. The maximum keeps an anchored,
  // older page from moving the community's last activity back.
  if (!page.items.empty()) {
    CommunityEntry& owner = root_view.communities[community];
    owner.last_message_at = std::max(owner.last_message_at, page.items.back().created_at_ms);
    newest = page.items.back().position;
  }
  // Covers every message of the page, including deleted and hidden ones that get no row. It is
  // built before the items are moved and installed only if the merge changes the rows.
  std::map<std::int64_t, protocol::Uuid> index;
  for (const auto& message : page.items) index.insert_or_assign(message.position.value(), message.id);

  const auto* hidden = root_view.message_tools ? &root_view.direct_chats.hidden_messages : nullptr;
  // A room whose level is "all messages" announces the newest new message
  // worth it (no deletion placeholder, not hidden); one whose level is
  // mentions only announces the mentions below.
  std::optional<client_core::communities::RoomMessage> announced;
  {
    const ChatEntry& shown = root_view.chats[chat];
    const CommunityEntry& owner = root_view.communities[community];
    const RoomEntry& room_entry = owner.rooms[room];
    // A chat that is open in an attended window is being read, so its plain messages are not
    // announced.
    const bool read_now = root_view.window_attended && root_view.selected_chat == chat;
    // The first page of a chat announces nothing: without earlier rows every message would look
    // new. Level 0 is required, and a server community must have neither a notification cursor nor
    // a mute. Servers with delivery modes get no notices from this path at all.
    if (!anchored && !shown.messages.empty() && !read_now && room_entry.notification_preference == 0 &&
        (owner.is_local() || (!owner.notification_cursor && !owner.notifications_muted)) &&
        !message_tools::server::chat_server_supports_delivery_modes(root_view, chat)) {
      const auto known = static_cast<std::int64_t>(shown.messages.back().id);
      std::vector<client_core::communities::RoomMessage> fresh;
      for (const auto& message : page.items) {
        const std::int64_t at = message.position.value();
        // With 120 as the last shown id, a page of 118 to 123 leaves 121, 122 and 123 to choose
        // from.
        if (at <= known) continue;
        if (hidden != nullptr && hidden->contains({chat, static_cast<std::uint64_t>(at)})) continue;
        // Copied, not moved: the same items are still needed for the rows.
        fresh.push_back(message);
      }
      announced = chat_rules::latest_room_preview(std::move(fresh), known, nullptr, {});
    }
  }
  std::vector<ChatMessage> rows =
      communities::room_message_rows(std::move(page.items), chat, hidden, session.account_id(),
                                     root_view.communities[community].members, *root_view.local_clock);
  // Runs while the chat still holds its old rows, the ones the page can be compared with. Anchored
  // pages are history, so their rows do not animate.
  rows = message_list::new_messages_to_animate(
      root_view, chat, std::move(rows), anchored ? message_list::AnimateRows::No : message_list::AnimateRows::Yes, cx);

  // Mentions of the user in rows newer than any shown before.
  ChatEntry& entry = root_view.chats[chat];
  const RoomEntry& room_entry = root_view.communities[community].rooms[room];
  const CommunityEntry& owner = root_view.communities[community];
  const std::string own_name = chat_rules::own_display_name(root_view);
  // Level 2 is the muted level and silences mentions too; other levels let them through. Unlike
  // the condition for plain messages, this one looks neither at the community's mute nor at
  // whether the chat is open. An empty own name is excluded, as there would be nothing to match.
  if (!anchored && !entry.messages.empty() && room_entry.notification_preference != 2 &&
      !message_tools::server::chat_server_supports_delivery_modes(root_view, chat) &&
      (owner.is_local() || !owner.notification_cursor) && !own_name.empty()) {
    // Must be read before the merge replaces the rows; afterwards the last id would be the page's
    // own and no row would count as new.
    const std::uint64_t shown_through = entry.messages.back().id;
    const communities::NoticeAlert alert =
        communities::notice_alert(chat_rules::notification_settings(root_view), communities::k_switch_mentions);
    for (const ChatMessage& row : rows) {
      // Each newer row that names the user gives its own notice, while plain messages give at most
      // one per page.
      if (row.outgoing || row.id <= shown_through || !ui::text_mentions(row.text, own_name)) continue;
      notification_banner::InAppNotification notice;
      notice.kind = k_chat_target;
      notice.target.id = chat;
      notice.community_index = community;
      notice.peer_account = row.author_id;
      notice.title = owner.name;
      notice.body = row.author + " · " + chat_rules::truncate_chars(row.text);
      notification_banner::notify_event(root_view, std::move(notice), alert.banner, alert.sound, alert.volume,
                                        k_mention_chime, cx);
    }
  }
  if (announced) {
    // The row is looked up again because it carries what the raw message lacks: the author's
    // display name and whether the user sent it. A message that got no row is not announced.
    const auto row = std::ranges::find(rows, static_cast<std::uint64_t>(announced->position.value()), &ChatMessage::id);
    // The user's own message and a mention (announced as one) are not news here.
    if (row != rows.end() && !row->outgoing && (own_name.empty() || !ui::text_mentions(row->text, own_name))) {
      notification_banner::InAppNotification notice;
      notice.kind = k_chat_target;
      notice.target.id = chat;
      notice.community_index = community;
      notice.peer_account = row->author_id;
      notice.title = owner.name;
      notice.body = row->author + " · " + chat_rules::truncate_chars(row->text);
      const communities::NoticeAlert alert =
          communities::notice_alert(chat_rules::notification_settings(root_view), communities::k_switch_messages);
      notification_banner::notify_event(root_view, std::move(notice), alert.banner, alert.sound, alert.volume,
                                        k_history_message_chime, cx);
    }
  }

  // Changes the chat's rows in place. All comparisons with the old rows, for notices and
  // animation, have to be finished by this point.
  const communities::RoomPageMerge merge = communities::merge_room_page(std::move(rows), anchored, same_anchor,
                                                                        entry.messages);
  RoomEntry& target = root_view.communities[community].rooms[room];
  if (merge != communities::RoomPageMerge::Unchanged) {
    // One item more than there are messages, for the leading item that reader_place and the
    // older-page splices also count on.
    entry.message_list.reset(entry.messages.size() + 1);
    // The default for the newest page; a saved place is restored over it at the end of this
    // method.
    if (!anchored) entry.message_list.scroll_to_end();
    target.history->message_index = std::move(index);
  } else {
    // Unchanged rows leave the list as it stands, so its scroll position is still right and the
    // saved place is dropped.
    place = ScrollRequest{};
  }
  entry.history_at_newest = !anchored;
  // Only the items were moved out of the page; its cursor is still valid here.
  target.history->next_before = page.next_before;

  // The second half of the condition stops repeated marks. With no unread messages and
  // read_through at 120, a page ending at 120 sends nothing, while one ending at 123 sends 123.
  // Anchored pages never mark anything as read.
  if (!anchored && newest && looked_at && (target.unread > 0 || *newest > target.read_through)) {
    target.unread = 0;
    // The local mark moves at once, without waiting for the server, and never backwards.
    target.read_through = std::max(target.read_through, *newest);
    spawn_background(
        root_view, cx,
        client_core::communities::mark_room_read(root_view.online->http_client, session, target.room_id, *newest),
        [generation = root_view.community_view->community_list_generation](
            ChatPreview& view, std::expected<protocol::Position, ClientError> result, ViewContext& context) {
          on_room_read_marked(view, std::move(result), generation, context);
        });
  }
  // Has to follow the list reset and the scroll to the end, which would otherwise override the
  // restored place.
  reading::restore_scroll_position(root_view, chat, place, cx);
  reading::arm_reading_timer(root_view, chat, cx);
  cx.notify();
}

// --- Older pages ---

void communities::load_older_room_page(ChatPreview& root_view, std::size_t community, std::size_t room,
                                       ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  RoomEntry* entry = history_room(root_view, community, room);
  if (entry == nullptr || entry->deleted) return;
  RoomHistory& history = *entry->history;
  // One older page at a time. An empty cursor means the start of the history was reached or paging
  // was ended, so there is nothing to ask for.
  if (history.older_page_in_flight || !history.next_before) return;
  const CommunityEntry& owner = root_view.communities[community];
  const client_core::session::Session& session = *root_view.online->community_session;
  if (owner.is_local() || !(*owner.server_key == session.account_key())) return;
  history.older_page_in_flight = true;
  // A new attempt clears the failure mark of the last one; this is how the retry takes effect.
  history.older_page_flag = false;
  // Only the page generation moves, so a reload already on its way still applies. The unchanged
  // refresh generation is sent along so that any reload started later makes this answer stale.
  const RoomPageRequest request{.epoch = root_view.online->community_sync->communities_epoch,
                                .community = community,
                                .room = room,
                                .chat = entry->chat_index,
                                .anchored = true,
                                .same_anchor = false,
                                .page_generation = ++history.page_generation,
                                .refresh_generation = history.refresh_generation};
  spawn_background(root_view, cx,
                   client_core::communities::fetch_room_history(root_view.online->http_client, session, entry->room_id,
                                                                history.next_before),
                   [request](ChatPreview& view, std::expected<History, ClientError> result, ViewContext& context) {
                     on_older_room_page_loaded(view, std::move(result), request, context);
                   });
  cx.notify();
}

void communities::on_older_room_page_loaded(ChatPreview& view, std::expected<History, ClientError> result,
                                            const RoomPageRequest& request, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != request.epoch ||
      view.selected_chat != request.chat)
    return;
  RoomEntry* entry = history_room(view, request.community, request.room);
  if (entry == nullptr) return;
  RoomHistory& history = *entry->history;
  // Returns without clearing the in-flight flag: it was reset by the reload that made this answer
  // stale, and may by now belong to a newer request.
  if (history.page_generation != request.page_generation || history.refresh_generation != request.refresh_generation) {
    return;
  }
  history.older_page_in_flight = false;
  if (!result) {
    // Scrolling stops asking until the retry; the cursor stays.
    history.older_page_flag = true;
    report_community_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  if (view.online->community_session == nullptr) return;
  // Added to the existing index, not replacing it, since the rows already shown stay. It has to
  // happen before the items are moved into rows.
  for (const auto& message : result->items) history.message_index.insert_or_assign(message.position.value(), message.id);
  const std::size_t chat = request.chat;
  VESKA_VERIFY(chat < view.chats.size());
  ChatEntry& chat_entry = view.chats[chat];
  const auto* hidden = view.message_tools ? &view.direct_chats.hidden_messages : nullptr;
  std::vector<ChatMessage> rows = communities::room_message_rows(
      std::move(result->items), chat, hidden, view.online->community_session->account_id(),
      view.communities[request.community].members, *view.local_clock);
  // An empty chat takes no older rows: the paging ends there.
  std::optional<std::int64_t> cursor;
  if (result->next_before && !chat_entry.messages.empty()) cursor = result->next_before->value();
  chat_rules::MergeResult merge{};
  // Older rows go in at the front. The result says how many were added there and how many of the
  // newest were dropped at the other end, and the list must be told the same counts.
  if (!chat_entry.messages.empty()) merge = chat_rules::merge_older_rows(std::move(rows), chat_entry.messages, cursor);
  // Counted before either splice, since the tail range is computed from the old size.
  const std::size_t items = chat_entry.message_list.item_count();
  // Never removes the leading item, even if more rows were dropped than the list holds.
  const std::size_t removed = std::min(merge.dropped, items > 0 ? items - 1 : 0);
  // The tail goes first, while the old indices hold. With 201 items, 30 dropped and 30 inserted,
  // items 171 to 200 are removed, then 30 are inserted at index 1 behind the leading item, which
  // gives 201 again.
  if (removed > 0) chat_entry.message_list.splice(items - removed, items, 0);
  if (merge.inserted > 0) chat_entry.message_list.splice(1, 1, merge.inserted);
  // The cursor only moves back in history: a page that answers the same or
  // a later cursor ends the paging instead of asking for it again.
  std::optional<protocol::Position> next;
  // With the cursor at 500, a merge that answers 450 moves it to 450; 500 or 510 leaves it empty,
  // and load_older_room_page then returns early.
  if (merge.cursor && history.next_before && *merge.cursor < history.next_before->value()) {
    if (auto position = protocol::Position::create(*merge.cursor)) next = *position;
  }
  history.next_before = next;
  // Dropped rows were the newest ones, so the chat no longer reaches the end of the history. A
  // reload without an anchor brings the newest page back and clears the detached flag.
  if (merge.dropped > 0) {
    history.detached_flag = true;
    chat_entry.history_at_newest = false;
  }
  if (merge.inserted > 0) message_tools::server::refresh_message_details(view, chat, cx);
  cx.notify();
}

// The chat is resolved to its room at the moment of the retry; a chat without a room link is
// ignored.
void communities::retry_older_room_page(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (chat >= view.chats.size() || !view.chats[chat].room) return;
  const RoomLink link = *view.chats[chat].room;
  load_older_room_page(view, link.community, link.room, cx);
}

// --- Small answers: preference, read mark, mute ---

void communities::on_room_notification_preference_loaded(
    ChatPreview& view, std::expected<client_core::communities::NotificationPreference, ClientError> result,
    std::uint64_t list_generation, std::size_t community, std::size_t room, protocol::Uuid room_id, ViewContext& cx) {
  // The same indices can name another room after the list was rebuilt, so the list generation is
  // compared first and the room id after the bounds check.
  if (view.community_view->community_list_generation != list_generation || community >= view.communities.size() ||
      room >= view.communities[community].rooms.size()) {
    return;
  }
  RoomEntry& entry = view.communities[community].rooms[room];
  if (entry.server == RoomServer::Local || entry.room_id != room_id) return;
  if (result) {
    // The level is kept in three fields that must agree: the preference, the shown level and the
    // muted flag, which is true only for level 2.
    entry.notification_preference = static_cast<std::uint8_t>(result->mode);
    entry.notification_level = entry.notification_preference;
    entry.muted = entry.notification_preference == 2;
    cx.notify();
    return;
  }
  // A server without the setting is not asked again; any other failure
  // lets the next reload ask.
  if (!has_status(result.error(), {404, 405, 501})) entry.notification_preference_requested = false;
}

// Success needs no work, because the unread count and the read mark were already moved when the
// request was sent. A failure is reported but does not move them back.
void communities::on_room_read_marked(ChatPreview& view, std::expected<protocol::Position, ClientError> result,
                                      std::uint64_t list_generation, ViewContext& cx) {
  if (result || view.community_view->community_list_generation != list_generation) return;
  report_community_error(view, result.error(), cx);
}

// Handles only failure: the previous level goes back into all three fields that describe it. With
// previous 2 the room is muted again, with 0 or 1 it is not.
void communities::on_room_notification_level_set(ChatPreview& view, std::expected<void, ClientError> result,
                                                 std::uint64_t list_generation, std::size_t community, std::size_t room,
                                                 protocol::Uuid room_id, std::uint8_t previous, ViewContext& cx) {
  if (result || view.community_view->community_list_generation != list_generation ||
      community >= view.communities.size() || room >= view.communities[community].rooms.size()) {
    return;
  }
  RoomEntry& entry = view.communities[community].rooms[room];
  if (entry.server == RoomServer::Local || entry.room_id != room_id) return;
  entry.notification_level = previous;
  entry.notification_preference = previous;
  entry.muted = previous == 2;
  cx.notify();
}

void communities::toggle_community_muted(ChatPreview& root_view, std::size_t community, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr || community >= root_view.communities.size())
    return;
  CommunityEntry& entry = root_view.communities[community];
  if (entry.is_local() || !(*entry.server_key == root_view.online->community_session->account_key())) return;
  // One change at a time, and none while the entry waits for its reload.
  if (entry.mute_change_pending || entry.details_loading) return;
  // Blocks a second click until the answer arrives, as it would compute its target from the same
  // old value.
  entry.mute_change_pending = true;
  // The shown value stays as it is until the server confirms; the wanted one travels with the
  // request.
  const bool muted = !entry.notifications_muted;
  auto task = client_core::communities::set_notifications_muted(
      root_view.online->http_client, *root_view.online->community_session, entry.community_id, muted);
  spawn_background(
      root_view, cx, std::move(task),
      [epoch = root_view.online->community_sync->communities_epoch,
       generation = root_view.community_view->community_list_generation, community, id = entry.community_id,
       muted](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
        // Checked before the handler runs, so an answer from an earlier sync of the communities
        // changes nothing.
        if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
        on_community_mute_set(view, std::move(result), generation, community, id, muted, context);
      });
  cx.notify();
}

void communities::on_community_mute_set(ChatPreview& view, std::expected<void, ClientError> result,
                                        std::uint64_t list_generation, std::size_t community,
                                        protocol::Uuid community_id, bool muted, ViewContext& cx) {
  if (view.community_view->community_list_generation != list_generation || community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  // An entry that is reloading its details is left to that reload, and the id guards against
  // another community now standing at this index.
  if (entry.is_local() || entry.details_loading || entry.community_id != community_id) return;
  entry.mute_change_pending = false;
  // A failed change needs no undo, since the switch was never moved ahead of the answer.
  if (result) {
    entry.notifications_muted = muted;
  } else {
    report_community_error(view, result.error(), cx);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
