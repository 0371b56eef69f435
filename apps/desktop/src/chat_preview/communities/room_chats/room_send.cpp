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
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::OutgoingRoomMessage;
using client_core::communities::RoomMessage;

/// The composer's error text after a failed send.
constexpr std::string_view k_send_failed = "Не удалось отправить. Черновик сохранён.";

}  // namespace

void ChatPreview::send_to_room(std::size_t chat, client_core::dm::OutgoingMessage message, ViewContext& cx) {
  if (chat >= chats.size() || !chats[chat].room) return;
  const RoomLink link = *chats[chat].room;
  OutgoingRoomMessage outgoing;
  outgoing.content = std::move(message.content);
  outgoing.reply_to = message.reply_to;
  outgoing.attachments = std::move(message.attachments);
  outgoing.link_preview = message.link_preview;
  outgoing.silent = message.silent;
  outgoing.extras = std::move(message.extras);
  send_to_room(link.community, link.room, std::move(outgoing), cx);
}

void ChatPreview::send_to_room(std::size_t community, std::size_t room, OutgoingRoomMessage message,
                               ViewContext& cx) {
  VESKA_VERIFY(community < communities.size() && room < communities[community].rooms.size());
  const std::size_t chat = communities[community].rooms[room].chat_index;
  // Only a room of a server community of this session sends anything.
  const auto target = server_room_target(chat);
  if (!target || !online) return;
  RoomEntry& entry = communities[community].rooms[room];
  if (entry.deleted || entry.voice || entry.kind == k_room_voice || !entry.can_send || entry.send_in_flight) return;
  VESKA_VERIFY(entry.history.has_value());
  if (!entry.pending_message) {
    message.client_message_id = client_core::message_actions::random_uuid();
    entry.pending_message = std::move(message);
  }
  entry.send_in_flight = true;
  const std::uint64_t epoch = online->communities_epoch;
  spawn_background(*this, cx,
                   client_core::communities::send_room_message(online->http_client, *target->session, target->room_id,
                                                               *entry.pending_message),
                   [epoch, community, room, chat, id = entry.pending_message->client_message_id](
                       ChatPreview& view, std::expected<RoomMessage, ClientError> result, ViewContext& context) {
                     view.on_room_message_sent(std::move(result), epoch, community, room, chat, id, context);
                   });
  cx.notify();
}

void ChatPreview::on_room_message_sent(std::expected<RoomMessage, ClientError> result, std::uint64_t epoch,
                                       std::size_t community, std::size_t room, std::size_t chat,
                                       protocol::Uuid client_message_id, ViewContext& cx) {
  if (!online || online->communities_epoch != epoch) return;
  VESKA_VERIFY(community < communities.size() && room < communities[community].rooms.size());
  RoomEntry& entry = communities[community].rooms[room];
  if (entry.deleted || !entry.pending_message || entry.pending_message->client_message_id != client_message_id) {
    return;
  }
  entry.send_in_flight = false;
  VESKA_VERIFY(chat < chats.size());
  const quirn::Entity<ui::TextInput> input = chat_composer_input(chat);
  if (!result) {
    const bool refused = result.error().kind() == ClientError::Kind::Status && result.error().status_code() >= 400 &&
                         result.error().status_code() <= 499 && result.error().status_code() != 429;
    if (refused) {
      // The room or the user's rights changed: the message cannot go.
      entry.pending_message.reset();
      load_community_details(community, cx);
    }
    cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_error_text(std::string(k_send_failed));
      icx.notify();
    });
    report_community_error(result.error(), cx);
    cx.notify();
    return;
  }
  const std::string sent = std::move(entry.pending_message->content);
  entry.pending_message.reset();
  CommunityEntry& owner = communities[community];
  owner.last_message_at = std::max(owner.last_message_at, result->created_at_ms);
  clear_sent_composer_parts(chat, result->reply_to, result->attachments, cx);
  // Text typed meanwhile stays: only the sent text is taken out.
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_error_text(std::nullopt);
    if (field.draft().marked() || base::trim_white_space(field.text()) != base::trim_white_space(sent)) return;
    field.set_text("", ui::InputWindow{}, icx);
  });
  if (selected_chat == chat) refresh_room_history(community, room, std::nullopt, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
