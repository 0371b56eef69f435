/*
 * Sets the notification level of a room and reads or changes the policy on voice messages. The
 * level is a plain write with no value in return. The two policy functions fetch a body under the
 * same size limit and decode it as a VoiceMessagePolicy.
 */
#include "veska/client_core/message_actions/room_preferences.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"

namespace veska::client_core::message_actions {

const protocol::json::RecordDesc& VoiceMessagePolicy::json_record() {
  static const protocol::json::RecordDesc desc("VoiceMessagePolicy", {
      protocol::json::required("blocked", &VoiceMessagePolicy::blocked),
  });
  return desc;
}

namespace json = protocol::json;

runtime::Async<std::expected<void, ClientError>> set_room_notification_level(ApiClient api, session::Session session,
                                                                             protocol::Uuid room,
                                                                             communities::NotificationLevel level) {
  std::string path = "/api/v1/social/rooms/";
  room.append_to(path);
  path += "/notification-preference";
  std::string body;
  // Reserving only saves the string from growing in steps; 128 is not a limit, and a longer body
  // still fits.
  body.reserve(128);
  // The level is wrapped in its preference record so that the body takes that record's JSON form,
  // not that of a bare value.
  const communities::NotificationPreference preference{level};
  json::Writer writer(body);
  json::serialize(writer, preference);
  endpoint::Call call{.method = HttpMethod::Put, .path = std::move(path), .json_body = std::move(body)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

// The optional has three meanings: empty only reads the setting, true and false change it. In each
// case the result is decoded from the server's answer and is not an echo of the argument.
runtime::Async<std::expected<VoiceMessagePolicy, ClientError>> voice_message_privacy(ApiClient api, session::Session session,
                                                                                     std::optional<bool> blocked) {
  endpoint::Call call{.path = "/api/v1/social/voice-message-privacy", .limit = k_voice_message_policy_limit};
  // A change needs both the method and the body; without them the Call keeps its defaults and
  // serves as the read.
  if (blocked) {
    call.method = HttpMethod::Put;
    call.json_body = *blocked ? R"({"blocked":true})" : R"({"blocked":false})";
  }
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<VoiceMessagePolicy>(body);
}

// Concerns a single conversation and only reads; no method or body is set.
runtime::Async<std::expected<VoiceMessagePolicy, ClientError>> dm_voice_message_policy(ApiClient api, session::Session session,
                                                                                       protocol::DmKey conversation) {
  endpoint::Call call{.path = "/api/v1/social/dm/" + conversation.to_string() + "/voice-message-policy",
                      .limit = k_voice_message_policy_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<VoiceMessagePolicy>(body);
}

}  // namespace veska::client_core::message_actions
