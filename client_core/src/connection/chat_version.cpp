/*
 * Describes the version records and updates that tell a client what has changed. Chat and
 * interface versions are separate records; an interface update carries a new version and, where
 * present, the activity that goes with it.
 */
#include "veska/client_core/connection/chat_version.hpp"

namespace veska::client_core {

// Declared Closed, unlike the other records here, which keep the default openness.
const json::RecordDesc& ChatVersion::json_record() {
  static const json::RecordDesc desc("ChatVersion",
                                     {
                                         json::required("direct", &ChatVersion::direct),
                                         json::required("guilds", &ChatVersion::guilds),
                                     },
                                     json::Openness::Closed);
  return desc;
}

// room_pin and voice_blocked are the only optional keys: an answer without them still reads, while
// leaving out one of the others fails the whole record. A new key that some servers do not send
// yet needs to be optional too.
const json::RecordDesc& UiVersion::json_record() {
  static const json::RecordDesc desc("UiVersion", {
      json::required("changes", &UiVersion::changes),
      json::required("drafts", &UiVersion::drafts),
      json::required("reactions", &UiVersion::reactions),
      json::required("reading", &UiVersion::reading),
      json::required("scheduled", &UiVersion::scheduled),
      json::optional("room_pin", &UiVersion::room_pin),
      json::required("calls", &UiVersion::calls),
      json::optional("voice_blocked", &UiVersion::voice_blocked),
      json::required("activity", &UiVersion::activity),
      json::required("profiles", &UiVersion::profiles),
      json::required("avatars", &UiVersion::avatars),
  });
  return desc;
}

const json::RecordDesc& ThreadActivity::json_record() {
  static const json::RecordDesc desc("ThreadActivity", {
      json::required("thread", &ThreadActivity::thread),
      json::required("page", &ThreadActivity::page),
  });
  return desc;
}

// activity may be missing, so code that uses an update has to handle a version that comes alone.
const json::RecordDesc& UiUpdate::json_record() {
  static const json::RecordDesc desc("UiUpdate", {
      json::required("version", &UiUpdate::version),
      json::optional("activity", &UiUpdate::activity),
  });
  return desc;
}

}  // namespace veska::client_core
