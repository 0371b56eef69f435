/*
 * Holds the JSON descriptions of three server answers: a page of events, the privacy settings and
 * the voice message policy.
 */
#include "veska/client_core/connection/answers.hpp"

namespace veska::client_core {

namespace json = protocol::json;

// unread_count may be missing, and the caller can tell that from a count of zero; has_more must be
// present.
const json::RecordDesc& EventPage::json_record() {
  static const json::RecordDesc desc("EventPage", {
      json::required("events", &EventPage::events),
      json::required("has_more", &EventPage::has_more),
      json::optional("unread_count", &EventPage::unread_count),
  });
  return desc;
}

const json::RecordDesc& Privacy::json_record() {
  static const json::RecordDesc desc("Privacy", {
      json::required("allow_all", &Privacy::allow_all),
      json::required("exceptions", &Privacy::exceptions),
  });
  return desc;
}

const json::RecordDesc& VoiceMessagePolicy::json_record() {
  static const json::RecordDesc desc("VoiceMessagePolicy", {
      json::required("blocked", &VoiceMessagePolicy::blocked),
  });
  return desc;
}

}  // namespace veska::client_core
