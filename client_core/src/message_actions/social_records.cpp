/*
 * Supplies the JSON names and field tables for saved drafts and blocked accounts; nothing here
 * sends or stores them.
 */
#include "veska/client_core/message_actions/social_records.hpp"

namespace veska::client_core::message_actions {

// The unnamed tag argument only selects this overload by its type.
const json::EnumDesc& json_enum(json::Tag<DraftScope>) {
  static const json::EnumDesc desc("DraftScope", {"dm", "room"});
  return desc;
}

const json::RecordDesc& DraftEntry::json_record() {
  static const json::RecordDesc desc("DraftEntry", {
      json::required("scope", &DraftEntry::scope),
      json::required("thread_id", &DraftEntry::thread_id),
      json::required("content", &DraftEntry::content),
      json::required("updated_at_ms", &DraftEntry::updated_at_ms),
  });
  return desc;
}

// The display name is merely defaulted, so username is the name code can count on.
const json::RecordDesc& BlockEntry::json_record() {
  static const json::RecordDesc desc("BlockEntry", {
      json::required("account_id", &BlockEntry::account_id),
      json::required("username", &BlockEntry::username),
      json::defaulted("display_name", &BlockEntry::display_name),
  });
  return desc;
}

}  // namespace veska::client_core::message_actions
