/*
 * Reads the answer to a join, builds the body that proves the right to delete or restore a
 * community, and describes two small answer records. A join answer is scanned once: room_id is
 * taken on the way, and the other members are set aside and then read as a Guild. A LifecycleProof
 * comes from one of three factories, and the method they set decides which members take_body
 * writes.
 */
#include "veska/client_core/communities/membership_records.hpp"

#include <utility>

#include "kept_keys.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

bool read_keeping_aside(json::TextReader& reader, std::string_view name,
                        const std::function<std::optional<bool>(std::string_view key)>& own_key, json::Value& kept) {
  // Set before anything is read, so that kept counts as an object even when no member is kept. For
  // `{}` the later Guild read then reports a missing field and not a wrong type.
  kept.kind = json::Kind::Object;
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::Object) return reader.invalid_type("struct " + std::string(name));
  if (!reader.begin_object()) return false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) return true;
    // The key is copied at once, because its view does not outlast further reading and the name is
    // still needed after the colon.
    std::string kept_key(key);
    if (!reader.colon()) return false;
    // Some: an own key, read (true) or failed (false); none: kept aside.
    const std::optional<bool> own = own_key(kept_key);
    if (own) {
      if (!*own) return false;
      continue;
    }
    // Repeated keys are kept side by side; the later read of the kept members finds the
    // duplicates.
    auto& member = kept.members.emplace_back(std::move(kept_key), json::Value{});
    if (!reader.collect(member.second)) return false;
  }
}

std::expected<JoinedGuild, json::ReadError> JoinedGuild::deserialize(std::string_view text) {
  json::TextReader reader(text);
  JoinedGuild joined;
  json::Value kept;
  // Taken before the scan, so faults found later in the kept members are reported at the start of
  // the text.
  const json::Location start = reader.location();
  bool have_room = false;
  const auto own_key = [&](std::string_view key) -> std::optional<bool> {
    if (key != "room_id") return std::nullopt;
    // fail returns false, which here means an own key whose reading failed, as opposed to nullopt
    // for a key to keep.
    if (have_room) return reader.fail("duplicate field `room_id`");
    have_room = true;
    return json::deserialize_option(reader, joined.room_id);
  };
  // The text must be read to its end without error before the kept members are looked at, so a
  // syntax fault is reported ahead of a missing community key.
  if (!read_keeping_aside(reader, "JoinedGuild", own_key, kept) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  auto guild = Guild::deserialize_content(kept, start);
  if (!guild) return std::unexpected(std::move(guild).error());
  joined.guild = std::move(*guild);
  return joined;
}

std::string_view lifecycle_word(GuildLifecycleAction action) noexcept {
  // Every value other than Delete gives "restore". The word becomes part of the request path, so
  // it has to match what the server expects.
  return action == GuildLifecycleAction::Delete ? "delete" : "restore";
}

LifecycleProof LifecycleProof::authenticator(SecretText code) {
  LifecycleProof proof;
  proof.method = Method::Authenticator;
  proof.code = std::move(code);
  return proof;
}

// The password may be absent; take_body then writes it as null.
LifecycleProof LifecycleProof::email(std::string challenge, SecretText code, std::optional<SecretText> password) {
  LifecycleProof proof;
  proof.method = Method::Email;
  proof.challenge = std::move(challenge);
  proof.code = std::move(code);
  proof.password = std::move(password);
  return proof;
}

LifecycleProof LifecycleProof::password_only(SecretText password) {
  LifecycleProof proof;
  proof.method = Method::Password;
  proof.password = std::move(password);
  return proof;
}

// Works once per proof: the secrets are copied into the returned body and then wiped, so a second
// call would no longer have them.
std::string LifecycleProof::take_body() {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  writer.key("method");
  switch (method) {
    case Method::Authenticator:
      writer.string("authenticator");
      writer.key("code");
      writer.string(code.view());
      break;
    case Method::Email:
      writer.string("email");
      writer.key("challenge");
      writer.string(challenge);
      writer.key("code");
      writer.string(code.view());
      // The member is always written: null stands for no password.
      writer.key("password");
      if (password) {
        writer.string(password->view());
      } else {
        writer.null();
      }
      break;
    case Method::Password:
      writer.string("password");
      writer.key("password");
      // password_only always sets the password, so the empty text is a fallback for a proof of
      // this method that has none.
      writer.string(password ? password->view() : std::string_view{});
      break;
  }
  writer.end_object();
  // Wiping has to wait until the object is complete, since the switch above reads the secrets
  // through views. From here on the returned body is the copy to look after.
  code.wipe();
  if (password) password->wipe();
  wipe_string(challenge);
  return body;
}

// The array form is refused, so the state has to arrive as an object, and one without `revision`
// fails.
const json::RecordDesc& GuildLifecycleState::json_record() {
  static const json::RecordDesc desc("GuildLifecycleState",
                                     {
                                         json::optional("delete_at_ms", &GuildLifecycleState::delete_at_ms),
                                         json::required("revision", &GuildLifecycleState::revision),
                                     },
                                     json::Openness::Open, json::ArrayForm::Refused);
  return desc;
}

// Used in both directions by mark_room_read, so renaming the key changes the request as well as
// the expected answer.
const json::RecordDesc& MarkRead::json_record() {
  static const json::RecordDesc desc("MarkRead", {json::required("position", &MarkRead::position)},
                                     json::Openness::Open, json::ArrayForm::Refused);
  return desc;
}

}  // namespace veska::client_core::communities
