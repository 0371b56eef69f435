// Sending into a server text room: at most one message of a room on its
// way. The message waits on the room with its client id until the service
// confirms it, so the next send of the room repeats it under the same id.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::OutgoingRoomMessage;
using client_core::communities::RoomMessage;

/// The composer's error text after a failed send.
constexpr std::string_view k_send_failed = "Не удалось отправить. Черновик сохранён.";

}  // namespace

// Entry point for callers that know only the chat. The composer's message is repacked field by
// field for the room form of this method, which does the checks and the sending. A chat that is
// not linked to a room sends nothing.
void communities::send_to_room(ChatPreview& view, std::size_t chat, client_core::dm::OutgoingMessage message,
                               ViewContext& cx) {
  if (chat >= view.chats.size() || !view.chats[chat].room) return;
  const RoomLink link = *view.chats[chat].room;
  OutgoingRoomMessage outgoing;
  outgoing.content = std::move(message.content);
  outgoing.reply_to = message.reply_to;
  outgoing.attachments = std::move(message.attachments);
  outgoing.link_preview = message.link_preview;
  outgoing.silent = message.silent;
  outgoing.extras = std::move(message.extras);
  send_to_room(view, link.community, link.room, std::move(outgoing), cx);
}

void communities::send_to_room(ChatPreview& root_view, std::size_t community, std::size_t room,
                               OutgoingRoomMessage message, ViewContext& cx) {
  VESKA_VERIFY(community < root_view.communities.size() && room < root_view.communities[community].rooms.size());
  const std::size_t chat = root_view.communities[community].rooms[room].chat_index;
  // Only a room of a server community of this session sends anything.
  const auto target = chat_rules::server_room_target(root_view, chat);
  // Without a target there is no session or room id to send with.
  if (!target || !root_view.online) return;
  RoomEntry& entry = root_view.communities[community].rooms[room];
  // A send already on its way blocks the next one, which keeps at most one request per room and
  // lets the answer refer to a single waiting message.
  if (entry.deleted || entry.voice || entry.kind == k_room_voice || !entry.can_send || entry.send_in_flight) return;
  VESKA_VERIFY(entry.history.has_value());
  // The id is drawn once, when the message starts waiting. While an earlier message still waits
  // after a failed attempt, that one is sent again and the new argument is not used; a new id
  // would make the repeat look like a second message.
  if (!entry.pending_message) {
    message.client_message_id = client_core::message_actions::random_uuid();
    entry.pending_message = std::move(message);
  }
  entry.send_in_flight = true;
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  // The client id goes into the callback, so the answer can be matched with the message that waits
  // when it arrives.
  spawn_background(root_view, cx,
                   client_core::communities::send_room_message(root_view.online->http_client, *target->session,
                                                               target->room_id, *entry.pending_message),
                   [epoch, community, room, chat, id = entry.pending_message->client_message_id](
                       ChatPreview& view, std::expected<RoomMessage, ClientError> result, ViewContext& context) {
                     on_room_message_sent(view, std::move(result), epoch, community, room, chat, id, context);
                   });
  cx.notify();
}

