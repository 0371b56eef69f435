#include "veska/client_core/message_actions/thread_answers.hpp"

#include <algorithm>

#include "veska/client_core/connection/page_checks.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

std::string thread_path(const ForwardThread& thread) {
  std::string path;
  if (const DmKey* key = thread.dm_key()) {
    path = "/api/v1/social/dm/";
    key->append_to(path);
  } else {
    path = "/api/v1/social/room/";
    thread.room_id()->append_to(path);
  }
  return path;
}

const json::RecordDesc& ReadingState::json_record() {
  static const json::RecordDesc desc("ReadingState", {
      json::required("read_through", &ReadingState::read_through),
      json::optional("first_unread", &ReadingState::first_unread),
      json::required("unread_count", &ReadingState::unread_count),
      json::optional("window_before", &ReadingState::window_before),
      json::optional("marked", &ReadingState::marked),
      json::defaulted("pins", &ReadingState::pins),
      json::defaulted("can_share_pin", &ReadingState::can_share_pin),
      json::optional("next_mention", &ReadingState::next_mention),
      json::defaulted("unread_mentions", &ReadingState::unread_mentions),
      json::optional("latest_mention", &ReadingState::latest_mention),
  });
  return desc;
}

bool reading_state_ok(const ReadingState& state, std::optional<Position> from) {
  if (state.first_unread && !(state.read_through < *state.first_unread)) return false;
  if (state.first_unread.has_value() != (state.unread_count > 0)) return false;
  if (state.latest_mention) {
    if (!(state.read_through < *state.latest_mention)) return false;
    if (state.next_mention && *state.latest_mention < *state.next_mention) return false;
  }
  if (state.window_before) {
    const std::optional<Position> anchor = from ? from : state.first_unread;
    if (!anchor || !(*anchor < *state.window_before)) return false;
  }
  return true;
}

const json::RecordDesc& Decorations::json_record() {
  static const json::RecordDesc desc("Decorations", {
      json::required("id", &Decorations::id),
      json::required("position", &Decorations::position),
      json::required("edited", &Decorations::edited),
      json::defaulted("read", &Decorations::read),
      json::defaulted("link_preview", &Decorations::link_preview),
      json::defaulted("extras", &Decorations::extras),
      json::defaulted("forwarded", &Decorations::forwarded),
      json::defaulted("forwarding_notice", &Decorations::forwarding_notice),
      json::optional("reply", &Decorations::reply),
      json::defaulted("quote_excerpt_start", &Decorations::quote_excerpt_start),
      json::required("reactions", &Decorations::reactions),
      json::required("attachments", &Decorations::attachments),
      json::defaulted("legacy_saved_media", &Decorations::legacy_saved_media),
  });
  return desc;
}

bool Decorations::attachment_unreadable(std::size_t index) const {
  return std::binary_search(unreadable_attachments.begin(), unreadable_attachments.end(), index);
}

bool decorations_ok(const Decorations& decorations) {
  if (decorations.position.value() == 0) return false;
  if (decorations.attachments.size() > 10) return false;
  if (decorations.reactions.size() > 64) return false;
  return std::all_of(decorations.reactions.begin(), decorations.reactions.end(),
                     [](const Reaction& reaction) { return reaction.count >= 1 && reaction.emoji.size() <= 64; });
}

void mark_unreadable_attachments(Decorations& decorations) {
  decorations.unreadable_attachments.clear();
  for (std::size_t i = 0; i < decorations.attachments.size(); ++i) {
    if (!decorations.attachments[i].is_valid()) decorations.unreadable_attachments.push_back(i);
  }
}

const json::RecordDesc& MessageDetails::json_record() {
  static const json::RecordDesc desc("MessageDetails", {
      json::required("message", &MessageDetails::message),
      json::optional("reply", &MessageDetails::reply),
      json::required("reactions", &MessageDetails::reactions),
  });
  return desc;
}

bool message_details_ok(const MessageDetails& details, const Uuid& message) {
  return details.message.id == message && details.message.position.value() != 0;
}

const json::EnumDesc& json_enum(json::Tag<SearchKind>) {
  static const json::EnumDesc desc("SearchKind", {"file", "image", "gif", "link", "mention"});
  return desc;
}

std::string_view search_kind_name(SearchKind kind) {
  return json_enum(json::Tag<SearchKind>{}).variants()[static_cast<std::size_t>(kind)];
}

const json::RecordDesc& SearchPage::json_record() {
  static const json::RecordDesc desc("SearchPage", {
      json::required("messages", &SearchPage::messages),
      json::defaulted("next_before", &SearchPage::next_before),
  });
  return desc;
}

