/*
 * Defines how the session records map to JSON fields, prints some of them with their secrets
 * hidden, and reads the answer to an entry check, whose fields depend on its `step`. Each
 * description is a static built on the first call and shared afterwards. The EntryVerified reader
 * collects the fields it cannot place yet, finds the step, and then has read_variant read the
 * collected values with the table of that variant. Those values may hold a token, so guards
 * overwrite them on success and failure alike.
 */
#include "veska/client_core/session/session_records.hpp"

#include <array>
#include <utility>

namespace veska::client_core::session {

const json::RecordDesc& Identity::json_record() {
  static const json::RecordDesc desc("Identity", {
      json::required("account_id", &Identity::account_id),
      json::required("authority_id", &Identity::authority_id),
      json::required("installation_id", &Identity::installation_id),
      json::required("session_id", &Identity::session_id),
      json::required("expires_at", &Identity::expires_at),
  });
  return desc;
}

const json::RecordDesc& IssuedSession::json_record() {
  static const json::RecordDesc desc("IssuedSession", {
      json::required("token", &IssuedSession::token),
      json::required("identity", &IssuedSession::identity),
  });
  return desc;
}

std::ostream& operator<<(std::ostream& out, const IssuedSession& session) {
  return out << "IssuedSession{token=" << k_hidden_text << " identity=" << session.identity.serialize() << '}';
}

// factor_text in sign_in.cpp picks a text by the enumerator's number, so this list must keep the
// order of the SignInMethod enumerators.
const json::EnumDesc& json_enum(json::Tag<SignInMethod>) {
  static const json::EnumDesc desc("SignInMethod", {"email_code", "password", "totp"});
  return desc;
}

const json::RecordDesc& EntryAuthenticated::json_record() {
  static const json::RecordDesc desc("variant EntryVerified::Authenticated",
                                     {json::required("session", &EntryAuthenticated::session)});
  return desc;
}

// Goes through the IssuedSession operator, which hides the token, so nothing needs hiding here.
std::ostream& operator<<(std::ostream& out, const EntryAuthenticated& step) {
  return out << "EntryAuthenticated{" << step.session << '}';
}

const json::RecordDesc& EntryContinue::json_record() {
  static const json::RecordDesc desc("variant EntryVerified::Continue", {
      json::required("challenge", &EntryContinue::challenge),
      json::required("next", &EntryContinue::next),
  });
  return desc;
}

const json::RecordDesc& EntryRegistration::json_record() {
  static const json::RecordDesc desc("variant EntryVerified::Registration",
                                     {json::required("ticket", &EntryRegistration::ticket)});
  return desc;
}

std::expected<EntryVerified, json::ReadError> EntryVerified::deserialize(std::string_view text) {
  return json::deserialize<EntryVerified>(text);
}

const json::RecordDesc& RegistrationProfile::json_record() {
  static const json::RecordDesc desc("RegistrationProfile", {
      json::required("ticket", &RegistrationProfile::ticket),
      json::required("username", &RegistrationProfile::username),
      json::required("first_name", &RegistrationProfile::first_name),
      json::required("last_name", &RegistrationProfile::last_name),
      json::optional("password", &RegistrationProfile::password),
      json::required("device", &RegistrationProfile::device),
  });
  return desc;
}

// The ticket is left out altogether, and the password shows only whether one is set.
std::ostream& operator<<(std::ostream& out, const RegistrationProfile& profile) {
  return out << "RegistrationProfile{username=" << profile.username << " first_name=" << profile.first_name
             << " last_name=" << profile.last_name << " password=" << (profile.password ? k_hidden_text : "none")
             << " device=" << profile.device << '}';
}

const json::RecordDesc& SessionEntry::json_record() {
  static const json::RecordDesc desc("SessionEntry", {
      json::required("session_id", &SessionEntry::session_id),
      json::required("device", &SessionEntry::device),
      json::required("created_at", &SessionEntry::created_at),
      json::required("expires_at", &SessionEntry::expires_at),
      json::required("is_current", &SessionEntry::is_current),
  });
  return desc;
}

namespace {

// A position here is the variant index that read_variant switches on: "continue" is 1 and fills
// alternative 1. Reordering the texts means reordering the cases and alternatives too.
constexpr std::array<std::string_view, 3> k_steps = {"authenticated", "continue", "registration"};

// The variant named by a step text; a failure is left in the reader.
template <class Reader>
bool step_from_text(Reader& r, std::string_view text, std::size_t& index) {
  // The match is exact, case included, and index is written only on a match.
  for (std::size_t i = 0; i < k_steps.size(); ++i) {
    if (k_steps[i] == text) {
      index = i;
      return true;
    }
  }
  return r.fail(json::unknown_variant("one of `authenticated`, `continue`, `registration`"));
}

template <class Reader>
bool read_step(Reader& r, std::size_t& index) {
  // Works on both the live text reader and a reader over a collected value, since the step is the
  // first array element in one form and a named field in the other.
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::String) return r.invalid_type("variant identifier");
  std::string_view text;
  return r.take_string(text) && step_from_text(r, text, index);
}

// The held members may carry the session token in clear; their texts are
// overwritten before the memory is released, as a Secret does with its own.
void wipe_texts(json::Value& value) {
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead,
  // which it could do for a string about to be destroyed.
  volatile char* bytes = value.string.data();
  for (std::size_t i = 0; i < value.string.size(); ++i) bytes[i] = '\0';
  // Recurses through both containers, because a token can sit inside a nested session object.
  for (auto& element : value.elements) wipe_texts(element);
  for (auto& member : value.members) wipe_texts(member.second);
}

// Holds a reference, so it must be declared after the value it guards: locals are destroyed in
// reverse order, and the wipe then runs while the value still exists.
struct WipeOnExit {
  json::Value& value;
  ~WipeOnExit() { wipe_texts(value); }
};

// Reads the fields of the chosen variant from the held members (an object) or
// the elements after the step (an array).
bool read_variant(json::TextReader& r, std::size_t index, const json::Value& content, EntryVerified& out) {
  json::ValueReader reader(content, r.location());
  bool ok = false;
  switch (index) {
    // emplace sets the alternative before its fields are read, so after a failure out may hold a
    // half-filled variant; callers must go by the returned bool.
    case 0: ok = json::read_record(reader, EntryAuthenticated::json_record(), &out.step.emplace<0>()); break;
    case 1: ok = json::read_record(reader, EntryContinue::json_record(), &out.step.emplace<1>()); break;
    default: ok = json::read_record(reader, EntryRegistration::json_record(), &out.step.emplace<2>()); break;
  }
  if (ok) return true;
  // The fields were read by a local reader, so its message is copied to r, the reader that the
  // caller knows.
  return r.fail(reader.take_error().message);
}

}  // namespace

}  // namespace veska::client_core::session

