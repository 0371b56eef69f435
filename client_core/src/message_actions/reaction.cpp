/*
 * Defines the JSON form of reactions, of the people behind them and of the target used to
 * acknowledge one. Reading goes through json::deserialize, while a ReactionTarget can also be
 * written field by field into an object the caller has open.
 */
#include "veska/client_core/message_actions/reaction.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

const json::RecordDesc& ReactionActor::json_record() {
  static const json::RecordDesc desc("ReactionActor", {
      json::required("account", &ReactionActor::account),
      json::optional("avatar", &ReactionActor::avatar),
  });
  return desc;
}

// The count is required but people is only defaulted, so the total must be taken from count and
// not from the length of people.
const json::RecordDesc& Reaction::json_record() {
  static const json::RecordDesc desc("Reaction", {
      json::required("emoji", &Reaction::emoji),
      json::required("count", &Reaction::count),
      json::required("mine", &Reaction::mine),
      json::defaulted("people", &Reaction::people),
  });
  return desc;
}

std::expected<std::vector<Reaction>, json::ReadError> Reaction::deserialize_list(std::string_view text) {
  return json::deserialize<std::vector<Reaction>>(text);
}

const json::RecordDesc& ReactionTarget::json_record() {
  static const json::RecordDesc desc("ReactionTarget", {
      json::required("message", &ReactionTarget::message),
      json::required("position", &ReactionTarget::position),
      json::required("through", &ReactionTarget::through),
  });
  return desc;
}

std::expected<ReactionTarget, json::ReadError> ReactionTarget::deserialize(std::string_view text) {
  return json::deserialize<ReactionTarget>(text);
}

// Writes no braces, so the caller must have begun an object and must end it. The three keys are
// repeated by hand here and have to stay equal to those in json_record.
void ReactionTarget::serialize_fields(const ReactionTarget& target, json::Writer& writer) {
  json::serialize_field(writer, "message", target.message);
  protocol::Position::serialize_field(writer, "position", target.position);
  protocol::Position::serialize_field(writer, "through", target.through);
}

}  // namespace veska::client_core::message_actions
