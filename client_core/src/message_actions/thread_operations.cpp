#include "veska/client_core/message_actions/thread_operations.hpp"

#include <algorithm>

#include "session/endpoint_call.hpp"
#include "message_actions/thread_queries.hpp"
#include "message_actions/thread_paths.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/page_checks.hpp"

namespace veska::client_core::message_actions {

using endpoint::Call;
using endpoint::decode_checked;
using endpoint::fetch_body;
using endpoint::own_account;

namespace {

std::string guild_path(const Uuid& guild, std::string_view suffix) {
  std::string path = "/api/v1/social/guilds/";
  guild.append_to(path);
  path += suffix;
  return path;
}

std::string json_object_with(std::string_view key, std::string_view text) {
  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_object();
  writer.key(key);
  writer.string(text);
  writer.end_object();
  return out;
}

/// Sends `call` and decodes the body as T without further checks.
template <class T>
Result<T> fetch_plain(ApiClient api, session::Session session, Call call) {
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<T>(body);
}

bool own_self_conversation(const ForwardThread& thread, const Uuid& own) {
  const DmKey* key = thread.dm_key();
  return key != nullptr && key->low() == own && key->high() == own;
}

template <class Event>
bool feed_page_ok(const Events<Event>& page, std::optional<Position> after) {
  std::vector<Position> positions;
  positions.reserve(page.events.size());
  for (const auto& event : page.events) positions.push_back(event.position);
  return page_checks::cursor_feed_ok(positions, after, page.next_after, page.has_more);
}

}  // namespace

Result<ReadingState> fetch_reading_state(ApiClient api, session::Session session, ForwardThread thread,
                                         std::optional<Position> from) {
  queries::Pairs query;
  if (from) query.push_back({"from", from->to_string()});
  Call call{.path = thread_suffix(thread, "/reading"), .query = std::move(query), .limit = k_reading_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<ReadingState>(body, k_bad_messaging_answer,
                                         [&](const ReadingState& state) { return reading_state_ok(state, from); });
}

Result<std::vector<Decorations>> fetch_message_details(ApiClient api, session::Session session, ForwardThread thread,
                                                       std::vector<Uuid> ids) {
  {
    page_checks::UuidSet distinct(ids.begin(), ids.end());
    if (distinct.size() != ids.size()) co_return std::unexpected(ClientError::incompatible(k_bad_messaging_answer));
  }
  const std::string path = thread_suffix(thread, "/message-details");
  const bool restore_saved = own_self_conversation(thread, own_account(session));
  std::vector<Decorations> result;
  result.reserve(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += k_details_batch) {
    const std::size_t count = std::min(k_details_batch, ids.size() - start);
    const std::span<const Uuid> batch(ids.data() + start, count);
    page_checks::UuidSet pending(batch.begin(), batch.end());

    std::string request_body;
    protocol::json::Writer writer(request_body);
    writer.begin_object();
    writer.key("ids");
    writer.begin_array();
    for (const auto& id : batch) writer.string(id.to_string());
    writer.end_array();
    writer.key("extended_formats");
    writer.boolean(true);
    writer.end_object();

    Call call{.method = HttpMethod::Post,
              .path = path,
              .query = restore_saved ? queries::Pairs{{"restore_saved", "true"}} : queries::Pairs{},
              .json_body = std::move(request_body),
              .limit = k_details_bytes_per_id * count};
    VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(api, session, std::move(call)));
    VESKA_CO_ASSIGN_OR_RETURN(std::vector<Decorations> answered, decode_answer<std::vector<Decorations>>(body));
    for (auto& decorations : answered) {
      if (pending.erase(decorations.id) == 0 || !decorations_ok(decorations)) {
        co_return std::unexpected(ClientError::incompatible(k_bad_messaging_answer));
      }
      // One bad file record leaves the rest of its message, and of the page, shown.
      mark_unreadable_attachments(decorations);
    }
    std::move(answered.begin(), answered.end(), std::back_inserter(result));
  }
  co_return result;
}

Result<Position> fetch_message(ApiClient api, session::Session session, ForwardThread thread, Uuid message) {
  Call call{.path = message_path(thread, message, ""), .limit = k_message_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(const MessageDetails details,
                            decode_checked<MessageDetails>(body, k_bad_messaging_answer, [&](const MessageDetails& d) {
                              return message_details_ok(d, message);
                            }));
  co_return details.message.position;
}

Result<SearchPage> search_messages(ApiClient api, session::Session session, ForwardThread thread, std::string text,
                                   std::optional<Position> before, std::optional<std::int64_t> from_ms,
                                   std::optional<std::int64_t> until_ms, SearchFilter filter) {
  Call call{.path = thread_suffix(thread, "/search"),
            .query = queries::search_pairs(text, before, from_ms, until_ms, filter),
            .limit = k_search_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<SearchPage>(body, k_bad_messaging_answer, [&](const SearchPage& page) {
    return search_page_ok(page, before, from_ms, until_ms);
  });
}

Result<ForwardPolicy> forward_policy(ApiClient api, session::Session session, ForwardThread thread, std::optional<bool> blocked) {
  Call call{.path = thread_suffix(thread, "/forward-policy"), .limit = k_forward_limit};
  if (blocked) {
    call.method = HttpMethod::Put;
    call.json_body = *blocked ? R"({"blocked":true})" : R"({"blocked":false})";
  }
  return fetch_plain<ForwardPolicy>(std::move(api), std::move(session), std::move(call));
}

Result<Uuid> forward_message(ApiClient api, session::Session session, ForwardThread thread, Uuid message, ForwardRequest request) {
  Call call{.method = HttpMethod::Post,
            .path = message_path(thread, message, "/forward"),
            .json_body = request.body(),
            .limit = k_forward_limit};
  return fetch_plain<Uuid>(std::move(api), std::move(session), std::move(call));
}

Result<Counts> fetch_material_counts(ApiClient api, session::Session session, std::string path) {
  return fetch_plain<Counts>(std::move(api), std::move(session), Call{.path = std::move(path), .limit = k_counts_limit});
}

Result<Counts> fetch_thread_material_counts(ApiClient api, session::Session session, ForwardThread thread) {
  return fetch_material_counts(std::move(api), std::move(session), thread_suffix(thread, "/materials"));
}

Result<Counts> fetch_guild_material_counts(ApiClient api, session::Session session, Uuid guild) {
  return fetch_material_counts(std::move(api), std::move(session), guild_path(guild, "/materials"));
}

Result<ReactionInbox> fetch_reaction_inbox(ApiClient api, session::Session session, std::optional<Position> after) {
  Call call{.path = "/api/v1/social/reaction-inbox", .query = queries::after_position_pair(after), .limit = k_inbox_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<ReactionInbox>(body, k_bad_messaging_answer,
                                          [&](const ReactionInbox& inbox) { return reaction_inbox_ok(inbox, after); });
}

Result<ReactionPeople> fetch_reaction_people(ApiClient api, session::Session session, ForwardThread thread, Uuid message,
                                             std::string emoji) {
  Call call{.path = message_path(thread, message, "/reaction-people"),
            .query = {{"emoji", std::move(emoji)}},
            .limit = k_people_limit};
  return fetch_plain<ReactionPeople>(std::move(api), std::move(session), std::move(call));
}

Result<Events<dm::MessageChange>> fetch_dm_changes(ApiClient api, session::Session session, std::optional<Position> after) {
  Call call{.path = "/api/v1/social/dm-changes", .query = queries::feed_pairs(after), .limit = k_feed_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<Events<dm::MessageChange>>(
      body, k_bad_messaging_answer, [&](const Events<dm::MessageChange>& page) { return feed_page_ok(page, after); });
}

Result<Events<communities::CommunityNotification>> fetch_community_notifications(ApiClient api, session::Session session, Uuid guild,
                                                                    Position after) {
  Call call{.path = guild_path(guild, "/notifications"), .query = queries::feed_pairs(after), .limit = k_feed_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<Events<communities::CommunityNotification>>(
      body, k_bad_messaging_answer,
      [&](const Events<communities::CommunityNotification>& page) { return feed_page_ok(page, std::optional<Position>(after)); });
}

Result<VoiceNeighbors> fetch_voice_neighbors(ApiClient api, session::Session session, ForwardThread thread, Position position,
                                             Uuid file) {
  Call call{.path = thread_suffix(thread, "/voice-neighbors"),
            .query = queries::voice_neighbor_pairs(position, file),
            .limit = k_voice_limit};
  return fetch_plain<VoiceNeighbors>(std::move(api), std::move(session), std::move(call));
}

Result<LinkPreviewResponse> fetch_link_preview(ApiClient api, session::Session session, std::string link) {
  Call call{.method = HttpMethod::Post,
            .path = "/api/v1/social/link-preview",
            .json_body = json_object_with("url", link),
            .limit = k_link_preview_limit};
  return fetch_plain<LinkPreviewResponse>(std::move(api), std::move(session), std::move(call));
}

Result<dm::ActivityPage> fetch_thread_activity(ApiClient api, session::Session session, ForwardThread thread) {
  Call call{.path = thread_suffix(thread, "/activity"),
            .query = {{"limit", std::to_string(k_activity_peers)}},
            .limit = k_activity_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<dm::ActivityPage>(body, k_bad_messaging_answer,
                                         [](const dm::ActivityPage& page) { return page.peers.size() <= k_activity_peers; });
}

Result<communities::NotificationPreference> fetch_room_notification_preference(ApiClient api, session::Session session, Uuid room) {
  std::string path = "/api/v1/social/rooms/";
  room.append_to(path);
  path += "/notification-preference";
  return fetch_plain<communities::NotificationPreference>(std::move(api), std::move(session),
                                             Call{.path = std::move(path), .limit = k_room_preference_limit});
}

Result<std::vector<ScheduledMessage>> list_scheduled_messages(ApiClient api, session::Session session, ForwardThread thread) {
  return fetch_plain<std::vector<ScheduledMessage>>(
      std::move(api), std::move(session), Call{.path = thread_suffix(thread, "/scheduled"), .limit = k_scheduled_list_limit});
}

Result<EditSchedule> fetch_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled) {
  std::string path = thread_suffix(thread, "/scheduled/");
  scheduled.append_to(path);
  return fetch_plain<EditSchedule>(std::move(api), std::move(session),
                                   Call{.path = std::move(path), .limit = k_scheduled_entry_limit});
}

Result<std::uint16_t> count_scheduled_messages(ApiClient api, session::Session session, ForwardThread thread) {
  return fetch_plain<std::uint16_t>(std::move(api), std::move(session),
                                    Call{.path = thread_suffix(thread, "/scheduled-count"), .limit = k_scheduled_count_limit});
}

}  // namespace veska::client_core::message_actions