namespace veska::protocol::json {

// Accepts an array with the step first, such as ["registration","t1"], or an object with the step
// at any place. For {"ticket":"t1","step":"registration"} the ticket is held, the step gives index
// 2, and read_variant then takes the ticket from the held members.
bool Traits<client_core::session::EntryVerified>::read(TextReader& r, client_core::session::EntryVerified& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind == Kind::Array) {
    Value whole;
    // Set up before collect, so a value that was only partly collected when reading failed is
    // wiped as well.
    const client_core::session::WipeOnExit wipe_whole{whole};
    if (!r.collect(whole)) return false;
    if (whole.elements.empty()) return r.fail("missing field `step`");
    ValueReader tag_reader(whole.elements.front(), r.location());
    std::size_t index = 0;
    if (!client_core::session::read_step(tag_reader, index)) return r.fail(tag_reader.take_error().message);
    Value rest;
    // The elements move out of whole, whose guard then no longer reaches their texts, so rest
    // needs its own.
    const client_core::session::WipeOnExit wipe_rest{rest};
    rest.kind = Kind::Array;
    // Skips the step; the remaining elements must follow the order of the variant's field table.
    rest.elements.assign(std::make_move_iterator(whole.elements.begin() + 1),
                         std::make_move_iterator(whole.elements.end()));
    return client_core::session::read_variant(r, index, rest, out);
  }
  if (kind != Kind::Object) return r.invalid_type("internally tagged enum EntryVerified");
  if (!r.begin_object()) return false;
  Value held;
  const client_core::session::WipeOnExit wipe_held{held};
  held.kind = Kind::Object;
  std::optional<std::size_t> step;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    if (key == "step") {
      // Without this test a second step would silently replace the first and change how the held
      // fields are read.
      if (step) return r.fail("duplicate field `step`");
      std::size_t index = 0;
      if (!r.colon() || !client_core::session::read_step(r, index)) return false;
      step = index;
      continue;
    }
    // The member is added before its value is collected, so the guard on held also covers a
    // half-read value. The reference stays good because the next emplace_back comes only in a
    // later round.
    auto& member = held.members.emplace_back(std::string(key), Value{});
    if (!r.colon() || !r.collect(member.second)) return false;
  }
  // The optional tells a missing step apart from index 0, which is a valid variant.
  if (!step) return r.fail("missing field `step`");
  return client_core::session::read_variant(r, *step, held, out);
}

}  // namespace veska::protocol::json