bool search_page_ok(const SearchPage& page, std::optional<Position> before, std::optional<std::int64_t> from_ms,
                    std::optional<std::int64_t> until_ms) {
  std::vector<Position> positions;
  positions.reserve(page.messages.size());
  for (const auto& match : page.messages) {
    if (from_ms && match.created_at_ms < *from_ms) return false;
    if (until_ms && match.created_at_ms >= *until_ms) return false;
    positions.push_back(match.position);
  }
  return page_checks::position_page_ok(
      positions, before, page.next_before,
      {page_checks::Order::Falling, 50, page_checks::CursorRule::NonEmptyPage});
}

std::string ForwardRequest::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.string(id.to_string());
  writer.key("destination");
  json::serialize(writer, destination);
  writer.key("hide_author");
  writer.boolean(hide_author);
  writer.key("hide_caption");
  writer.boolean(hide_caption);
  writer.key("comment");
  writer.string(comment);
  if (save) {
    writer.key("save");
    writer.boolean(true);
  }
  writer.end_object();
  return out;
}

const json::RecordDesc& Counts::json_record() {
  static const json::RecordDesc desc("Counts", {
      json::required("photos", &Counts::photos),
      json::required("videos", &Counts::videos),
      json::required("files", &Counts::files),
      json::required("links", &Counts::links),
      json::required("audio", &Counts::audio),
      json::defaulted("voices", &Counts::voices),
      json::required("gifs", &Counts::gifs),
  });
  return desc;
}

const json::RecordDesc& ReactionInbox::json_record() {
  static const json::RecordDesc desc("ReactionInbox", {
      json::required("after", &ReactionInbox::after),
      json::required("more", &ReactionInbox::more),
      json::required("threads", &ReactionInbox::threads),
      json::required("mentions", &ReactionInbox::mentions),
      json::required("arrivals", &ReactionInbox::arrivals),
  });
  return desc;
}

bool reaction_inbox_ok(const ReactionInbox& inbox, std::optional<Position> after) {
  if (after) {
    if (inbox.after < *after) return false;
    if (inbox.after == *after && inbox.more) return false;
  }
  for (const auto& thread : inbox.threads) {
    if (thread.unread == 0 || thread.next.position.value() == 0 || thread.next.through.value() == 0) return false;
  }
  if (!after) return inbox.arrivals.empty();
  return std::all_of(inbox.arrivals.begin(), inbox.arrivals.end(), [&](const ReactionNotice& notice) {
    return notice.target.position.value() != 0 && *after < notice.target.through && !(inbox.after < notice.target.through);
  });
}

const json::RecordDesc& ReactionPeople::json_record() {
  static const json::RecordDesc desc("ReactionPeople", {
      json::required("names", &ReactionPeople::names),
      json::required("more", &ReactionPeople::more),
  });
  return desc;
}

const json::RecordDesc& VoiceNeighbors::json_record() {
  static const json::RecordDesc desc("VoiceNeighbors", {
      json::defaulted("previous", &VoiceNeighbors::previous),
      json::defaulted("next", &VoiceNeighbors::next),
  });
  return desc;
}

const json::RecordDesc& LinkPreviewResponse::json_record() {
  static const json::RecordDesc desc("LinkPreviewResponse", {
      json::required("site_name", &LinkPreviewResponse::site_name),
      json::required("title", &LinkPreviewResponse::title),
      json::defaulted("description", &LinkPreviewResponse::description),
      json::defaulted("image_base64", &LinkPreviewResponse::image_base64),
      json::defaulted("image_media_type", &LinkPreviewResponse::image_media_type),
      json::defaulted("image_width", &LinkPreviewResponse::image_width),
      json::defaulted("image_height", &LinkPreviewResponse::image_height),
      json::defaulted("video", &LinkPreviewResponse::video),
  });
  return desc;
}

const json::RecordDesc& ScheduledMessage::json_record() {
  static const json::RecordDesc desc("ScheduledMessage", {
      json::required("id", &ScheduledMessage::id),
      json::required("when", &ScheduledMessage::when),
      json::required("preview", &ScheduledMessage::preview),
      json::required("failed", &ScheduledMessage::failed),
  });
  return desc;
}

const json::RecordDesc& EditSchedule::json_record() {
  static const json::RecordDesc desc("EditSchedule", {
      json::required("content", &EditSchedule::content),
      json::required("when", &EditSchedule::when),
  });
  return desc;
}

}  // namespace veska::client_core::message_actions
