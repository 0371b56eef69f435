/*
 * Defines the JSON form of a sync interest, with three required and two optional fields, and
 * writes it as a named member of a larger object.
 */
#include "veska/client_core/chat_sync/interest.hpp"

namespace veska::client_core::chat_sync {

namespace json = protocol::json;

const json::RecordDesc& SyncInterest::json_record() {
  static const json::RecordDesc desc("SyncInterest", {
      json::required("peers", &SyncInterest::peers),
      json::required("rooms", &SyncInterest::rooms),
      json::required("profiles", &SyncInterest::profiles),
      json::optional("active", &SyncInterest::active),
      json::optional("call_peer", &SyncInterest::call_peer),
  });
  return desc;
}

void SyncInterest::serialize_field(json::Writer& writer, const SyncInterest& interest) {
  // The name is fixed here, so ui_wait_body relies on this call for its "interest" key.
  json::serialize_field(writer, "interest", interest);
}

}  // namespace veska::client_core::chat_sync
