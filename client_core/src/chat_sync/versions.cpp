/*
 * Describes how the version and update records of the chat sync map to JSON, and checks the values
 * that the mapping alone cannot. Each json_record() returns a description built once and shared by
 * later calls, pairing member pointers with keys that are either required or optional. The
 * validity checks are separate functions, so a record that has been decoded is not yet known to
 * hold valid digests or counters. ThreadActivity also has a hand-written reader, which uses its
 * description only when the value is not an object.
 */
#include "veska/client_core/chat_sync/versions.hpp"

#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::chat_sync {

const json::RecordDesc& ChatVersion::json_record() {
  // Built on the first call; C++ makes the initialisation of a local static safe across threads.
  // This is the one description here that passes Openness::Closed, while the others keep the
  // default.
  static const json::RecordDesc desc("ChatVersion",
                                     {
                                         json::required("direct", &ChatVersion::direct),
                                         json::required("guilds", &ChatVersion::guilds),
                                     },
                                     json::Openness::Closed);
  return desc;
}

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

const json::RecordDesc& UiUpdate::json_record() {
  static const json::RecordDesc desc("UiUpdate", {
      json::required("version", &UiUpdate::version),
      json::optional("activity", &UiUpdate::activity),
  });
  return desc;
}

const json::RecordDesc& SocketUpdate::json_record() {
  static const json::RecordDesc desc("SocketUpdate", {
      json::required("serial", &SocketUpdate::serial),
      json::optional("chat", &SocketUpdate::chat),
      json::optional("ui", &SocketUpdate::ui),
  });
  return desc;
}

// Counters may be zero but not negative, and the four digests must be well formed. With `changes`
// at -1 the result is false before any digest is looked at. `room_pin` and `voice_blocked` take no
// part in the result.
bool is_valid_chat_snapshot(const UiVersion& version) {
  using protocol::is_valid_version_digest;
  return version.changes >= 0 && version.drafts >= 0 && version.reactions >= 0 && version.reading >= 0 &&
         version.scheduled >= 0 && is_valid_version_digest(version.calls) &&
         is_valid_version_digest(version.activity) && is_valid_version_digest(version.profiles) &&
         is_valid_version_digest(version.avatars);
}

bool SocketUpdate::is_valid(const ChatVersion& chat) {
  return protocol::is_valid_version_digest(chat.direct) && protocol::is_valid_version_digest(chat.guilds);
}

}  // namespace veska::client_core::chat_sync

namespace veska::protocol::json {

bool Traits<client_core::chat_sync::ThreadActivity>::read(TextReader& reader,
                                                          client_core::chat_sync::ThreadActivity& out) {
  using client_core::chat_sync::ThreadActivity;
  Kind kind;
  if (!reader.peek(kind)) return false;
  // peek() has told the kind without consuming the value, so the general record reader can still
  // read it from its start and decide what to do with this form.
  if (kind != Kind::Object) return read_record(reader, ThreadActivity::json_record(), &out);
  if (!reader.begin_object()) return false;
  bool seen_thread = false;
  bool seen_page = false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    if (key == "thread") {
      // fail() records the message and gives false, so a repeated key ends the read at once
      // instead of overwriting the first value.
      if (seen_thread) return reader.fail("duplicate field `thread`");
      seen_thread = true;
      if (!reader.colon() || !Traits<client_core::message_actions::ForwardThread>::read(reader, out.thread)) return false;
    } else if (key == "page") {
      if (seen_page) return reader.fail("duplicate field `page`");
      seen_page = true;
      if (!reader.colon() || !read_record(reader, client_core::dm::ActivityPage::json_record(), &out.page)) return false;
    } else if (!reader.colon() || !reader.skip_value()) {
      // Reached when a key that is neither of the two has no colon or a malformed value. If both
      // reads succeed, the unknown field is skipped and the loop goes on.
      return false;
    }
  }
  // Keys may come in any order, so absence is known only after the object has ended. If both are
  // missing, `thread` is the one reported.
  if (!seen_thread) return reader.fail("missing field `thread`");
  if (!seen_page) return reader.fail("missing field `page`");
  return true;
}

}  // namespace veska::protocol::json
