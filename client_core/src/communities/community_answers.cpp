/*
 * Tells the JSON layer which keys each community answer must or may carry, and holds the rules an
 * answer has to pass once it is parsed. The predicates only say yes or no; the operations that
 * call them turn a false into a client error. The room message body is also built here, and the
 * answer to it is compared with the same message afterwards.
 */
#include "veska/client_core/communities/community_answers.hpp"

#include <algorithm>

#include "veska/client_core/connection/page_checks.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

const json::RecordDesc& PublicGuild::json_record() {
  static const json::RecordDesc desc("PublicGuild", {
      json::required("id", &PublicGuild::id),
      json::required("name", &PublicGuild::name),
  });
  return desc;
}

// Tests the size first, so the pairwise scan does at most 190 comparisons for 20 guilds. An empty
// list passes.
bool public_guilds_ok(const std::vector<PublicGuild>& guilds) {
  if (guilds.size() > 20) return false;
  for (std::size_t i = 0; i < guilds.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (guilds[k].id == guilds[i].id) return false;
    }
  }
  return true;
}

const json::RecordDesc& InvitationPreview::json_record() {
  static const json::RecordDesc desc("InvitationPreview", {
      json::required("guild_name", &InvitationPreview::guild_name),
      json::defaulted("room_name", &InvitationPreview::room_name),
      json::defaulted("expires_at_ms", &InvitationPreview::expires_at_ms),
  });
  return desc;
}

const json::RecordDesc& Permission::json_record() {
  static const json::RecordDesc desc("Permission", {
      json::required("role", &Permission::role),
      json::required("view", &Permission::view),
      json::required("send", &Permission::send),
  });
  return desc;
}

const json::RecordDesc& History::json_record() {
  static const json::RecordDesc desc("History", {
      json::required("items", &History::items),
      json::defaulted("next_before", &History::next_before),
  });
  return desc;
}

// `before` must be the cursor the page was requested with, as position_page_ok gets it along with
// the answer's own next_before.
bool room_history_ok(const History& history, const Uuid& room, std::optional<Position> before) {
  std::vector<Position> positions;
  positions.reserve(history.items.size());
  for (const auto& message : history.items) {
    if (message.room_id != room) return false;
    positions.push_back(message.position);
  }
  return page_checks::position_page_ok(
      positions, before, history.next_before,
      {page_checks::Order::Rising, k_room_page_messages, page_checks::CursorRule::NonEmptyPage});
}

std::string OutgoingRoomMessage::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("client_message_id");
  writer.string(client_message_id.to_string());
  writer.key("content");
  writer.string(content);
  writer.key("reply_to");
  if (reply_to) {
    writer.string(reply_to->to_string());
  } else {
    writer.null();
  }
  writer.key("attachments");
  writer.begin_array();
  for (const auto& id : attachments) writer.string(id.to_string());
  writer.end_array();
  // Written only when it departs from the default: a true link_preview, a false silent and empty
  // extras are left out, while an absent reply_to is sent as null.
  if (!link_preview) {
    writer.key("link_preview");
    writer.boolean(false);
  }
  if (silent) {
    writer.key("silent");
    writer.boolean(true);
  }
  if (!extras.empty()) {
    writer.key("extras");
    json::serialize(writer, extras);
  }
  writer.end_object();
  return out;
}

bool sent_room_message_ok(const RoomMessage& answer, const Uuid& room, const Uuid& own,
                          const OutgoingRoomMessage& sent) {
  return answer.room_id == room && answer.author_id == own && answer.client_message_id == sent.client_message_id &&
         answer.content == sent.content && answer.attachments == sent.attachments && answer.position.value() != 0;
}

// Call it before the page is appended, since members_before plus the page size gives the count:
// 100 held and 50 new are charged as 150. text_total runs on across pages and has already grown
// when the answer is false.
bool member_budget_ok(std::size_t members_before, std::span<const Member> page, std::uint64_t& text_total) {
  for (const auto& member : page) {
    text_total += member.username ? member.username->size() : 0;
    text_total += member.display_name ? member.display_name->size() : 0;
  }
  const std::uint64_t count = members_before + page.size();
  return k_member_fixed_bytes * count + text_total <= k_member_budget_bytes;
}

}  // namespace veska::client_core::communities
