/*
 * Builds the HTTP requests of a room's call and checks what the server answers before the rest of
 * the client uses it. `join` posts a key and obtains a `Membership`; `sync`, `relay_grant` and
 * `leave` then address that membership through the path made of its room and key. Answers to
 * `join` and `sync` are decoded and passed through `membership_ok` or `snapshot_ok`, so later code
 * may rely on slots lying below the capacity and on accounts being unique. Arguments are taken by
 * value because the coroutines outlive the calling expression.
 */
#include "veska/client_core/group_call/requests.hpp"

#include <set>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/calls/relay_operations.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::client_core::group_call {

namespace json = protocol::json;
using protocol::Uuid;

namespace {

// Without a key the path ends in "/call", where `join` posts; with one it continues "/call/<key>"
// and names a single membership.
std::string call_path(const Uuid& room, std::optional<Uuid> key = std::nullopt) {
  std::string path = "/api/v1/rooms/";
  room.append_to(path);
  path += "/call";
  if (key) {
    path += '/';
    key->append_to(path);
  }
  return path;
}

// Covers U+0000 to U+001F and U+007F to U+009F, so a line feed or U+0085 is refused.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool member_name_ok(std::string_view name) {
  // The byte limit comes first and so bounds the decoding below.
  if (name.size() > k_max_name_bytes) return false;
  std::size_t chars = 0;
  // `offset` counts bytes and `chars` code points: "é" moves them by 2 and 1. An empty name
  // passes.
  for (std::size_t offset = 0; offset < name.size(); ++chars) {
    const auto c = protocol::decode_char_at(name, offset);
    if (is_control(c.value)) return false;
    offset += c.length;
  }
  return chars <= k_max_name_chars;
}

}  // namespace

const json::RecordDesc& Membership::json_record() {
  static const json::RecordDesc desc("Membership", {
      json::required("key", &Membership::key),
      json::required("call", &Membership::call),
      json::required("room", &Membership::room),
      json::required("capacity", &Membership::capacity),
      json::required("slot", &Membership::slot),
      json::defaulted("screen", &Membership::screen),
      json::defaulted("elapsed_seconds", &Membership::elapsed_seconds),
  });
  return desc;
}

const json::RecordDesc& Snapshot::json_record() {
  static const json::RecordDesc desc("Snapshot", {
      json::required("members", &Snapshot::members),
      json::optional("answer", &Snapshot::answer),
  });
  return desc;
}

// `offer` and `have_answer` are written in each body, a missing offer as null. `audio` appears
// only when set and `screen_sharing` only when true, so leaving it out stands for false.
std::string RoomSyncRequest::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("offer");
  if (offer) {
    writer.string(*offer);
  } else {
    writer.null();
  }
  writer.key("have_answer");
  writer.boolean(have_answer);
  if (audio) json::serialize_field(writer, "audio", *audio);
  if (screen_sharing) {
    writer.key("screen_sharing");
    writer.boolean(true);
  }
  writer.end_object();
  return out;
}

// The answer must repeat the room and key that were asked for. Slots count from zero: with
// capacity 4 the valid ones are 0 to 3.
bool membership_ok(const Membership& membership, const Uuid& room, const Uuid& key) noexcept {
  return membership.key == key && membership.room == room && membership.capacity >= 1 &&
         membership.capacity <= k_max_capacity && membership.slot < membership.capacity;
}

bool snapshot_ok(const Snapshot& snapshot, const Membership& membership, const Uuid& own_account) {
  const auto& members = snapshot.members;
  // Bounding the count by the capacity also keeps the sets below small.
  if (members.empty() || members.size() > membership.capacity) return false;
  bool own_present = false;
  for (const auto& member : members) {
    // Account and slot must match in the same entry; our account in another slot does not count as
    // present.
    if (member.account == own_account && member.slot == membership.slot) own_present = true;
  }
  if (!own_present) return false;
  std::set<Uuid> accounts;
  std::set<std::uint16_t> slots;
  for (const auto& member : members) {
    // `insert` reports false for a value already there, so a repeated account or a slot held twice
    // refuses the whole snapshot.
    if (!accounts.insert(member.account).second || !slots.insert(member.slot).second) return false;
    if (member.slot >= membership.capacity) return false;
    if (member.name && !member_name_ok(*member.name)) return false;
  }
  // A missing answer is fine, but one that is present must be non-empty and within the size limit.
  if (snapshot.answer && (snapshot.answer->empty() || snapshot.answer->size() > k_max_sdp_bytes)) return false;
  return true;
}

runtime::Async<std::expected<Membership, ClientError>> join(ApiClient api, session::Session session, Uuid room, Uuid key) {
  // Needs no escaping, since a UUID's text holds only hex digits and hyphens.
  std::string body = R"({"key":")" + key.to_string() + "\"}";
  endpoint::Call call{.method = HttpMethod::Post, .path = call_path(room), .json_body = std::move(body),
                      .limit = k_join_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string answer,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  // `room` and `key` live in the coroutine frame, so the lambda may hold references to them after
  // the wait.
  co_return endpoint::decode_checked<Membership>(
      answer, k_bad_membership, [&](const Membership& membership) { return membership_ok(membership, room, key); });
}

runtime::Async<std::expected<Snapshot, ClientError>> sync(ApiClient api, session::Session session, Membership membership,
                                                          RoomSyncRequest request) {
  // Read before `session` is moved into the request below.
  const Uuid own = endpoint::own_account(session);
  endpoint::Call call{.method = HttpMethod::Post, .path = call_path(membership.room, membership.key),
                      .json_body = request.body(), .limit = k_sync_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string answer,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return endpoint::decode_checked<Snapshot>(
      answer, k_bad_snapshot, [&](const Snapshot& snapshot) { return snapshot_ok(snapshot, membership, own); });
}

runtime::Async<std::expected<std::optional<calls::RelayGrant>, ClientError>> relay_grant(ApiClient api, session::Session session,
                                                                                  Membership membership) {
  // Extends the membership's path, giving "/api/v1/rooms/<room>/call/<key>/relay".
  std::string path = call_path(membership.room, membership.key) + "/relay";
  co_return co_await calls::fetch_relay_grant(std::move(api), std::move(session), std::move(path));
}

runtime::Async<std::expected<void, ClientError>> leave(ApiClient api, session::Session session, Uuid room, Uuid key) {
  endpoint::Call call{.method = HttpMethod::Delete, .path = call_path(room, key)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace veska::client_core::group_call
