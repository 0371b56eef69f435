/*
 * Describes and reads the tagged answers to starting an entry and to verifying a challenge, and
 * names the security actions. In both readers read_tagged finds the tag, gives its index in the
 * matching text list and leaves the other fields in a Value, which read_variant_record then reads
 * with the chosen variant's table. The lists thus fix the numbering that the readers rely on.
 */
#include "veska/client_core/session/sign_in_steps.hpp"

#include "connection/tagged.hpp"

namespace veska::client_core::session {

namespace {

// The index of a text is also the index of the alternative in EntryStart::step: 0 for email_code,
// 1 for registration.
const json::EnumDesc& entry_steps() {
  static const json::EnumDesc desc("EntryStart", {"email_code", "registration"});
  return desc;
}

// Here "continue" comes first, whereas the steps of EntryVerified begin with "authenticated", so
// indices must not be carried from one to the other.
const json::EnumDesc& progress_statuses() {
  static const json::EnumDesc desc("LoginProgress", {"continue", "authenticated"});
  return desc;
}

}  // namespace

const json::RecordDesc& EntryStart::EmailCode::json_record() {
  static const json::RecordDesc desc("variant EntryStart::EmailCode",
                                     {json::required("challenge", &EmailCode::challenge)});
  return desc;
}

std::expected<EntryStart, json::ReadError> EntryStart::deserialize(std::string_view text) {
  return json::deserialize<EntryStart>(text);
}

// Uses the same list as the full reader, so a variant number means the same from either.
bool EntryStart::read_step(json::TextReader& reader, std::size_t& variant) {
  return reader.take_variant_tag(entry_steps(), variant);
}

const json::RecordDesc& LoginProgress::Continue::json_record() {
  static const json::RecordDesc desc("variant LoginProgress::Continue", {json::required("next", &Continue::next)});
  return desc;
}

const json::RecordDesc& LoginProgress::Authenticated::json_record() {
  static const json::RecordDesc desc("variant LoginProgress::Authenticated",
                                     {json::required("session", &Authenticated::session)});
  return desc;
}

std::expected<LoginProgress, json::ReadError> LoginProgress::deserialize(std::string_view text) {
  return json::deserialize<LoginProgress>(text);
}

const json::EnumDesc& json_enum(json::Tag<SecurityAction>) {
  static const json::EnumDesc desc("SecurityAction", {"password", "totp_setup", "account_job"});
  return desc;
}

// Writes one key and its value, so the caller must have an object open in the writer.
void write_security_action_field(json::Writer& writer, SecurityAction action) {
  json::serialize_field(writer, "action", action);
}

}  // namespace veska::client_core::session

namespace veska::protocol::json {

bool Traits<client_core::session::EntryStart>::read(TextReader& reader, client_core::session::EntryStart& out) {
  std::size_t variant = 0;
  // Keeps the remaining fields until the step is known, because in an object they may come before
  // it.
  Value content;
  if (!client_core::detail::read_tagged(reader, client_core::session::entry_steps(), "step",
                                        "internally tagged enum EntryStart", json::ArrayForm::Accepted, variant,
                                        content)) {
    return false;
  }
  if (variant == 1) {
    // A variant without content ignores whatever else the answer holds.
    out.step.emplace<1>();
    return true;
  }
  // For {"step":"email_code","challenge":"c1"} variant is 0 and content supplies the challenge.
  // The alternative is set before it is filled, so out counts only when true is returned.
  return client_core::detail::read_variant_record(reader, content, client_core::session::EntryStart::EmailCode::json_record(),
                                                  &out.step.emplace<0>());
}

bool Traits<client_core::session::LoginProgress>::read(TextReader& reader, client_core::session::LoginProgress& out) {
  std::size_t variant = 0;
  Value content;
  // The held members may carry the session token in clear.
  const client_core::detail::WipeTextsOnExit wipe{content};
  if (!client_core::detail::read_tagged(reader, client_core::session::progress_statuses(), "status",
                                        "internally tagged enum LoginProgress", json::ArrayForm::Accepted, variant,
                                        content)) {
    return false;
  }
  // Index 0 is "continue" and fills alternative 0; the only other index, 1, carries the session
  // and is handled after this block.
  if (variant == 0) {
    return client_core::detail::read_variant_record(
        reader, content, client_core::session::LoginProgress::Continue::json_record(), &out.status.emplace<0>());
  }
  return client_core::detail::read_variant_record(
      reader, content, client_core::session::LoginProgress::Authenticated::json_record(), &out.status.emplace<1>());
}

}  // namespace veska::protocol::json