void communities::on_room_message_sent(ChatPreview& view, std::expected<RoomMessage, ClientError> result,
                                       std::uint64_t epoch, std::size_t community, std::size_t room, std::size_t chat,
                                       protocol::Uuid client_message_id, ViewContext& cx) {
  // After a new sync the indices may name other rooms, so the epoch is compared before they are
  // verified and used.
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  VESKA_VERIFY(community < view.communities.size() && room < view.communities[community].rooms.size());
  RoomEntry& entry = view.communities[community].rooms[room];
  // An answer for a message that no longer waits, or for one since replaced, must not finish the
  // current one.
  if (entry.deleted || !entry.pending_message || entry.pending_message->client_message_id != client_message_id) {
    return;
  }
  entry.send_in_flight = false;
  VESKA_VERIFY(chat < view.chats.size());
  const quirn::Entity<ui::TextInput> input = message_tools::composer::chat_composer_input(view, chat);
  if (!result) {
    // The error kind is tested first, since a status code belongs only to status errors. 403 or
    // 404 counts as refused; 429, 500 or a lost connection does not, and the message then keeps
    // waiting under its id for the next send.
    const bool refused = result.error().kind() == ClientError::Kind::Status && result.error().status_code() >= 400 &&
                         result.error().status_code() <= 499 && result.error().status_code() != 429;
    if (refused) {
      // The room or the user's rights changed: the message cannot go.
      entry.pending_message.reset();
      // Brings the rooms and rights up to date after a refusal.
      reload_community_details(view, community, cx);
    }
    cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_error_text(std::string(k_send_failed));
      icx.notify();
    });
    report_community_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  // The text is moved out before the waiting message is cleared, as it is compared with the
  // composer's content below.
  const std::string sent = std::move(entry.pending_message->content);
  entry.pending_message.reset();
  CommunityEntry& owner = view.communities[community];
  // An answer that arrives late cannot move the community's last activity back.
  owner.last_message_at = std::max(owner.last_message_at, result->created_at_ms);
  // Works from the reply and attachments of the confirmed message, not from what the composer
  // holds by now.
  direct_chats::clear_sent_composer_parts(view, chat, result->reply_to, result->attachments, cx);
  // Text typed meanwhile stays: only the sent text is taken out.
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_error_text(std::nullopt);
    // The texts are compared without outer white space: if "hi" was sent, a field with " hi " is
    // emptied, while "hi there" stays whole. A marked draft is never touched.
    if (field.draft().marked() || base::trim_white_space(field.text()) != base::trim_white_space(sent)) return;
    field.set_text("", ui::InputWindow{}, icx);
  });
  // The sent message is not added to the rows here; the reload of the newest page brings it in. If
  // another chat is open, nothing is fetched, since the answer would be dropped for an unselected
  // chat.
  if (view.selected_chat == chat) refresh_room_history(view, community, room, std::nullopt, cx);
  cx.notify();
}

// Fills the table of functions through which other code reaches the room and community operations.
// The table object must already exist, and entries have to be set before anything calls through
// them.
void communities::install_communities_operations(ChatPreview& view) {
  CommunitiesOperations& operations = *view.communities_operations;
  operations.open_invitation = &open_invitation;
  operations.show_community_error = &show_community_error;
  operations.refresh_communities_when_due = &refresh_communities_when_due;
  operations.refresh_capabilities = &refresh_capabilities;
  operations.load_older_room_page = &load_older_room_page;
  operations.retry_older_room_page = &retry_older_room_page;
  // The marks live on the voice session, so without one there is nothing to set.
  operations.set_voice_room_marks = [](ChatPreview& self, bool muted, bool deafened) {
    if (!self.community_view->voice_session) return;
    self.community_view->voice_session->own_muted = muted;
    self.community_view->voice_session->own_deafened = deafened;
  };
  operations.refresh_room_history = &refresh_room_history;
  operations.reload_room_history = &reload_room_history;
  operations.mark_room_read = &mark_room_read;
  operations.clear_rail_hover = [](ChatPreview& self) { self.community_view->rail_hover = {}; };
  operations.sort_chat_list = &sort_chat_list;
  operations.load_community_details = &load_community_details;
  operations.set_room_notification_mode = &set_room_notification_mode;
  // Forwards to the form that takes a chat index; the other form needs community and room.
  operations.send_to_room = [](ChatPreview& self, std::size_t chat, client_core::dm::OutgoingMessage message,
                               ViewContext& cx) { send_to_room(self, chat, std::move(message), cx); };
  operations.select_community = &communities::select_community;
  operations.apply_community_details = &communities::apply_community_details;
  operations.mention_candidates = &mention_candidates;
}

}  // namespace veska::desktop::chat_preview
