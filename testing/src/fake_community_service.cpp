// The community routes of the fake chat service: capabilities, the paged
// community list, details with their rooms and members, the voice occupancy
// and its long poll, pictures, the notification feed, the room notification
// preference, the room messages with their read marks, the joins, the
// room layout and category updates of a reordered room list, the invitation,
// ban and permission lists of the management forms, and the account's own
// profile and the end of one of its sessions; the message details of a
// room's thread; and the management writes (communities made, renamed and
// left, their pictures, rooms and categories made, changed and removed),
// each kept so a later read answers what was stored.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_community_routes.hpp"
#include "fake_json.hpp"

namespace veska::testing {
namespace {

using Route = FakeChatService::CommunityRoute;
// Has no trailing slash, because the bare path is itself a route (GET lists, POST creates).
// Branches that want an id therefore check that the next character is '/' and start reading at
// size() + 1.
constexpr std::string_view k_communities_prefix = "/api/v1/communities";
// Answered as owner_id for a community record whose own owner_id is empty, so that member of the
// answer has a value either way.
constexpr std::string_view k_owner = "00000000-0000-4000-8000-0000000000ff";
// How long a voice wait is held before it is answered with the state it already knew. The client
// then gets the same version back and can ask again with it.
constexpr std::chrono::seconds k_voice_wait_timeout{21};

// Escapes just the quote and the backslash: a"b becomes "a\"b". Line breaks and other control
// characters are copied as they are, so text that may hold them goes through
// fake_json::write_string or write_field instead.
std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The common shape of the answers here: the whole body as one chunk, with its content type.
// Refusals use it too, with "{}" as the body, while a 204 is built without it and carries neither
// body nor content type.
Response json(int status, std::string body) {
  Response response{.status = status, .chunks = {std::move(body)}};
  response.headers.push_back({"content-type", "application/json"});
  return response;
}

// The one place a community becomes JSON, shared by the list, the details, the joins, the creation
// and the update, so a new member shows up in all of them. Flags and optional values are written
// when set and left out otherwise. The text has to end with the object's closing brace, since
// join_by_invitation cuts that character off to add a member.
std::string guild_json(const FakeChatService::CommunityRecord& c) {
  std::string out = R"({"id":)" + json_quoted(c.id) + R"(,"owner_id":)" + json_quoted(c.owner_id.empty() ? k_owner : c.owner_id) +
                    R"(,"role":)" +
                    json_quoted(c.role) + R"(,"revision":)" + json_quoted(std::to_string(c.revision)) + R"(,"name":)" +
                    json_quoted(c.name);
  // The counts are one group: a record without the summary flag leaves out all three, which
  // differs from answering zeros.
  if (c.summary) {
    out += R"(,"summary":{"members":)" + std::to_string(c.members) + R"(,"visible_rooms":)" +
           std::to_string(c.visible_rooms) + R"(,"in_voice":)" + std::to_string(c.in_voice) + "}";
  }
  if (c.avatar_id) out += R"(,"avatar_id":)" + json_quoted(*c.avatar_id);
  if (c.delete_at_ms) out += R"(,"delete_at_ms":)" + std::to_string(*c.delete_at_ms);
  if (c.is_public) out += R"(,"public":true)";
  if (c.notifications_muted) out += R"(,"notifications_muted":true)";
  // No comma is added here, so write_field is relied on to put one before a member that follows
  // another.
  if (!c.description.empty()) fake_json::write_field(out, "description", c.description);
  // Three states: unset leaves the member out, while true and false are both written, so a client
  // can tell "not configured" from "allowed".
  if (c.block_voice_messages) out += R"(,"block_voice_messages":)" + std::string(*c.block_voice_messages ? "true" : "false");
  // Already JSON text, as update_community stored it, so it goes in without quotes. Quoting it
  // would turn an object into a string.
  if (!c.header_style.empty()) out += R"(,"header_style":)" + c.header_style;
  return out + "}";
}

// The array of occupied voice rooms, used alone by the plain voice read and inside wait_answer by
// the long poll, so both show a room in the same way.
std::string rooms_json(const std::vector<FakeChatService::VoiceRoomRecord>& rooms) {
  std::string out = "[";
  for (const auto& room : rooms) {
    // The opening bracket alone has size 1, so a longer text already holds a room and needs a
    // comma before the next.
    if (out.size() > 1) out += ",";
    out += R"({"room_id":)" + json_quoted(room.room_id) + R"(,"call_id":)" + json_quoted(room.call_id) +
           R"(,"elapsed_seconds":)" + std::to_string(room.elapsed_seconds) + R"(,"participants":[)";
    for (std::size_t n = 0; n < room.participants.size(); ++n) {
      if (n > 0) out += ",";
      out += R"({"account_id":)" + json_quoted(room.participants[n]) + "}";
    }
    out += "]}";
  }
  return out + "]";
}

// Writes the version as 64 hex digits with leading zeros: version 1 is 63 zeros and a 1. The voice
// wait compares versions as text, so the version sent out and the one compared against must both
// come from here.
std::string version_text(std::uint64_t version) {
  // 64 digits and the terminating null.
  char text[65];
  std::snprintf(text, sizeof text, "%064llx", static_cast<unsigned long long>(version));
  return text;
}

// The value of the first query parameter called `name`, taken as it stands, without percent
// decoding. For "/x?after=b&n=2" and "after" it is "b". A present but empty "after=" gives an
// empty string, which callers see as a value, unlike the nullopt of an absent one.
std::optional<std::string> query_of(std::string_view target, std::string_view name) {
  const auto start = target.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(start + 1);
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The '=' must follow the name directly, so "after" does not match "afterwards=1". The size
    // check comes first to keep the index inside the pair.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    // The last pair has no '&' after it. Going on would add 1 to npos and wrap round to 0,
    // removing nothing, so the loop would not end.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}


// The room as reads, creations and repeated creations answer it. The two message positions,
// read_through and visible_after, are quoted, while unread, position and voice_limit are plain
// numbers. A client parser depends on that difference, so keep it when adding members.
std::string room_json(const FakeChatService::RoomRecord& room) {
  // From position onwards the members are optional and each brings its own leading comma, so any
  // of them can be missing without upsetting the rest. An empty topic counts as no topic.
  return R"({"id":)" + json_quoted(room.id) + R"(,"guild_id":)" + json_quoted(room.community) + R"(,"kind":)" +
         json_quoted(room.voice ? "voice" : "text") + R"(,"can_send":)" + (room.can_send ? "true" : "false") +
         R"(,"read_through":)" + json_quoted(std::to_string(room.read_through)) + R"(,"unread":)" +
         std::to_string(room.unread) + R"(,"visible_after":)" + json_quoted(std::to_string(room.visible_after)) +
         R"(,"name":)" + json_quoted(room.name) +
         (room.position ? R"(,"position":)" + std::to_string(*room.position) : std::string()) +
         (room.category ? R"(,"category_id":)" + json_quoted(*room.category) : std::string()) +
         (room.voice_limit ? R"(,"voice_limit":)" + std::to_string(*room.voice_limit) : std::string()) +
         (room.is_private ? R"(,"private":true)" : "") +
         (room.topic.empty() ? std::string() : R"(,"topic":)" + json_quoted(room.topic)) + "}";
}

// Starts from a bare brace and lets write_field handle the separators. The position follows as a
// plain number, because the last member is added by hand.
std::string category_json(const FakeChatService::CategoryRecord& category) {
  std::string out = "{";
  fake_json::write_field(out, "id", category.id);
  fake_json::write_field(out, "name", category.name);
  return out + R"(,"position":)" + std::to_string(category.position) + "}";
}

/// The string member `key` of a parsed body, if it is one.
const std::string* string_member(const fake_json::Json& body, std::string_view key) {
  const fake_json::Json* value = body.find(key);
  // Points into `body`, so the result is good only while the parsed document lives. The callers
  // keep that document in a local for as long as they use the pointer.
  return value != nullptr && value->kind == fake_json::Json::Kind::String ? &value->text : nullptr;
}

// Keeps "absent or not a boolean" apart from false. Creations turn none into a default with
// value_or, while partial updates take it as "leave the stored value alone".
std::optional<bool> bool_member(const fake_json::Json& body, std::string_view key) {
  const fake_json::Json* value = body.find(key);
  if (value == nullptr || value->kind != fake_json::Json::Kind::Bool) return std::nullopt;
  return value->flag;
}

/// A whole number member that fits `T`; none when absent, null or out of range.
template <class T>
std::optional<T> number_member(const fake_json::Json& body, std::string_view key) {
  const fake_json::Json* value = body.find(key);
  if (value == nullptr || value->kind != fake_json::Json::Kind::Number) return std::nullopt;
  long long parsed = 0;
  const auto [end, error] = std::from_chars(value->text.data(), value->text.data() + value->text.size(), parsed);
  // The whole text has to be consumed: "12.5" stops at the point and "1e3" at the letter, and both
  // give none instead of 12 or 1.
  if (error != std::errc() || end != value->text.data() + value->text.size()) return std::nullopt;
  // Checked before the cast, which would otherwise wrap. For a std::uint16_t, 70000 and -1 both
  // give none, where a bare cast would have made 4464 and 65535.
  if (parsed < std::numeric_limits<T>::min() || parsed > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(parsed);
}

// Parses a body that has to be a JSON object. Malformed text and valid JSON of another kind, such
// as an array, both end as none, which the write handlers turn into a 400.
std::optional<fake_json::Json> object_body(std::string_view body) {
  auto parsed = fake_json::JsonReader(body).read_document();
  if (!parsed || parsed->kind != fake_json::Json::Kind::Object) return std::nullopt;
  return parsed;
}

// A member without a display name has no such member at all, where the ban list writes null for
// the same case.
std::string member_json(const FakeChatService::MemberRecord& member) {
  std::string out = R"({"account_id":)" + json_quoted(member.account_id) + R"(,"role":)" + json_quoted(member.role);
  if (member.display_name) out += R"(,"display_name":)" + json_quoted(*member.display_name);
  return out + "}";
}

// A message as history and posting answer it. The spoiler, reply and silent members are fixed
// because nothing stored here carries them. Attachments are listed by id alone; the records behind
// the ids come from room_details.
std::string room_message_json(const FakeChatService::StoredRoomMessage& message, std::string_view room) {
  std::string out = "{";
  fake_json::write_field(out, "id", message.id);
  fake_json::write_field(out, "room_id", room);
  fake_json::write_field(out, "author_id", message.author_id);
  fake_json::write_field(out, "client_message_id", message.client_message_id);
  fake_json::write_field(out, "position", std::to_string(message.position));
  fake_json::write_field(out, "content", message.content);
  out += R"(,"has_spoiler":false,"reply_to":null,"created_at_ms":)" + std::to_string(message.created_at_ms) +
         R"(,"silent":false,"attachments":[)";
  // The separator is chosen by index, since no attachment is skipped here. Compare room_details,
  // which may skip some and so needs a flag.
  for (std::size_t i = 0; i < message.attachments.size(); ++i) out += (i > 0 ? "," : "") + json_quoted(message.attachments[i]);
  out += "]}";
  return out;
}

/// A UUID text made of a counter, for stored ids.
std::string counter_uuid(std::uint64_t prefix, std::uint64_t value) {
  // 36 characters and the terminating null: 8 + 4 + 4 + 4 + 12 digits and four dashes. Prefix
  // 0xe0000000 with value 1 gives "e0000000-0000-4000-8000-000000000001". The prefix must fit 8
  // hex digits and the value 12, or the buffer cuts the end off. Messages, client ids and pictures
  // use different prefixes, so equal counters still give different ids.
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(prefix),
                static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The state behind the community routes. Its methods take no lock themselves:
// serve_community_route holds `mutex` around dispatch, and the public FakeChatService functions
// lock before touching a field. The mutex is not recursive, so code running in here must not call
// one of those functions. Most methods look up the community or room first, answer 404 if it is
// missing, then check the body and change state last.
struct FakeChatService::Communities {
  // The voice occupancy of one community, with the long polls that are waiting for it to change.
  struct Voice {
    std::vector<VoiceRoomRecord> rooms;
    // Raised by set_voice on each call, even one that sets the same rooms. A wait naming the
    // current version is held, any other is answered at once.
    std::uint64_t version = 1;
    // Polls that named the current version. They are taken out by set_voice, which answers them
    // with the new state, or by release_voice_waits, which answers them with the unchanged one.
    std::vector<PendingAnswer> waits;
  };
  mutable std::mutex mutex;
  // None leaves the capabilities request unclaimed by these routes. An empty list is different: it
  // is answered, with an empty features object.
  std::optional<std::vector<std::string>> capabilities;
  // The communities the account belongs to, in the order the list route pages through them. Being
  // in here is what most community routes mean by "exists"; a community that is merely joinable
  // answers 404 to them.
  std::vector<CommunityRecord> listed;
  std::size_t page_size = 2;
  // Keyed by community id. The transparent std::less<> here and in the maps below lets find take a
  // string_view without building a string first.
  std::map<std::string, Voice, std::less<>> voice;
  // The call of one room. An entry in room_calls is what makes the room's call paths answer at
  // all, whatever its fields hold.
  struct RoomCall {
    std::string call;
    std::vector<RoomCallMember> others;
    // The keys that have joined. A sync under any other key gets a 404, so a join has to come
    // first.
    std::set<std::string, std::less<>> keys;
    FakeChatService::RoomAnswerer answerer;
    // The offer that last_answer belongs to. A client that syncs again with the same offer gets
    // the same answer, without the answerer being run a second time.
    std::string last_offer;
    std::optional<std::string> last_answer;
    // None makes the relay request answer 404, even though the room has a call.
    std::optional<FakeChatService::RoomRelay> relay;
    bool screen = false;
  };
  std::map<std::string, RoomCall, std::less<>> room_calls;
  // The picture bytes by community id. The avatar_id a client sees is kept apart from them, in the
  // community's record.
  std::map<std::string, std::string, std::less<>> avatars;
  // Faults still to be played, per route and oldest first; next_fault uses them up.
  std::map<Route, std::deque<ChatFault>> faults;
  // Counts the requests claimed for a route, including those a fault answered in place of the
  // handler.
  std::map<Route, std::size_t> requests;
  // A log of the preference writes as "room=body". Reads are answered from `preferences`, which
  // set_room_preference fills, so a write does not change what a read returns.
  std::vector<std::string> room_preferences;
  std::string own;
  // The rooms of all communities in one list, told apart by their `community` member. A room id is
  // therefore unique across communities, and create_room refuses one that another community
  // already uses.
  std::vector<RoomRecord> rooms;
  std::map<std::string, std::vector<MemberRecord>, std::less<>> members;
  // In ascending position within each room. room_history searches it by halving and both ways of
  // adding a message take the last position plus one, so new messages have to go at the end.
  std::map<std::string, std::vector<StoredRoomMessage>, std::less<>> room_messages;
  std::size_t room_page_size = 100;
  std::vector<std::string> room_reads;
  std::map<std::string, std::string, std::less<>> preferences;
  // What an invitation code opens. Codes added by a test have no `issued` id and so no limit;
  // codes made through the invitation route carry one.
  struct Invitation {
    std::string community;
    std::optional<std::string> room;
    /// The listed invitation an issued code belongs to: a join counts a use
    /// of it, and none is taken once it is used up or has ended.
    std::optional<std::string> issued;
  };
  std::map<std::string, Invitation, std::less<>> invitations;
  // Communities the account may join but does not list yet. A join copies the record into `listed`
  // and leaves the one here, so the community can be joined again after leaving.
  std::vector<CommunityRecord> joinable;
  // One counter for all rooms, which keeps message ids unique between rooms while positions start
  // at 1 in each.
  std::uint64_t stored_messages = 0;
  // The management view by community id: limits, uses and end times. `invitations` is the other
  // half, from a code to what it opens; a join through an issued code needs both.
  std::map<std::string, std::vector<InvitationRecord>, std::less<>> invitation_lists;
  std::map<std::string, std::vector<BanRecord>, std::less<>> bans;
  std::map<std::string, std::vector<PermissionRecord>, std::less<>> permissions;
  std::map<std::string, std::vector<CategoryRecord>, std::less<>> categories;
  // Numbers the uploads, so each one gets an avatar_id not used by an earlier upload.
  std::uint64_t uploaded_avatars = 0;
  // Until a profile is set, its reads and updates answer 404, while both email steps are refused
  // like a bad request or a wrong code.
  std::optional<ProfileRecord> profile;
  std::vector<std::string> profile_patches;
  // Answers for the coming email change requests, used from the front. An empty queue falls back
  // to a default-made EmailAnswer.
  std::deque<EmailAnswer> email_answers;
  std::string email_code = "123456";
  /// The address the last accepted change asked for.
  std::optional<std::string> pending_email;
  std::vector<std::string> email_requests;
  std::vector<std::string> lifecycle_bodies;
  // The number of challenges handed out. The count is part of each challenge's text, and only the
  // newest passes.
  std::uint64_t lifecycle_challenges = 0;
  std::vector<std::string> own_avatar_changes;
  std::vector<std::string> revoked_sessions;
  // None leaves the session list unclaimed and lets any revocation succeed. With a list set, a
  // revocation removes the session from it and an unknown id answers 404.
  std::optional<std::vector<FakeChatService::SessionRecord>> sessions;
  std::size_t session_page_size = 50;
  bool voice_messages_refused = false;
  std::vector<std::string> voice_privacy_writes;
  std::int64_t inactivity_days = 548;
  std::vector<std::string> inactivity_writes;
  /// The record of a stored file by its id (the direct-chat side keeps the
  /// uploads); none for an unknown id. Called under `mutex`.
  std::function<std::optional<std::string>(std::string_view)> file_record;

  /// A lifecycle step of a listed community, checked against the fixed proofs.
  Response change_lifecycle(std::string_view community, std::string_view tail, std::string_view body) {
    const bool deleting = tail == "/lifecycle/delete";
    // Logged before any check, so a test sees refused attempts as well as accepted ones.
    lifecycle_bodies.push_back(std::string(deleting ? "delete " : "restore ") + std::string(body));
    const auto found = std::ranges::find(listed, community, &CommunityRecord::id);
    if (found == listed.end()) return json(404, "{}");
    const auto parsed = fake_json::JsonReader(body).read_document();
    const fake_json::Json* method = parsed ? parsed->find("method") : nullptr;
    if (method == nullptr || method->kind != fake_json::Json::Kind::String) return json(400, "{}");
    // Gives none for a missing or non-string member. Comparing none with a string is false, so an
    // incomplete proof simply does not pass and needs no check of its own.
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
      const fake_json::Json* value = parsed->find(key);
      if (value == nullptr || value->kind != fake_json::Json::Kind::String) return std::nullopt;
      return value->text;
    };
    // Built from the current count: after two code requests it is "lifecycle-2", and an answer to
    // "lifecycle-1" no longer passes.
    const std::string expected_challenge = "lifecycle-" + std::to_string(lifecycle_challenges);
    // Each method is checked against its own member: a code, a code with its challenge, or a
    // password. The count test rejects "lifecycle-0", which would otherwise match before any
    // challenge had been handed out.
    const bool passes = (method->text == "authenticator" && text("code") == std::string(FakeChatService::k_lifecycle_code)) ||
                        (method->text == "email" && text("code") == std::string(FakeChatService::k_lifecycle_code) &&
                         lifecycle_challenges > 0 && text("challenge") == expected_challenge) ||
                        (method->text == "password" &&
                         text("password") == std::string(FakeChatService::k_lifecycle_password));
    if (!passes) return json(400, "{}");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Deleting only sets the end, seven days (604,800,000 ms) from now; the community stays listed
    // and usable. Restoring clears it, and does so without complaint if no end was set.
    found->delete_at_ms = deleting ? std::optional<std::int64_t>(now + 7LL * 86'400'000) : std::nullopt;
    ++found->revision;
    std::string out = "{";
    // The optional member comes first and brings its trailing comma, so the revision after it fits
    // both the deleting and the restoring answer.
    if (found->delete_at_ms) out += R"("delete_at_ms":)" + std::to_string(*found->delete_at_ms) + ",";
    out += R"("revision":")" + std::to_string(found->revision) + R"("})";
    return json(200, std::move(out));
  }

  /// One page of a management list of a listed community.
  Response list_page(std::string_view community, std::string items) const {
    // Checked here for the management lists that share this method, so a list prepared for a
    // community that is not listed still answers 404. `items` is already comma-separated JSON. The
    // null next_after tells the client that everything fits on this page.
    if (find(community) == nullptr) return json(404, "{}");
    return json(200, R"({"items":[)" + items + R"(],"next_after":null})");
  }

  Response invitation_page(std::string_view community) const {
    std::string items;
    if (const auto found = invitation_lists.find(community); found != invitation_lists.end()) {
      for (const InvitationRecord& invitation : found->second) {
        std::string item = "{";
        fake_json::write_field(item, "id", invitation.id);
        // No limit and no end time are written as null, not left out, so both members are present
        // for each invitation.
        item += R"(,"max_uses":)" + (invitation.max_uses ? std::to_string(*invitation.max_uses) : std::string("null"));
        item += R"(,"uses":)" + std::to_string(invitation.uses);
        item += R"(,"expires_at_ms":)" +
                (invitation.expires_at_ms ? std::to_string(*invitation.expires_at_ms) : std::string("null")) + "}";
        // The text gathered so far decides about the comma, since it is empty before the first
        // item alone.
        items += (items.empty() ? "" : ",") + item;
      }
    }
    return list_page(community, std::move(items));
  }

  // Answers the bans in stored order. A ban of someone who was never a member has no names, which
  // shows as null for both.
  Response ban_page(std::string_view community) const {
    std::string items;
    if (const auto found = bans.find(community); found != bans.end()) {
      for (const BanRecord& ban : found->second) {
        std::string item = "{";
        fake_json::write_field(item, "account_id", ban.account_id);
        item += R"(,"username":)" + (ban.username ? json_quoted(*ban.username) : std::string("null"));
        item += R"(,"display_name":)" + (ban.display_name ? json_quoted(*ban.display_name) : std::string("null")) + "}";
        items += (items.empty() ? "" : ",") + item;
      }
    }
    return list_page(community, std::move(items));
  }

  // A known room without stored rules answers an empty array; only an unknown room is a 404.
  Response room_permissions(std::string_view room) const {
    if (std::ranges::find(rooms, room, &RoomRecord::id) == rooms.end()) return json(404, "{}");
    std::string out = "[";
    if (const auto found = permissions.find(room); found != permissions.end()) {
      for (const PermissionRecord& permission : found->second) {
        if (out.size() > 1) out += ",";
        out += R"({"role":)" + json_quoted(permission.role) + R"(,"view":)" + (permission.view ? "true" : "false") +
               R"(,"send":)" + (permission.send ? "true" : "false") + "}";
      }
    }
    return json(200, out + "]");
  }

  /// PATCH …/permissions with [{"role", "rule"}] (a null rule drops the
  /// role's), PUT …/permissions/{role} with {"view", "send"}, DELETE of it.
  Response change_room_permissions(std::string_view room, std::string_view role, const RecordedRequest& request) {
    if (std::ranges::find(rooms, room, &RoomRecord::id) == rooms.end()) return json(404, "{}");
    // Creates the room's list when it has none, which is why the room is checked first: an unknown
    // id leaves nothing behind.
    std::vector<PermissionRecord>& stored = permissions[std::string(room)];
    // Replaces a role's rule by erasing the old one and adding the new at the end, so a role has
    // at most one rule and a changed one moves to the back. With no rule, or null, only the
    // erasing happens, which is how a rule is dropped.
    const auto put = [&](std::string_view name, const fake_json::Json* rule) {
      std::erase_if(stored, [&](const PermissionRecord& p) { return p.role == name; });
      if (rule == nullptr || rule->kind != fake_json::Json::Kind::Object) return;
      const fake_json::Json* view = rule->find("view");
      const fake_json::Json* send = rule->find("send");
      // A permission missing from the rule counts as refused: {"view":true} stores view without
      // send.
      stored.push_back({std::string(name), view != nullptr && view->flag, send != nullptr && send->flag});
    };
    const auto parsed = fake_json::JsonReader(request.body).read_document();
    if (request.method == "PATCH") {
      if (!parsed || parsed->kind != fake_json::Json::Kind::Array) return json(400, "{}");
      // Applied one by one in the order sent, so if a role comes twice the later rule stands.
      for (const fake_json::Json& item : parsed->items) {
        const fake_json::Json* name = item.find("role");
        if (name == nullptr || name->kind != fake_json::Json::Kind::String) return json(400, "{}");
        put(name->text, item.find("rule"));
      }
    } else if (request.method == "PUT") {
      if (!parsed) return json(400, "{}");
      put(role, &*parsed);
    } else {
      // Dropping a rule the role does not have is still a 204.
      put(role, nullptr);
    }
    return Response{.status = 204};
  }

  // One method for both reads: the picture's bytes or the profile as JSON. The update and the
  // email confirmation also end here, so their answers match what a later read returns.
  Response own_profile(bool picture) const {
    if (!profile) return json(404, "{}");
    if (picture) {
      if (!profile->picture) return json(404, "{}");
      Response response{.status = 200, .chunks = {*profile->picture}};
      response.headers.push_back({"content-type", "image/png"});
      return response;
    }
    std::string out = "{";
    fake_json::write_field(out, "account_id", own);
    fake_json::write_field(out, "username", profile->username);
    fake_json::write_field(out, "first_name", profile->first_name);
    fake_json::write_field(out, "last_name", profile->last_name);
    fake_json::write_field(out, "bio", profile->bio);
    if (profile->birthday) fake_json::write_field(out, "birthday", *profile->birthday);
    if (!profile->email.empty()) fake_json::write_field(out, "email", profile->email);
    out += R"(,"featured_servers":[)";
    // A flag and not an index, because ids that are no longer listed are skipped and the first
    // entry written may not be the first one stored.
    bool first = true;
    for (const std::string& featured : profile->featured_servers) {
      // The ids are resolved at each read, so a renamed community appears under its new name, and
      // one that was left disappears without the stored ids changing.
      const auto found = std::ranges::find(listed, featured, &CommunityRecord::id);
      if (found == listed.end()) continue;
      out += first ? "{" : ",{";
      first = false;
      out += R"("id":)" + json_quoted(found->id);
      fake_json::write_field(out, "name", found->name);
      fake_json::write_field(out, "description", found->description);
      out += R"(,"avatar_id":null})";
    }
    out += "]";
    // Taken from whether bytes are stored, so uploading or removing the picture shows up here
    // without a separate flag to keep in step.
    out += R"(,"has_avatar":)" + std::string(profile->picture ? "true" : "false") + R"(,"has_password":)" +
           (profile->has_password ? "true" : "false") + R"(,"totp_enabled":)" +
           (profile->totp_enabled ? "true" : "false") + "}";
    return json(200, std::move(out));
  }

  /// The message posted to `room`: stored once per client id; the stored
  /// one answers a repeat.
  Response post_room_message(std::string_view room, std::string_view body) {
    const auto found = std::ranges::find(rooms, room, &RoomRecord::id);
    if (found == rooms.end()) return json(404, "{}");
    // A voice room takes no messages even when can_send is set; the answer is the same as for a
    // room the account may not write to.
    if (!found->can_send || found->voice) return json(403, "{}");
    const auto parsed = fake_json::JsonReader(body).read_document();
    if (!parsed || parsed->kind != fake_json::Json::Kind::Object) return json(400, "{}");
    const fake_json::Json* id = parsed->find("client_message_id");
    const fake_json::Json* content = parsed->find("content");
    const fake_json::Json* files = parsed->find("attachments");
    // The client id and the content are required strings. Attachments may be missing, but must be
    // an array when given.
    if (id == nullptr || id->kind != fake_json::Json::Kind::String || content == nullptr ||
        content->kind != fake_json::Json::Kind::String ||
        (files != nullptr && files->kind != fake_json::Json::Kind::Array)) {
      return json(400, "{}");
    }
    auto& stored = room_messages[std::string(room)];
    // A client that lost the answer can post again with the same client id and gets the stored
    // message, not a duplicate. The new content is not looked at, so the first version stands. The
    // search covers this room alone: the same client id in another room makes another message.
    for (const auto& message : stored) {
      if (message.client_message_id == id->text) return json(200, room_message_json(message, room));
    }
    StoredRoomMessage message;
    message.id = counter_uuid(0xe0000000, ++stored_messages);
    message.client_message_id = id->text;
    message.author_id = own;
    message.content = content->text;
    if (files != nullptr) {
      for (const fake_json::Json& file : files->items) message.attachments.push_back(file.text);
    }
    // One past the last message, starting at 1. Positions are counted per room, while the id above
    // comes from the shared counter.
    message.position = stored.empty() ? 1 : stored.back().position + 1;
    // Derived from the position, not the clock, so test runs give equal times in message order:
    // position 3 is 1'700'000'003'000.
    message.created_at_ms = 1'700'000'000'000 + message.position * 1000;
    stored.push_back(message);
    return json(200, room_message_json(message, room));
  }

  /// The details of the listed messages of `room` that are stored.
  Response room_details(std::string_view room, std::string_view body) {
    if (std::ranges::find(rooms, room, &RoomRecord::id) == rooms.end()) return json(404, "{}");
    const auto parsed = fake_json::JsonReader(body).read_document();
    const fake_json::Json* ids = parsed ? parsed->find("ids") : nullptr;
    if (ids == nullptr || ids->kind != fake_json::Json::Kind::Array) return json(400, "{}");
    const auto& stored = room_messages[std::string(room)];
    std::string out = "[";
    // Answers in the order the ids were asked for, and leaves out ids that are not stored in this
    // room without an error. The result may therefore be shorter than the request.
    for (const fake_json::Json& id : ids->items) {
      const auto found = std::ranges::find(stored, id.text, &StoredRoomMessage::id);
      if (found == stored.end()) continue;
      out += out.size() > 1 ? ",{" : "{";
      fake_json::write_field(out, "id", found->id);
      fake_json::write_field(out, "position", std::to_string(found->position));
      out += R"(,"edited":false,"reactions":[],"attachments":[)";
      bool first_file = true;
      for (const std::string& file : found->attachments) {
        // The lookup may not have been set yet, and calling an empty std::function would throw, so
        // without one each file counts as unknown.
        const auto record = file_record ? file_record(file) : std::nullopt;
        if (!record) continue;
        // The record is already a JSON object and goes in unquoted. Unknown files are skipped,
        // hence the flag for the comma.
        out += (first_file ? "" : ",") + *record;
        first_file = false;
      }
      out += "]}";
    }
    return json(200, out + "]");
  }

  // One page of messages older than `before`, oldest first within the page. With positions 1 to 5
  // and a page size of 2, the first request gets 4 and 5 with next_before "4", asking before 4
  // gets 2 and 3 with "2", and the last gets 1 with null.
  Response room_history(std::string_view room, const RecordedRequest& request) {
    if (std::ranges::find(rooms, room, &RoomRecord::id) == rooms.end()) return json(404, "{}");
    const auto& stored = room_messages[std::string(room)];
    // Without the parameter the limit lies above any position a room can reach, so the page is the
    // newest one.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    if (const auto text = query_of(request.target, "before")) before = std::stoll(*text);
    // Finds the first message at or past the limit. The limit itself is excluded, so passing
    // next_before back does not repeat a message. The search relies on ascending positions.
    const auto end = std::ranges::lower_bound(stored, before, {}, &StoredRoomMessage::position);
    // The page is counted back from the end, and shortened when fewer messages are left than a
    // page holds.
    const auto count = std::min<std::ptrdiff_t>(end - stored.begin(), static_cast<std::ptrdiff_t>(room_page_size));
    const auto begin = end - count;
    std::string items = "[";
    for (auto it = begin; it != end; ++it) items += (it != begin ? "," : "") + room_message_json(*it, room);
    items += "]";
    std::string out = R"({"items":)" + items + R"(,"next_before":)";
    // A page that reaches the first stored message has nothing before it and ends the paging with
    // null.
    out += begin != stored.begin() ? json_quoted(std::to_string(begin->position)) : std::string("null");
    return json(200, out + "}");
  }

  // Joins by code: finds what the code opens, checks and counts the use if the code was issued,
  // then makes sure the community is listed and answers it with the room to open.
  std::optional<Response> join_by_invitation(std::string_view body) {
    const auto parsed = fake_json::JsonReader(body).read_document();
    const fake_json::Json* code = parsed ? parsed->find("invitation") : nullptr;
    if (code == nullptr || code->kind != fake_json::Json::Kind::String) return json(400, "{}");
    const auto found = invitations.find(code->text);
    if (found == invitations.end()) return json(404, "{}");
    // Codes added directly by a test skip this block and have neither a limit nor an end.
    if (found->second.issued) {
      std::vector<InvitationRecord>& list = invitation_lists[found->second.community];
      const auto record = std::ranges::find(list, *found->second.issued, &InvitationRecord::id);
      // Revoking takes the record out of the list but leaves the code in `invitations`, so this
      // lookup is what turns a revoked code into a 404.
      if (record == list.end()) return json(404, "{}");
      const std::int64_t now =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      // A limit of 1 lets one join through: it raises uses to 1, and the next finds 1 >= 1 and
      // gets a 410. The end time is exclusive, so a join at that very millisecond is too late.
      if ((record->max_uses && record->uses >= *record->max_uses) ||
          (record->expires_at_ms && now >= *record->expires_at_ms)) {
        return json(410, "{}");
      }
      // Counted before the membership is looked at, so someone who already belongs to the
      // community uses up a join as well.
      ++record->uses;
    }
    const CommunityRecord* community = find(found->second.community);
    if (community == nullptr) {
      const auto joined = std::ranges::find(joinable, found->second.community, &CommunityRecord::id);
      if (joined == joinable.end()) return json(404, "{}");
      listed.push_back(*joined);
      // Taken after push_back, because growing the vector may move its elements and leave earlier
      // pointers dangling.
      community = &listed.back();
    }
    std::string out = guild_json(*community);
    // Removes the closing brace so that room_id can join the community's members. A null room
    // means the code opens the community alone.
    out.pop_back();
    out += R"(,"room_id":)" + (found->second.room ? json_quoted(*found->second.room) : std::string("null")) + "}";
    return json(200, out);
  }

  Response join_public(std::string_view id) {
    // Joining twice is not an error: a listed community is answered as it stands, without a second
    // entry. Only after that are the joinable ones searched.
    if (const CommunityRecord* community = find(id)) return json(200, guild_json(*community));
    const auto joined = std::ranges::find(joinable, id, &CommunityRecord::id);
    if (joined == joinable.end()) return json(404, "{}");
    listed.push_back(*joined);
    return json(200, guild_json(listed.back()));
  }
  Response create_community(std::string_view body) {
    const auto parsed = object_body(body);
    // The client chooses the id, which is what lets it repeat a creation whose answer it lost.
    const std::string* id = parsed ? string_member(*parsed, "id") : nullptr;
    const std::string* name = parsed ? string_member(*parsed, "name") : nullptr;
    if (id == nullptr || name == nullptr) return json(400, "{}");
    // A repeated id is the same creation asked again.
    if (const CommunityRecord* made = find(*id)) return json(200, guild_json(*made));
    // The creator owns the community and is its one member; no rooms are made along with it.
    CommunityRecord made{.id = *id, .name = *name, .role = "owner", .members = 1, .visible_rooms = 0};
    made.is_public = bool_member(*parsed, "public").value_or(false);
    if (const std::string* description = string_member(*parsed, "description")) made.description = *description;
    made.block_voice_messages = bool_member(*parsed, "block_voice_messages");
    listed.push_back(made);
    // Keeps the member list in line with the record above, so a later member read shows the owner
    // and change_member can protect that entry.
    members[*id] = {MemberRecord{.account_id = own, .display_name = std::nullopt, .role = "owner"}};
    return json(200, guild_json(made));
  }

  /// A PUT of the whole settings, or a PATCH of some of them (the public
  /// flag and the header style among them).
  Response update_community(std::string_view id, std::string_view body, bool partial) {
    const auto found = std::ranges::find(listed, id, &CommunityRecord::id);
    if (found == listed.end()) return json(404, "{}");
    const auto parsed = object_body(body);
    if (!parsed) return json(400, "{}");
    const std::string* name = string_member(*parsed, "name");
    // A PUT must carry the name. A PATCH may leave it out, and then the stored name stays.
    if (name == nullptr && !partial) return json(400, "{}");
    if (name != nullptr) found->name = *name;
    // A PUT that carries the public flag does not change it; only a PATCH does.
    if (partial) {
      if (const auto open = bool_member(*parsed, "public")) found->is_public = *open;
    }
    if (const std::string* description = string_member(*parsed, "description")) found->description = *description;
    // Absent or not a boolean leaves the stored choice. The optional itself is assigned, so false
    // is stored as false and not as unset.
    if (const auto block = bool_member(*parsed, "block_voice_messages")) found->block_voice_messages = block;
    // Kept as the client wrote it, and answered in every listing and read.
    if (const fake_json::Json* header = parsed->find("header_style")) {
      // Cleared first because write_value appends to its target. A null ends here with an empty
      // text, which guild_json leaves out, so null removes the style.
      found->header_style.clear();
      if (header->kind != fake_json::Json::Kind::Null) fake_json::write_value(found->header_style, *header);
    }
    // Raised even when no value differed, so a client sees a new revision after each accepted
    // update.
    ++found->revision;
    return json(200, guild_json(*found));
  }

  Response upload_avatar(std::string_view id, std::string body) {
    const auto found = std::ranges::find(listed, id, &CommunityRecord::id);
    if (found == listed.end()) return json(404, "{}");
    avatars[std::string(id)] = std::move(body);
    // A new id for each upload, even of the same bytes, so a client that caches pictures by id
    // fetches again.
    found->avatar_id = counter_uuid(0xa0000000, ++uploaded_avatars);
    return Response{.status = 204};
  }

  // Clears the bytes and the id together; one without the other would announce a picture that
  // cannot be fetched. Removing a picture that was not set is done as well.
  Response remove_avatar(std::string_view id) {
    const auto found = std::ranges::find(listed, id, &CommunityRecord::id);
    if (found == listed.end()) return json(404, "{}");
    avatars.erase(std::string(id));
    found->avatar_id.reset();
    ++found->revision;
    return Response{.status = 204};
  }

  /// The layout keys of a room body; a null category takes the room out of one.
  static void read_layout(const fake_json::Json& body, RoomRecord& room) {
    // An absent category leaves the room where it is. A present one that is not a string, null
    // above all, takes it out, so the two cases must stay separate.
    if (const fake_json::Json* category = body.find("category_id")) {
      room.category = category->kind == fake_json::Json::Kind::String ? std::optional(category->text) : std::nullopt;
    }
    // Presence decides, not validity: {"voice_limit":null} removes the limit, and so does a number
    // too large for 16 bits, since number_member gives none for both.
    if (body.find("voice_limit") != nullptr) room.voice_limit = number_member<std::uint16_t>(body, "voice_limit");
    // Unlike the two above, the position cannot be cleared: a null or unusable one leaves the
    // stored place.
    if (const auto position = number_member<std::int32_t>(body, "position")) room.position = position;
  }

  Response create_room(std::string_view community, std::string_view body) {
    if (find(community) == nullptr) return json(404, "{}");
    const auto parsed = object_body(body);
    const std::string* id = parsed ? string_member(*parsed, "id") : nullptr;
    const std::string* name = parsed ? string_member(*parsed, "name") : nullptr;
    const std::string* kind = parsed ? string_member(*parsed, "kind") : nullptr;
    // The kind is limited to the two that exist here, and once made a room keeps it: update_room
    // does not read the member.
    if (id == nullptr || name == nullptr || kind == nullptr || (*kind != "text" && *kind != "voice")) {
      return json(400, "{}");
    }
    // Repeating a creation in the same community answers the stored room and ignores the other
    // settings sent. The same id under another community is a conflict, since rooms share one
    // list.
    if (const auto made = std::ranges::find(rooms, *id, &RoomRecord::id); made != rooms.end()) {
      return made->community == community ? json(200, room_json(*made)) : json(409, "{}");
    }
    RoomRecord room{.id = *id, .community = std::string(community), .name = *name, .voice = *kind == "voice"};
    read_layout(*parsed, room);
    room.is_private = bool_member(*parsed, "private").value_or(false);
    if (const std::string* topic = string_member(*parsed, "topic")) room.topic = *topic;
    rooms.push_back(room);
    return json(200, room_json(room));
  }

  Response update_room(std::string_view id, std::string_view tail, std::string_view body) {
    const auto room = std::ranges::find(rooms, id, &RoomRecord::id);
    if (room == rooms.end()) return json(404, "{}");
    const auto parsed = object_body(body);
    // With a layout the settings and the layout come as two members.
    const bool with_layout = tail == "/configuration";
    // The plain update has its settings at the top level, so the whole body serves as the
    // settings. With "/configuration" they are under "settings", and a missing one gives null,
    // which is refused below through the missing name.
    const fake_json::Json* settings = !parsed ? nullptr : with_layout ? parsed->find("settings") : &*parsed;
    const fake_json::Json* layout = with_layout && parsed ? parsed->find("layout") : nullptr;
    const std::string* name = settings ? string_member(*settings, "name") : nullptr;
    // All checks come before the first assignment, so a refused request leaves the room as it was.
    if (name == nullptr || (with_layout && (layout == nullptr || layout->kind != fake_json::Json::Kind::Object))) {
      return json(400, "{}");
    }
    room->name = *name;
    const std::string* topic = string_member(*settings, "topic");
    // The settings replace the old ones as a whole: a missing topic clears it and a missing
    // "private" makes the room open. The layout keys differ, as missing ones keep their stored
    // values.
    room->topic = topic != nullptr ? *topic : std::string();
    room->is_private = bool_member(*settings, "private").value_or(false);
    if (layout != nullptr) read_layout(*layout, *room);
    return Response{.status = 204};
  }

  Response create_category(std::string_view community, std::string_view body) {
    if (find(community) == nullptr) return json(404, "{}");
    const auto parsed = object_body(body);
    const std::string* id = parsed ? string_member(*parsed, "id") : nullptr;
    const std::string* name = parsed ? string_member(*parsed, "name") : nullptr;
    if (id == nullptr || name == nullptr) return json(400, "{}");
    auto& list = categories[std::string(community)];
    // A repeated id answers the stored category, and neither its name nor its position changes.
    if (const auto made = std::ranges::find(list, *id, &CategoryRecord::id); made != list.end()) {
      return json(200, category_json(*made));
    }
    // The place used when the request gives none: one past the highest stored. Positions 0 and 4
    // give 5, and an empty list gives 0, so a new category goes last.
    std::int32_t position = 0;
    for (const CategoryRecord& category : list) position = std::max(position, category.position + 1);
    CategoryRecord made{.id = *id, .name = *name, .position = number_member<std::int32_t>(*parsed, "position").value_or(position)};
    list.push_back(made);
    return json(200, category_json(made));
  }

  /// A category of a listed community, or none.
  CategoryRecord* find_category(std::string_view community, std::string_view id) {
    // The pointer leads into the stored vector and is good until that list grows or shrinks;
    // CategoryUpdate writes through it at once.
    const auto list = categories.find(community);
    if (list == categories.end()) return nullptr;
    const auto found = std::ranges::find(list->second, id, &CategoryRecord::id);
    return found == list->second.end() ? nullptr : &*found;
  }

  Response delete_category(std::string_view community, std::string_view id) {
    if (find_category(community, id) == nullptr) return json(404, "{}");
    std::erase_if(categories[std::string(community)], [id](const CategoryRecord& c) { return c.id == id; });
    // The rooms outlive their category and become uncategorised. Without this they would name a
    // category that no read returns.
    for (RoomRecord& room : rooms) {
      if (room.community == community && room.category == id) room.category.reset();
    }
    return Response{.status = 204};
  }

  /// Leaving twice is still done: the listing just no longer holds it.
  Response leave(std::string_view community) {
    std::erase_if(listed, [community](const CommunityRecord& c) { return c.id == community; });
    // The account also leaves the member list, so a test reading the members sees it gone. The
    // rooms and other stored lists of the community stay.
    if (const auto found = members.find(community); found != members.end()) {
      std::erase_if(found->second, [this](const MemberRecord& m) { return m.account_id == own; });
    }
    return Response{.status = 204};
  }

  /// DELETE …/members/{account} removes the member, PUT …/members/{account}/role
  /// {"role"} gives another role below the owner's (the member answered), PUT
  /// …/bans/{account} removes the member and lists the ban (once), DELETE
  /// …/bans/{account} lifts it. Removing or unbanning someone absent is done.
  Response change_member(std::string_view community, std::string_view tail, const RecordedRequest& request) {
    // Made on first use, so a change in a community without a stored list works on an empty one.
    std::vector<MemberRecord>& people = members[std::string(community)];
    // The path segment after the prefix: for "/members/abc/role" it is "abc". Without a further
    // slash the rest is taken whole.
    const auto account_after = [&](std::string_view prefix) {
      std::string_view rest = tail.substr(prefix.size());
      return rest.substr(0, rest.find('/'));
    };
    if (tail.starts_with("/members/") && tail.ends_with("/role") && request.method == "PUT") {
      const std::string_view account = account_after("/members/");
      const auto parsed = object_body(request.body);
      const std::string* role = parsed ? string_member(*parsed, "role") : nullptr;
      // "owner" is not among the roles that can be given, so asking for it is a 400 like any
      // unknown role.
      if (role == nullptr || (*role != "admin" && *role != "moderator" && *role != "member")) return json(400, "{}");
      const auto found = std::ranges::find(people, account, &MemberRecord::account_id);
      if (found == people.end()) return json(404, "{}");
      // The owner's own role cannot be changed, which keeps an owner in the list.
      if (found->role == "owner") return json(403, "{}");
      found->role = *role;
      return json(200, member_json(*found));
    }
    if (tail.starts_with("/members/") && request.method == "DELETE") {
      const std::string_view account = account_after("/members/");
      // The owner is passed over without an error, and the answer is a 204 as for someone absent.
      // The account's own removal does not come here, as the router sends it to Leave.
      std::erase_if(people, [&](const MemberRecord& m) { return m.account_id == account && m.role != "owner"; });
      return Response{.status = 204};
    }
    if (tail.starts_with("/bans/")) {
      const std::string_view account = account_after("/bans/");
      std::vector<BanRecord>& banned = bans[std::string(community)];
      if (request.method == "DELETE") {
        std::erase_if(banned, [&](const BanRecord& b) { return b.account_id == account; });
        return Response{.status = 204};
      }
      if (request.method != "PUT") return json(405, "{}");
      BanRecord ban{.account_id = std::string(account)};
      // Someone who is not a member can be banned too, in which case the ban has no display name.
      const auto found = std::ranges::find(people, account, &MemberRecord::account_id);
      if (found != people.end()) {
        if (found->role == "owner") return json(403, "{}");
        // Copied before the erase, which leaves `found` invalid. The owner check above comes
        // first, so a refused ban changes nothing.
        ban.display_name = found->display_name;
        people.erase(found);
      }
      // A second ban of the same account keeps the first entry with its name, which by then can no
      // longer be read from the member list.
      if (std::ranges::find(banned, account, &BanRecord::account_id) == banned.end()) banned.push_back(std::move(ban));
      return Response{.status = 204};
    }
    return json(404, "{}");
  }

  // A log of management requests in two shapes: room layouts and category updates as "path body",
  // member, invitation, picture and leave requests as "METHOD path". Tests match on these texts.
  std::vector<std::string> layout_changes;
  std::uint64_t issued_invitations = 0;
  // From the invitation id a client chose to the code made for it, so a repeated creation finds
  // its first code.
  std::map<std::string, std::string, std::less<>> issued_codes;

  // Takes one use off the front fault. With a fault of two times followed by another, requests one
  // and two get the first and request three the second. The count is lowered before the test for
  // zero, so a fault has to start at 1 or more.
  std::optional<ChatFault> next_fault(Route route) {
    auto& script = faults[route];
    if (script.empty()) return std::nullopt;
    // A copy, since the pop below may destroy the original.
    ChatFault fault = script.front();
    if (--script.front().times == 0) script.pop_front();
    return fault;
  }

  // The membership test of most handlers. The pointer leads into `listed` and does not survive a
  // push or an erase there.
  const CommunityRecord* find(std::string_view id) const {
    const auto found = std::ranges::find(listed, id, &CommunityRecord::id);
    return found == listed.end() ? nullptr : &*found;
  }

  /// The membership of the join keyed by the body's "key".
  Response join_room_call(std::string_view room, std::string_view body) {
    const auto found = room_calls.find(room);
    if (found == room_calls.end()) return json(404, "{}");
    const auto parsed = fake_json::JsonReader(body).read_document();
    const fake_json::Json* key = parsed ? parsed->find("key") : nullptr;
    if (key == nullptr || key->kind != fake_json::Json::Kind::String) return json(400, "{}");
    // A set, so repeating a join with the same key is harmless and answers the same membership.
    found->second.keys.insert(key->text);
    // At least 8, and otherwise enough for the others and the own account: 3 others give 8, and 9
    // others give 10.
    const std::size_t capacity = std::max<std::size_t>(8, found->second.others.size() + 1);
    return json(200, R"({"key":)" + json_quoted(key->text) + R"(,"call":)" + json_quoted(found->second.call) + R"(,"room":)" +
                         json_quoted(room) + R"(,"capacity":)" + std::to_string(capacity) + R"(,"slot":0,"screen":)" +
                         (found->second.screen ? "true" : "false") + "}");
  }

  /// The members of the call joined under `key`: the own account first;
  /// with an answerer, the answer to the sync's offer.
  Response room_call_snapshot(std::string_view room, std::string_view key, std::string_view body) {
    const auto found = room_calls.find(room);
    if (found == room_calls.end() || !found->second.keys.contains(key)) return json(404, "{}");
    RoomCall& call = found->second;
    std::string answer_field;
    const auto parsed = fake_json::JsonReader(body).read_document();
    const fake_json::Json* offer = parsed ? parsed->find("offer") : nullptr;
    // An answer needs both a scripted answerer and an offer. Without either the snapshot still
    // lists the members and simply lacks the "answer" member.
    if (call.answerer && offer != nullptr && offer->kind == fake_json::Json::Kind::String) {
      // A new offer runs the answerer, and so does a repeated one for which it gave nothing
      // before. That lets a client keep polling with one offer until an answer exists.
      if (offer->text != call.last_offer || !call.last_answer) {
        call.last_offer = offer->text;
        // Runs while the state's mutex is held, so an answerer must not call back into the service
        // functions that take that mutex.
        call.last_answer = call.answerer(offer->text);
      }
      if (call.last_answer) {
        // Written with JSON's escapes: a description holds line breaks.
        answer_field = R"(,"answer":)";
        fake_json::write_string(answer_field, *call.last_answer);
      }
    }
    // Leaves the member object open: the brace at its end closes "audio". The caller adds any
    // further members and the last brace.
    const auto entry = [](std::string_view account, std::size_t slot, bool muted, bool deafened) {
      return R"({"account":)" + json_quoted(account) + R"(,"slot":)" + std::to_string(slot) + R"(,"audio":{"muted":)" +
             (muted ? "true" : "false") + R"(,"deafened":)" + (deafened ? "true" : "false") + "}";
    };
    // The own account holds slot 0, matching the slot the join answered, and is shown neither
    // muted nor deafened.
    std::string members = "[" + entry(own, 0, false, false) + "}";
    for (std::size_t n = 0; n < found->second.others.size(); ++n) {
      const RoomCallMember& member = found->second.others[n];
      // Slots follow the order given to set_room_call, shifted by one for the own account: the
      // first of the others has slot 1.
      members += "," + entry(member.account_id, n + 1, member.muted, member.deafened) + R"(,"name":)" +
                 json_quoted(member.name) + R"(,"screen_sharing":)" + (member.screen_sharing ? "true" : "false") + "}";
    }
    return json(200, R"({"members":)" + members + "]" + answer_field + "}");
  }

  Response room_call_relay(std::string_view room) {
    const auto found = room_calls.find(room);
    if (found == room_calls.end() || !found->second.relay) return json(404, "{}");
    const auto& relay = *found->second.relay;
    // Opens two objects, the outer one and "relay", and the "}}" in the return closes both. The
    // credentials go through write_field, which keeps their escaping out of this function.
    std::string out = "{\"relay\":{";
    fake_json::write_field(out, "server", relay.server);
    fake_json::write_field(out, "username", relay.username);
    fake_json::write_field(out, "password", relay.password);
    out += ",\"relay_only\":";
    out += relay.relay_only ? "true" : "false";
    return json(200, out + ",\"expires_at\":0}}");
  }

  // Version and rooms are written from the same state, so the version a client sends back stands
  // for exactly the rooms it was shown.
  std::string wait_answer(const Voice& state) const {
    return R"({"version":")" + version_text(state.version) + R"(","rooms":)" + rooms_json(state.rooms) + "}";
  }

  /// The answer of a route, or none for a held wait.
  std::optional<Response> dispatch(Route route, std::string_view id, std::string_view tail,
                                   const RecordedRequest& request, const PendingAnswer& answer) {
    // Runs under the mutex held by serve_community_route. Almost all routes return their answer;
    // only a held voice wait returns none, having kept a copy of `answer` to use later.
    switch (route) {
      case Route::List: {
        std::size_t start = 0;
        if (const auto after = query_of(request.target, "after")) {
          const auto found = std::ranges::find(listed, *after, &CommunityRecord::id);
          // Continues behind the community named by `after`. If it is no longer listed, the start
          // is put at the end and the client gets an empty last page instead of the first one
          // again.
          start = found == listed.end() ? listed.size() : static_cast<std::size_t>(found - listed.begin()) + 1;
        }
        const std::size_t end = std::min(listed.size(), start + page_size);
        std::string items = "[";
        for (std::size_t n = start; n < end; ++n) items += (n > start ? "," : "") + guild_json(listed[n]);
        items += "]";
        std::string body = R"({"items":)" + items;
        // Present only if something follows. With 5 communities and pages of 2, the first two
        // pages carry it and the third, with one item, does not.
        if (end < listed.size()) body += R"(,"next_after":)" + json_quoted(listed[end - 1].id);
        return json(200, body + "}");
      }
      case Route::Details: {
        const CommunityRecord* community = find(id);
        if (community == nullptr) return json(404, "{}");
        // No tail means the community itself; the known tails below answer one of its lists.
        if (tail.empty()) return json(200, guild_json(*community));
        // The lists page by id, in ascending order.
        std::string items;
        if (tail == "/rooms") {
          // Pointers, so that the rooms can be put in id order without copying them or disturbing
          // the stored order.
          std::vector<const RoomRecord*> listed_rooms;
          for (const auto& room : rooms) {
            if (room.community == id) listed_rooms.push_back(&room);
          }
          std::ranges::sort(listed_rooms, {}, [](const RoomRecord* room) { return room->id; });
          for (const RoomRecord* room : listed_rooms) items += (items.empty() ? "" : ",") + room_json(*room);
        } else if (tail == "/categories") {
          if (const auto found = categories.find(id); found != categories.end()) {
            // Sorted as a copy for the same reason: community reads must not reorder what tests
            // read back.
            std::vector<CategoryRecord> sorted = found->second;
            std::ranges::sort(sorted, {}, &CategoryRecord::id);
            for (const auto& category : sorted) items += (items.empty() ? "" : ",") + category_json(category);
          }
        } else if (tail == "/members") {
          if (const auto found = members.find(id); found != members.end()) {
            std::vector<MemberRecord> sorted = found->second;
            std::ranges::sort(sorted, {}, &MemberRecord::account_id);
            for (const auto& member : sorted) items += (items.empty() ? "" : ",") + member_json(member);
          }
        }
        return json(200, R"({"items":[)" + items + "]}");
      }
      // A community without voice state gets an empty one here and so answers [] and not a 404.
      case Route::Voice: return json(200, rooms_json(voice[std::string(id)].rooms));
      case Route::VoiceWait: {
        Voice& state = voice[std::string(id)];
        const auto after = query_of(request.target, "after");
        // A missing or outdated version means the client has not seen the current state, so it is
        // answered at once. Only a client that is up to date waits.
        if (!after || *after != version_text(state.version)) return json(200, wait_answer(state));
        state.waits.push_back(answer);
        // The body can be made now: the rooms and version change through set_voice alone, and that
        // answers the held wait itself.
        answer.answer_after(k_voice_wait_timeout, json(200, wait_answer(state)));
        return std::nullopt;
      }
      case Route::Avatar: {
        const auto found = avatars.find(id);
        if (found == avatars.end()) return json(404, "{}");
        Response response{.status = 200, .chunks = {found->second}};
        response.headers.push_back({"content-type", "image/png"});
        return response;
      }
      case Route::Notifications: {
        // The feed is empty and hands the client's cursor back unchanged, so it stays where it
        // was; without a cursor it starts at "0".
        const std::string after = query_of(request.target, "after").value_or("0");
        return json(200, R"({"events":[],"next_after":)" + json_quoted(after) + R"(,"has_more":false})");
      }
      case Route::RoomPreference:
        room_preferences.push_back(std::string(id) + "=" + request.body);
        return Response{.status = 204};
      case Route::RoomHistory: return room_history(id, request);
      case Route::RoomSend: return post_room_message(id, request.body);
      case Route::RoomRead: {
        // The position is taken as text, whether it came as a string or a number, and answered as
        // a string. The read mark is only logged; the room's read_through stays as the test set
        // it.
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* position = parsed ? parsed->find("position") : nullptr;
        if (position == nullptr) return json(400, "{}");
        room_reads.push_back(std::string(id) + "=" + position->text);
        return json(200, R"({"position":)" + json_quoted(position->text) + "}");
      }
      case Route::RoomPreferenceGet: {
        const auto found = preferences.find(id);
        // A room without a stored preference reports "all".
        return json(200, R"({"mode":)" + json_quoted(found == preferences.end() ? "all" : found->second) + "}");
      }
      case Route::InvitationJoin: return join_by_invitation(request.body);
      case Route::PublicJoin: return join_public(id);
      case Route::RoomLayout: {
        // The room keeps the place it was moved to.
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* position = parsed ? parsed->find("position") : nullptr;
        const auto room = std::ranges::find(rooms, id, &RoomRecord::id);
        // Only the position is applied here. An unknown room or a body without a position still
        // answers 204, and the request itself is in layout_changes.
        if (position != nullptr && room != rooms.end()) room->position = std::stoi(position->text);
        return Response{.status = 204};
      }
      case Route::MemberChange: return change_member(id, tail, request);
      case Route::AvatarUpload:
        return request.method == "DELETE" ? remove_avatar(id) : upload_avatar(id, request.body);
      case Route::CommunityCreate: return create_community(request.body);
      // The method decides between replacing the settings and changing some of them.
      case Route::CommunityUpdate: return update_community(id, request.body, request.method == "PATCH");
      case Route::RoomCreate: return create_room(id, request.body);
      case Route::RoomUpdate: return update_room(id, tail, request.body);
      case Route::RoomDelete: {
        // The number of erased rooms tells a removal from an unknown id. Messages and permissions
        // stored for the room are left in place.
        const auto removed = std::erase_if(rooms, [id](const RoomRecord& r) { return r.id == id; });
        return removed == 0 ? json(404, "{}") : Response{.status = 204};
      }
      case Route::CategoryCreate: return create_category(id, request.body);
      // The tail is "/categories/{id}", and the router has made sure that the id is not empty and
      // holds no further slash.
      case Route::CategoryDelete: return delete_category(id, tail.substr(std::string_view("/categories/").size()));
      case Route::Leave: return leave(id);
      case Route::LifecycleCode: {
        if (find(id) == nullptr) return json(404, "{}");
        // Raises the counter, which also ends the challenge handed out before: change_lifecycle
        // accepts just the latest one.
        return json(200, R"({"challenge":"lifecycle-)" + std::to_string(++lifecycle_challenges) + R"("})");
      }
      case Route::LifecycleChange: return change_lifecycle(id, tail, request.body);
      case Route::InvitationCreate: {
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* asked = parsed ? parsed->find("id") : nullptr;
        if (asked == nullptr) return json(400, "{}");
        // A repeated id names the invitation made before: its code again.
        auto [issued, fresh] = issued_codes.try_emplace(asked->text);
        // Only a new id uses up a number, so the counter follows the invitations and not the
        // requests.
        if (fresh) issued->second = "invite" + std::string(15, 'x') + std::to_string(++issued_invitations % 10) + "A";
        const std::string& code = issued->second;
        const fake_json::Json* limit = parsed->find("max_uses");
        const bool limited = limit != nullptr && limit->kind == fake_json::Json::Kind::Number;
        // The number is copied as the client wrote it, and the member is left out when no limit
        // was asked for.
        const std::string max_uses = limited ? R"(,"max_uses":)" + limit->text : "";
        const fake_json::Json* hours = parsed->find("expires_in_hours");
        std::optional<std::int64_t> expires;
        if (hours != nullptr && hours->kind == fake_json::Json::Kind::Number) {
          // Hours are turned into milliseconds from now: 24 becomes 86,400,000 ms. Without the
          // member the invitation has no end.
          expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    std::stoll(hours->text) * 3'600'000;
        }
        // A repeated request stores nothing, so uses already counted and the first limits survive.
        // Storing again would add a second record under the same id.
        if (fresh) {
          InvitationRecord record{.id = asked->text};
          if (limited) record.max_uses = static_cast<std::uint16_t>(std::stoul(limit->text));
          record.expires_at_ms = expires;
          invitation_lists[std::string(id)].push_back(std::move(record));
          const fake_json::Json* room = parsed->find("room_id");
          // Only the last 22 characters serve as the code, both as the key here and as the
          // short_code answered below. The two must be cut alike, or a join could not find its
          // invitation. The id kept as the last member links the code to its record in
          // invitation_lists.
          invitations[code.substr(code.size() - 22)] = {
              std::string(id),
              room != nullptr && room->kind == fake_json::Json::Kind::String ? std::optional(room->text) : std::nullopt,
              asked->text};
        }
        const std::string ends = expires ? R"(,"expires_at_ms":)" + std::to_string(*expires) : "";
        return json(200, R"({"token":"t","short_code":)" + json_quoted(code.substr(code.size() - 22)) + R"(,"id":)" +
                             json_quoted(asked->text) + max_uses + ends + R"(,"uses":0})");
      }
      case Route::InvitationRevoke: {
        const auto found = invitation_lists.find(id);
        const std::string_view invitation = tail.substr(std::string_view("/invitations/").size());
        if (found == invitation_lists.end() ||
            std::erase_if(found->second, [&](const InvitationRecord& r) { return r.id == invitation; }) == 0) {
          return json(404, "{}");
        }
        return Response{.status = 204};
      }
      case Route::CommunityMute: {
        const auto found = std::ranges::find(listed, id, &CommunityRecord::id);
        if (found == listed.end()) return json(404, "{}");
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* muted = parsed ? parsed->find("muted") : nullptr;
        if (muted == nullptr || muted->kind != fake_json::Json::Kind::Bool) return json(400, "{}");
        // Stored in the record itself, so the next list or details read shows the flag.
        found->notifications_muted = muted->flag;
        return Response{.status = 204};
      }
      case Route::RoomDetails: return room_details(id, request.body);
      case Route::RoomCallJoin: return join_room_call(id, request.body);
      // The router's tail is "/{key}", and the slash is dropped here.
      case Route::RoomCallSync: return room_call_snapshot(id, tail.substr(1), request.body);
      // Leaving changes no stored state: the others in the call stay as set_room_call gave them.
      case Route::RoomCallLeave: return Response{.status = 204};
      case Route::RoomCallRelay: return room_call_relay(id);
      case Route::Invitations: return invitation_page(id);
      case Route::Bans: return ban_page(id);
      case Route::Permissions:
        // For PUT and DELETE the tail is the role; for PATCH it is empty, as the roles are in the
        // body.
        return request.method == "GET" ? room_permissions(id) : change_room_permissions(id, tail, request);
      case Route::Profile: return own_profile(tail == "/avatar");
      case Route::ProfileUpdate: {
        if (!profile) return json(404, "{}");
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        if (!parsed || parsed->kind != fake_json::Json::Kind::Object) return json(400, "{}");
        // Changes a field only when the body has a string for it, which makes the request a
        // partial update. An empty string is a value and clears the text.
        const auto take = [&](std::string_view key, std::string& field) {
          const fake_json::Json* value = parsed->find(key);
          if (value != nullptr && value->kind == fake_json::Json::Kind::String) field = value->text;
        };
        take("username", profile->username);
        take("first_name", profile->first_name);
        take("last_name", profile->last_name);
        take("bio", profile->bio);
        if (const fake_json::Json* featured = parsed->find("featured_servers");
            featured != nullptr && featured->kind == fake_json::Json::Kind::Array) {
          // A given array replaces the whole list, so an empty one clears it. Entries that are not
          // strings are dropped.
          profile->featured_servers.clear();
          for (const fake_json::Json& item : featured->items) {
            if (item.kind == fake_json::Json::Kind::String) profile->featured_servers.push_back(item.text);
          }
        }
        if (const fake_json::Json* birthday = parsed->find("birthday");
            birthday != nullptr && birthday->kind == fake_json::Json::Kind::String) {
          // An empty text removes the birthday, after which own_profile leaves the member out.
          profile->birthday = birthday->text.empty() ? std::nullopt : std::optional<std::string>(birthday->text);
        }
        return own_profile(false);
      }
      case Route::EmailChange: {
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* address = parsed ? parsed->find("new_email") : nullptr;
        if (!profile || address == nullptr || address->kind != fake_json::Json::Kind::String) return json(400, "{}");
        // Starts with the type's defaults, which apply when the script has run out.
        EmailAnswer scripted;
        if (!email_answers.empty()) {
          scripted = std::move(email_answers.front());
          email_answers.pop_front();
        }
        Response response = scripted.status == 204 ? Response{.status = 204} : json(scripted.status, "{}");
        // Added whatever the status is, so a script can pair a refusal with the time to wait.
        if (scripted.retry_after) response.headers.push_back({"retry-after", *scripted.retry_after});
        // Only an accepted change sets the address to confirm. A refused one leaves an earlier
        // pending address as it was, so that one can still be confirmed.
        if (scripted.status == 204) pending_email = address->text;
        return response;
      }
      case Route::EmailConfirm: {
        const auto parsed = fake_json::JsonReader(request.body).read_document();
        const fake_json::Json* code = parsed ? parsed->find("code") : nullptr;
        // A missing profile, no pending change, a malformed body and a wrong code all give the
        // same 401. A wrong code does not use up the pending change, so the client may try again.
        if (!profile || !pending_email || code == nullptr || code->kind != fake_json::Json::Kind::String ||
            code->text != email_code) {
          return json(401, "{}");
        }
        // Moves the address into the profile and empties the pending one in a single step, so
        // confirming a second time with the same code is refused.
        profile->email = *std::exchange(pending_email, std::nullopt);
        return own_profile(false);
      }
      case Route::OwnAvatar:
        if (request.method == "PUT") {
          // Without a profile there is nowhere to keep the picture, yet the answer is still 204.
          // The request can be checked through own_avatar_changes.
          if (profile) profile->picture = request.body;
        } else if (profile) {
          profile->picture.reset();
        }
        return Response{.status = 204};
      case Route::SessionRevoke: {
        // Logged before the lookup, so an attempt on an unknown session is recorded too.
        revoked_sessions.push_back(std::string(id));
        if (!sessions) return Response{.status = 204};
        const auto removed = std::erase_if(*sessions, [id](const FakeChatService::SessionRecord& s) { return s.id == id; });
        return removed > 0 ? Response{.status = 204} : json(404, "{}");
      }
      case Route::VoicePrivacy: {
        if (request.method == "PUT") {
          const auto parsed = fake_json::JsonReader(request.body).read_document();
          const fake_json::Json* blocked = parsed ? parsed->find("blocked") : nullptr;
          if (blocked == nullptr || blocked->kind != fake_json::Json::Kind::Bool) return json(400, "{}");
          // Reads and writes share the answer below, which after a write shows the stored value. A
          // body that is refused leaves the old one.
          voice_messages_refused = blocked->flag;
        }
        return json(200, std::string(R"({"blocked":)") + (voice_messages_refused ? "true" : "false") + "}");
      }
      case Route::Inactivity: {
        if (request.method == "PUT") {
          const auto parsed = object_body(request.body);
          const auto days = parsed ? number_member<std::int64_t>(*parsed, "days") : std::nullopt;
          // A fraction, a string or a missing number is refused before anything is stored.
          if (!days) return json(400, "{}");
          inactivity_days = *days;
        }
        return json(200, R"({"days":)" + std::to_string(inactivity_days) + "}");
      }
      case Route::Sessions: {
        // Stands in when no sessions are set. It is a named local because `all` refers to it until
        // the end of the case.
        const std::vector<FakeChatService::SessionRecord> none;
        const std::vector<FakeChatService::SessionRecord>& all = sessions ? *sessions : none;
        std::size_t start = 0;
        if (const auto after = query_of(request.target, "after")) {
          const auto found = std::ranges::find(all, *after, &FakeChatService::SessionRecord::id);
          // Pages like the community list: behind the named session, or an empty page if that
          // session is gone.
          start = found == all.end() ? all.size() : static_cast<std::size_t>(found - all.begin()) + 1;
        }
        const std::size_t end = std::min(all.size(), start + session_page_size);
        std::string body = R"({"sessions":[)";
        for (std::size_t n = start; n < end; ++n) {
          const FakeChatService::SessionRecord& s = all[n];
          if (n > start) body += ',';
          body += R"({"session_id":)" + json_quoted(s.id) + R"(,"device":)" + json_quoted(s.device) + R"(,"created_at":)" +
                  std::to_string(s.created_at) + R"(,"expires_at":)" + std::to_string(s.expires_at) +
                  R"(,"is_current":)" + (s.is_current ? "true" : "false") + "}";
        }
        body += "]";
        // The cursor is the id of the last session on the page and, unlike in the community list,
        // is called "next".
        if (end < all.size()) body += R"(,"next":)" + json_quoted(all[end - 1].id);
        return json(200, body + "}");
      }
      case Route::CategoryUpdate: {
        const std::string_view category = tail.substr(std::string_view("/categories/").size());
        if (CategoryRecord* stored = find_category(id, category)) {
          const auto parsed = object_body(request.body);
          if (!parsed) return json(400, "{}");
          if (const std::string* name = string_member(*parsed, "name")) stored->name = *name;
          // Name and position are independent here; whichever is missing keeps its stored value.
          if (const auto position = number_member<std::int32_t>(*parsed, "position")) stored->position = *position;
          return json(200, category_json(*stored));
        }
        // A category the test never stored: echoed with the name and position asked for.
        std::string body = R"({"id":)" + json_quoted(category);
        // The body without its opening brace, so the id can be put in front of the members sent:
        // {"name":"a"} for category x becomes {"id":"x","name":"a"}. The closing brace comes from
        // the body itself.
        const std::string_view asked = std::string_view(request.body).substr(1);
        // An empty object leaves just "}" here, and a comma before it would not be valid JSON.
        if (!asked.empty() && asked != "}") body += "," + std::string(asked);
        else body += "}";
        return json(200, std::move(body));
      }
    }
    return json(404, "{}");
  }
};

std::shared_ptr<FakeChatService::Communities> make_community_routes(std::string own) {
  auto routes = std::make_shared<FakeChatService::Communities>();
  // Set before the state is shared and not written afterwards, which is why the router can compare
  // it without holding the lock.
  routes->own = std::move(own);
  return routes;
}

// May be called while requests are running, so the swap happens under the lock that room_details
// runs under.
void set_community_file_records(FakeChatService::Communities& communities,
                                std::function<std::optional<std::string>(std::string_view)> records) {
  std::lock_guard lock(communities.mutex);
  communities.file_record = std::move(records);
}

// Works in two steps. First the path and method pick a route, with `id` and `tail` as views into
// the request's target. Then, under the lock, the request is counted and logged, a scripted fault
// is applied and dispatch makes the answer, which is sent after the lock is released. False means
// that nothing was claimed and another set of routes may try.
bool serve_community_route(FakeChatService::Communities& state, const RecordedRequest& request,
                           const PendingAnswer& answer) {
  const std::string_view target = request.target;
  // Matching uses the path alone; the query stays in request.target, where query_of reads it.
  const std::string_view path = target.substr(0, target.find('?'));
  std::optional<Route> route;
  std::string_view id;
  std::string_view tail;
  if (path == "/api/v1/capabilities" && request.method == "GET") {
    std::lock_guard lock(state.mutex);
    // Claimed only once a test has set capabilities. This route is answered here directly, so it
    // has neither a request count nor scripted faults.
    if (!state.capabilities) return false;
    std::string features;
    // Each feature is reported as version 1: {"a":1,"b":1} for a and b.
    for (const auto& name : *state.capabilities) features += (features.empty() ? "" : ",") + json_quoted(name) + ":1";
    answer.answer(json(200, R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","features":{)" +
                                features + "}}"));
    return true;
  }
  constexpr std::string_view k_guild_notes = "/api/v1/social/guilds/";
  constexpr std::string_view k_room_prefs = "/api/v1/social/rooms/";
  constexpr std::string_view k_rooms = "/api/v1/rooms/";
  constexpr std::string_view k_profile = "/api/v1/account/profile";
  constexpr std::string_view k_sessions = "/api/v1/sessions/";
  // Singular "room", a different path from the plural one of the notification preferences above.
  constexpr std::string_view k_room_thread = "/api/v1/social/room/";
  // The management writes first: their paths would otherwise fall to the
  // broader routes below.
  if (path == k_communities_prefix && request.method == "POST") {
    route = Route::CommunityCreate;
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/') {
    // For ".../communities/c1/rooms" this is "c1/rooms", which is then split into the id "c1" and
    // `after` as "/rooms". Without a slash, `after` is empty and the request is about the
    // community itself.
    const std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    const auto slash = rest.find('/');
    const std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    constexpr std::string_view k_category = "/categories/";
    if (after.empty() && (request.method == "PUT" || request.method == "PATCH")) {
      route = Route::CommunityUpdate;
    } else if (after == "/rooms" && request.method == "POST") {
      route = Route::RoomCreate;
    } else if (after == "/categories" && request.method == "POST") {
      route = Route::CategoryCreate;
    } else if (after.starts_with(k_category) && after.size() > k_category.size() &&
               after.find('/', k_category.size()) == std::string_view::npos && request.method == "DELETE") {
      route = Route::CategoryDelete;
    } else if ((after == "/lifecycle/delete/email" || after == "/lifecycle/restore/email") &&
               request.method == "POST") {
      route = Route::LifecycleCode;
    } else if ((after == "/lifecycle/delete" || after == "/lifecycle/restore") && request.method == "POST") {
      route = Route::LifecycleChange;
    } else if (after.starts_with("/members/") && after.substr(std::string_view("/members/").size()) == state.own &&
               request.method == "DELETE") {
      // Removing the own account from the members is a leave. It has to be recognised here,
      // because the wider member branch below would take any account.
      route = Route::Leave;
    }
    // Set only on a match, so an unmatched path reaches the later branches with both still empty.
    if (route) {
      id = rest.substr(0, slash);
      tail = after;
    }
  } else if (path.starts_with(k_rooms) && path.size() > k_rooms.size()) {
    const std::string_view rest = path.substr(k_rooms.size());
    const auto slash = rest.find('/');
    // No slash means the room itself. Other methods on that path are not claimed.
    if (slash == std::string_view::npos && (request.method == "PUT" || request.method == "DELETE")) {
      route = request.method == "PUT" ? Route::RoomUpdate : Route::RoomDelete;
      id = rest;
    } else if (slash != std::string_view::npos && rest.substr(slash) == "/configuration" && request.method == "PUT") {
      route = Route::RoomUpdate;
      id = rest.substr(0, slash);
      // Keeps "/configuration" as the tail, by which update_room knows that the body holds
      // settings and layout separately.
      tail = rest.substr(slash);    } else if (slash != std::string_view::npos && rest.substr(slash).starts_with("/call") &&
               (rest.size() == slash + 5 || rest[slash + 5] == '/')) {
      // The room's call: /call, /call/{key} and /call/{key}/relay.
      const std::string_view after = rest.substr(slash + 5);
      // Starts behind the slash that opens the key, so it finds the end of the key: in "/k1/relay"
      // that is 3.
      const auto key_end = after.find('/', 1);
      if (after.empty()) {
        if (request.method == "POST") route = Route::RoomCallJoin;
      } else if (key_end != std::string_view::npos) {
        // Depends on the path alone, whatever the method. Any other text behind the key leaves the
        // request unclaimed here.
        if (after.substr(key_end) == "/relay") route = Route::RoomCallRelay;
      } else if (after.size() > 1) {
        if (request.method == "POST") route = Route::RoomCallSync;
        if (request.method == "DELETE") route = Route::RoomCallLeave;
      }
      id = rest.substr(0, slash);
      // Reduces the tail to "/{key}", also for the relay path.
      tail = key_end == std::string_view::npos ? after : after.substr(0, key_end);
      // Only the rooms given a call answer: the others stay unrouted.
      std::lock_guard lock(state.mutex);
      // The guard ends with this branch, before the lock is taken again for dispatch; holding it
      // until then would deadlock.
      if (!state.room_calls.contains(id)) route.reset();
    }
  }
  if (route) {
    // Found above.
  } else if (path == k_communities_prefix && request.method == "GET") {
    route = Route::List;
  } else if (path == "/api/v1/account/email/change" && request.method == "POST") {
    route = Route::EmailChange;
  } else if (path == "/api/v1/account/email/confirm" && request.method == "POST") {
    route = Route::EmailConfirm;
  } else if (path == k_profile && request.method == "PATCH") {
    route = Route::ProfileUpdate;
  } else if (path == "/api/v1/account/profile/avatar" && (request.method == "PUT" || request.method == "DELETE")) {
    route = Route::OwnAvatar;
  } else if ((path == k_profile || path == "/api/v1/account/profile/avatar") && request.method == "GET") {
    route = Route::Profile;
    // Empty for the profile, "/avatar" for the picture, which is how dispatch tells the two reads
    // apart.
    tail = path.substr(k_profile.size());
  } else if (path.starts_with(k_sessions) && path.size() > k_sessions.size() && request.method == "DELETE" &&
             path.find('/', k_sessions.size()) == std::string_view::npos) {
    route = Route::SessionRevoke;
    id = path.substr(k_sessions.size());
  } else if (path == "/api/v1/account/inactivity" && (request.method == "GET" || request.method == "PUT")) {
    route = Route::Inactivity;
  } else if (path == "/api/v1/social/voice-message-privacy" && (request.method == "GET" || request.method == "PUT")) {
    route = Route::VoicePrivacy;
  } else if (path == "/api/v1/sessions" && request.method == "GET") {
    std::lock_guard lock(state.mutex);
    // Without a session list the request is left to other routes. The guard is released at the end
    // of the branch, ahead of the second lock.
    if (!state.sessions) return false;
    route = Route::Sessions;
  } else if (path.starts_with(k_room_thread) && path.ends_with("/message-details") && request.method == "POST") {
    route = Route::RoomDetails;
    // What lies between prefix and suffix: "r1" for "/api/v1/social/room/r1/message-details".
    id = path.substr(k_room_thread.size(), path.size() - k_room_thread.size() - std::string_view("/message-details").size());
  } else if (path.starts_with(k_rooms) && path.ends_with("/permissions") &&
             (request.method == "GET" || request.method == "PATCH")) {
    route = Route::Permissions;
    id = path.substr(k_rooms.size(), path.size() - k_rooms.size() - std::string_view("/permissions").size());
  } else if (path.starts_with(k_rooms) && path.find("/permissions/") != std::string_view::npos &&
             (request.method == "PUT" || request.method == "DELETE")) {
    const std::string_view rest = path.substr(k_rooms.size());
    id = rest.substr(0, rest.find('/'));
    // The role named in the path, without a slash. The whole-list requests have no role and leave
    // the tail empty.
    tail = rest.substr(rest.find("/permissions/") + std::string_view("/permissions/").size());
    route = Route::Permissions;
  } else if (path == "/api/v1/community-membership" && request.method == "POST") {
    route = Route::InvitationJoin;
  } else if (path.starts_with(k_rooms) && (path.ends_with("/messages") || path.ends_with("/read"))) {
    const std::string_view rest = path.substr(k_rooms.size());
    id = rest.substr(0, rest.find('/'));
    // Combinations not listed here, such as a DELETE of the messages, leave the route empty and
    // the request unclaimed.
    if (path.ends_with("/read") && request.method == "PUT") {
      route = Route::RoomRead;
    } else if (path.ends_with("/messages") && request.method == "GET") {
      route = Route::RoomHistory;
    } else if (path.ends_with("/messages") && request.method == "POST") {
      route = Route::RoomSend;
    }
  } else if (path.starts_with(k_room_prefs) && path.ends_with("/notification-preference") && request.method == "GET") {
    route = Route::RoomPreferenceGet;
    id = path.substr(k_room_prefs.size(),
                     path.size() - k_room_prefs.size() - std::string_view("/notification-preference").size());
  } else if (path.starts_with(k_communities_prefix) && path.ends_with("/join") && request.method == "POST") {
    const std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    id = rest.substr(0, rest.find('/'));
    // Comes before the wider community branches; `id` is the segment in front of "/join".
    route = Route::PublicJoin;
  } else if (path.starts_with(k_guild_notes) && path.ends_with("/notifications") && request.method == "GET") {
    route = Route::Notifications;
    id = path.substr(k_guild_notes.size(), path.size() - k_guild_notes.size() - std::string_view("/notifications").size());
  } else if (path.starts_with(k_room_prefs) && path.ends_with("/notification-preference") && request.method == "PUT") {
    route = Route::RoomPreference;
    id = path.substr(k_room_prefs.size(),
                     path.size() - k_room_prefs.size() - std::string_view("/notification-preference").size());
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/' &&
             path.ends_with("/notification-preference") && request.method == "PUT") {
    const std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    id = rest.substr(0, rest.find('/'));
    route = Route::CommunityMute;
  } else if (path.starts_with(k_rooms) && path.ends_with("/layout") && request.method == "PUT") {
    route = Route::RoomLayout;
    id = path.substr(k_rooms.size(), path.size() - k_rooms.size() - std::string_view("/layout").size());
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/' &&
             request.method == "PUT" && path.find("/categories/") != std::string_view::npos) {
    std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    const auto slash = rest.find('/');
    id = rest.substr(0, slash);
    // Keeps the leading "/categories/", which dispatch cuts off to get the category id.
    tail = rest.substr(slash);
    route = Route::CategoryUpdate;
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/' &&
             request.method == "DELETE" && path.find("/invitations/") != std::string_view::npos) {
    std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    const auto slash = rest.find('/');
    id = rest.substr(0, slash);
    tail = rest.substr(slash);
    route = Route::InvitationRevoke;
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/' &&
             request.method != "GET" &&
             (path.find("/members/") != std::string_view::npos || path.find("/bans/") != std::string_view::npos ||
              path.ends_with("/invitations") || path.ends_with("/avatar"))) {
    std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    const auto slash = rest.find('/');
    id = rest.substr(0, slash);
    tail = rest.substr(slash);
    // The order of the tests matters: MemberChange is what remains, covering both the member and
    // the ban paths. AvatarUpload stands for the removal as well, told apart later by the method.
    route = path.ends_with("/invitations") ? Route::InvitationCreate
            : path.ends_with("/avatar")    ? Route::AvatarUpload
                                           : Route::MemberChange;
  } else if (path.starts_with(k_communities_prefix) && path.size() > k_communities_prefix.size() + 1 && path[k_communities_prefix.size()] == '/' &&
             request.method == "GET") {
    std::string_view rest = path.substr(k_communities_prefix.size() + 1);
    const auto slash = rest.find('/');
    id = rest.substr(0, slash);
    tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // A fixed path and not a community id, so it is left to whoever else answers it, where a
    // details lookup would give a 404.
    if (id == "discover") return false;
    // An unknown tail sets no route, so such a request is passed on and not refused here.
    if (tail.empty() || tail == "/categories" || tail == "/rooms" || tail == "/members") {
      route = Route::Details;
    } else if (tail == "/voice") {
      route = Route::Voice;
    } else if (tail == "/voice/wait") {
      route = Route::VoiceWait;
    } else if (tail == "/avatar") {
      route = Route::Avatar;
    } else if (tail == "/invitations") {
      route = Route::Invitations;
    } else if (tail == "/bans") {
      route = Route::Bans;
    }
  }
  if (!route) return false;
  std::optional<Response> response;
  {
    // One lock over counting, logging, fault and handler, so a test reading the state sees a
    // request either fully handled or not at all.
    std::lock_guard lock(state.mutex);
    // Counted before the fault is chosen, so requests that are made to fail are counted too.
    ++state.requests[*route];
    // The logs are likewise written ahead of the fault: a request that gets a scripted 500 still
    // appears in them, though its handler does not run.
    if (*route == Route::RoomLayout || *route == Route::CategoryUpdate) {
      state.layout_changes.push_back(std::string(path) + " " + request.body);
    } else if (*route == Route::MemberChange || *route == Route::InvitationCreate ||
               *route == Route::InvitationRevoke || *route == Route::AvatarUpload ||
               *route == Route::Leave) {
      state.layout_changes.push_back(request.method + " " + std::string(path));
    } else if (*route == Route::ProfileUpdate) {
      state.profile_patches.push_back(request.body);
    } else if (*route == Route::VoicePrivacy && request.method == "PUT") {
      state.voice_privacy_writes.push_back(request.body);
    } else if (*route == Route::Inactivity && request.method == "PUT") {
      state.inactivity_writes.push_back(request.body);
    } else if (*route == Route::EmailChange || *route == Route::EmailConfirm) {
      state.email_requests.push_back(request.body);
    } else if (*route == Route::OwnAvatar) {
      state.own_avatar_changes.push_back(request.method == "PUT" ? "PUT " + request.body : request.method);
    }
    // Taken once per request, whatever its kind. Status and Drop replace the handler, so nothing
    // is stored. Delay, Stall and DropAfter let it run first.
    const auto fault = state.next_fault(*route);
    if (fault && fault->kind == ChatFault::Kind::Status) {
      response = json(fault->status, "{}");
    } else if (fault && fault->kind == ChatFault::Kind::Drop) {
      response = Response{.drop = true};
    } else {
      response = state.dispatch(*route, id, tail, request, answer);
      // A held voice wait has no response yet, so these faults have nothing to act on there,
      // although the fault has been used up.
      if (fault && response && fault->kind == ChatFault::Kind::Delay) response->delay = fault->delay;
      if (fault && response && fault->kind == ChatFault::Kind::Stall) response->stall = true;
      // The write is stored and its answer then lost, which is how a test makes a client repeat a
      // request that had in fact succeeded.
      if (fault && response && fault->kind == ChatFault::Kind::DropAfter) response = Response{.drop = true};
    }
  }
  // Sent outside the lock. No response means that the wait was held; the request is still claimed,
  // so true is returned.
  if (response) answer.answer(std::move(*response));
  return true;
}

void FakeChatService::set_capabilities(std::vector<std::string> features) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->capabilities = std::move(features);
}

// Adds the community, or replaces the one with the same id in its place, so the page order stays
// the same.
void FakeChatService::put_community(CommunityRecord community) {
  std::lock_guard lock(m_communities->mutex);
  auto& listed = m_communities->listed;
  const auto found = std::ranges::find(listed, community.id, &CommunityRecord::id);
  if (found != listed.end()) {
    *found = std::move(community);
  } else {
    listed.push_back(std::move(community));
  }
}

// Takes the community off the list alone. Its rooms, members and other records stay and are found
// again if it is put back.
void FakeChatService::remove_community(std::string_view id) {
  std::lock_guard lock(m_communities->mutex);
  std::erase_if(m_communities->listed, [id](const CommunityRecord& c) { return c.id == id; });
}

void FakeChatService::set_community_page_size(std::size_t size) {
  std::lock_guard lock(m_communities->mutex);
  // At least 1: a page of 0 items could not move forward, and the list route would look for the
  // item before the first to name the next page.
  m_communities->page_size = std::max<std::size_t>(size, 1);
}

// Stores the new occupancy and wakes the polls waiting for it. The polls are taken and the body
// made under the lock, and the answers go out after it is released, so answering cannot run into
// the mutex.
void FakeChatService::set_voice(std::string_view community, std::vector<VoiceRoomRecord> rooms) {
  std::vector<PendingAnswer> waits;
  std::string body;
  {
    std::lock_guard lock(m_communities->mutex);
    auto& state = m_communities->voice[std::string(community)];
    state.rooms = std::move(rooms);
    ++state.version;
    // Takes all held waits and leaves an empty list, so a later call does not answer them again.
    waits = std::exchange(state.waits, {});
    body = m_communities->wait_answer(state);
  }
  for (const PendingAnswer& wait : waits) wait.answer(json(200, body));
}

// Gives the room a call, or changes the one it has. Joined keys, the answerer and the relay are
// kept, so members can come and go under a client that stays joined.
void FakeChatService::set_room_call(std::string_view room, std::string call_id, std::vector<RoomCallMember> others) {
  std::lock_guard lock(m_communities->mutex);
  auto& call = m_communities->room_calls[std::string(room)];
  call.call = std::move(call_id);
  call.others = std::move(others);
}

void FakeChatService::set_room_answerer(std::string_view room, RoomAnswerer answerer) {
  std::lock_guard lock(m_communities->mutex);
  auto& call = m_communities->room_calls[std::string(room)];
  call.answerer = std::move(answerer);
  // Forgets the last exchange, so a client repeating its old offer gets an answer from the new
  // answerer and not the remembered one.
  call.last_offer.clear();
  call.last_answer.reset();
}

void FakeChatService::set_room_screen(std::string_view room, bool screen) {
  std::lock_guard lock(m_communities->mutex);
  // The join reports the flag. Like the other call setters, this creates the call entry if there
  // is none, and the room's call paths answer from then on.
  m_communities->room_calls[std::string(room)].screen = screen;
}

void FakeChatService::set_room_relay(std::string_view room, std::optional<RoomRelay> relay) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->room_calls[std::string(room)].relay = std::move(relay);
}

// Ends the held waits with the state they already knew, as their timeout would, but without the
// delay.
void FakeChatService::release_voice_waits() {
  std::vector<std::pair<PendingAnswer, std::string>> waits;
  {
    std::lock_guard lock(m_communities->mutex);
    for (auto& [id, state] : m_communities->voice) {
      // The body is made under the lock, since it reads the state. The answers follow outside it,
      // as in set_voice.
      for (PendingAnswer& wait : state.waits) waits.emplace_back(std::move(wait), m_communities->wait_answer(state));
      state.waits.clear();
    }
  }
  for (auto& [wait, body] : waits) wait.answer(json(200, std::move(body)));
}

// Stores the bytes only. The community's avatar_id is part of its record and has to be set there
// for a client to learn of the picture.
void FakeChatService::set_community_avatar(std::string_view community, std::string bytes) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->avatars[std::string(community)] = std::move(bytes);
}

void FakeChatService::fail_community(CommunityRoute route, ChatFault fault) {
  std::lock_guard lock(m_communities->mutex);
  // Put behind faults already waiting for the route, so several calls make a script that is played
  // in order.
  m_communities->faults[route].push_back(fault);
}

// Zero for a route that has not been asked. The lookup uses find because operator[] would insert,
// which a const function cannot do.
std::size_t FakeChatService::community_requests(CommunityRoute route) const {
  std::lock_guard lock(m_communities->mutex);
  const auto found = m_communities->requests.find(route);
  return found == m_communities->requests.end() ? 0 : found->second;
}

// Like the other readers here, returns a copy made under the lock, so a test can look at it while
// requests go on.
std::vector<std::string> FakeChatService::lifecycle_bodies() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->lifecycle_bodies;
}

std::vector<FakeChatService::CommunityRecord> FakeChatService::listed_communities() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->listed;
}

// Does not check that the community is listed, so a test may prepare categories before or after
// the community.
void FakeChatService::put_category(std::string_view community, CategoryRecord category) {
  std::lock_guard lock(m_communities->mutex);
  auto& list = m_communities->categories[std::string(community)];
  const auto found = std::ranges::find(list, category.id, &CategoryRecord::id);
  if (found != list.end()) {
    *found = std::move(category);
  } else {
    list.push_back(std::move(category));
  }
}

std::vector<FakeChatService::CategoryRecord> FakeChatService::categories(std::string_view community) const {
  std::lock_guard lock(m_communities->mutex);
  const auto found = m_communities->categories.find(community);
  return found == m_communities->categories.end() ? std::vector<CategoryRecord>{} : found->second;
}

std::vector<FakeChatService::RoomRecord> FakeChatService::community_rooms(std::string_view community) const {
  std::lock_guard lock(m_communities->mutex);
  std::vector<RoomRecord> out;
  // Picks the community's rooms in the order they were stored; the room route sorts by id instead.
  for (const RoomRecord& room : m_communities->rooms) {
    if (room.community == community) out.push_back(room);
  }
  return out;
}

// None means that no picture is stored, which differs from a stored picture without bytes.
std::optional<std::string> FakeChatService::community_avatar(std::string_view community) const {
  std::lock_guard lock(m_communities->mutex);
  const auto found = m_communities->avatars.find(community);
  if (found == m_communities->avatars.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeChatService::held_voice_waits() const {
  std::lock_guard lock(m_communities->mutex);
  std::size_t held = 0;
  // Adds up the waits of all communities. A test can poll this to know that a client has reached
  // its long poll before changing the voice state.
  for (const auto& [id, state] : m_communities->voice) held += state.waits.size();
  return held;
}

std::vector<std::string> FakeChatService::community_layout_changes() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->layout_changes;
}

std::vector<std::string> FakeChatService::room_preferences() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->room_preferences;
}

void FakeChatService::put_room(RoomRecord room) {
  std::lock_guard lock(m_communities->mutex);
  auto& rooms = m_communities->rooms;
  const auto found = std::ranges::find(rooms, room.id, &RoomRecord::id);
  if (found != rooms.end()) {
    *found = std::move(room);
  } else {
    rooms.push_back(std::move(room));
  }
}

// Removes the room alone: its messages and permissions stay in their maps, but the routes answer
// 404 as they look the room up first.
void FakeChatService::remove_room(std::string_view room) {
  std::lock_guard lock(m_communities->mutex);
  std::erase_if(m_communities->rooms, [room](const RoomRecord& r) { return r.id == room; });
}

void FakeChatService::set_members(std::string_view community, std::vector<MemberRecord> members) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->members[std::string(community)] = std::move(members);
}

// Adds a message as if `author` had posted it, without checking the room or its can_send, so
// history can be filled for rooms the account may not write to. Returns the position, which is 1
// for the first message of a room.
std::int64_t FakeChatService::add_room_message(std::string_view room, std::string_view author, std::string content) {
  std::lock_guard lock(m_communities->mutex);
  auto& stored = m_communities->room_messages[std::string(room)];
  StoredRoomMessage message;
  message.id = counter_uuid(0xe0000000, ++m_communities->stored_messages);
  // Uses the number the id above has just taken, without counting on, so both ids of a message
  // share it and differ in their prefix.
  message.client_message_id = counter_uuid(0xf0000000, m_communities->stored_messages);
  message.author_id = std::string(author);
  message.content = std::move(content);
  message.position = stored.empty() ? 1 : stored.back().position + 1;
  message.created_at_ms = 1'700'000'000'000 + message.position * 1000;
  stored.push_back(std::move(message));
  // Read from the stored message, since the local one has been moved from.
  return stored.back().position;
}

void FakeChatService::set_room_page_size(std::size_t size) {
  std::lock_guard lock(m_communities->mutex);
  // Kept between 1 and 100. A page of 0 would answer the same next_before over and over and the
  // client would not get further.
  m_communities->room_page_size = std::clamp<std::size_t>(size, 1, 100);
}

std::vector<FakeChatService::StoredRoomMessage> FakeChatService::room_messages(std::string_view room) const {
  std::lock_guard lock(m_communities->mutex);
  const auto found = m_communities->room_messages.find(room);
  return found == m_communities->room_messages.end() ? std::vector<StoredRoomMessage>{} : found->second;
}

std::vector<std::string> FakeChatService::room_reads() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->room_reads;
}

void FakeChatService::set_room_preference(std::string_view room, std::string mode) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->preferences[std::string(room)] = std::move(mode);
}

void FakeChatService::add_invitation(std::string code, std::string community, std::optional<std::string> room) {
  std::lock_guard lock(m_communities->mutex);
  // No issued id, so the code has no limit and can be used any number of times. The same code
  // given again replaces what it opened.
  m_communities->invitations[std::move(code)] = {std::move(community), std::move(room), std::nullopt};
}

void FakeChatService::add_joinable(CommunityRecord community) {
  std::lock_guard lock(m_communities->mutex);
  // Not listed until a join by invitation or a public join copies it over.
  m_communities->joinable.push_back(std::move(community));
}

void FakeChatService::set_invitation_list(std::string_view community, std::vector<InvitationRecord> invitations) {
  std::lock_guard lock(m_communities->mutex);
  // Replaces the whole list. Issued codes are checked against it, so a code whose record is
  // missing from the new list answers 404.
  m_communities->invitation_lists[std::string(community)] = std::move(invitations);
}

void FakeChatService::set_bans(std::string_view community, std::vector<BanRecord> bans) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->bans[std::string(community)] = std::move(bans);
}

namespace {

// The shared body of the readers below. The map comes in by reference and is not touched until the
// lock is held. An unknown key gives an empty list, so callers cannot tell it from a stored empty
// one.
template <typename Map>
auto stored_list(std::mutex& mutex, const Map& lists, std::string_view key) {
  std::lock_guard lock(mutex);
  const auto found = lists.find(key);
  return found == lists.end() ? typename Map::mapped_type{} : found->second;
}

}  // namespace

std::vector<FakeChatService::MemberRecord> FakeChatService::community_members(std::string_view community) const {
  return stored_list(m_communities->mutex, m_communities->members, community);
}

std::vector<FakeChatService::BanRecord> FakeChatService::community_bans(std::string_view community) const {
  return stored_list(m_communities->mutex, m_communities->bans, community);
}

std::vector<FakeChatService::InvitationRecord> FakeChatService::community_invitations(std::string_view community) const {
  return stored_list(m_communities->mutex, m_communities->invitation_lists, community);
}

std::vector<FakeChatService::PermissionRecord> FakeChatService::room_permissions(std::string_view room) const {
  return stored_list(m_communities->mutex, m_communities->permissions, room);
}

void FakeChatService::set_room_permissions(std::string_view room, std::vector<PermissionRecord> permissions) {
  std::lock_guard lock(m_communities->mutex);
  // Replaces all rules of the room, where a PATCH through the route changes just the roles it
  // names.
  m_communities->permissions[std::string(room)] = std::move(permissions);
}

void FakeChatService::set_profile(ProfileRecord profile) {
  std::lock_guard lock(m_communities->mutex);
  // From here on the profile routes answer. Setting it again replaces everything, the picture
  // included, but leaves a pending email change in place.
  m_communities->profile = std::move(profile);
}

void FakeChatService::script_email_change(std::vector<EmailAnswer> answers) {
  std::lock_guard lock(m_communities->mutex);
  // Adds to the answers still waiting instead of replacing them.
  for (EmailAnswer& answer : answers) m_communities->email_answers.push_back(std::move(answer));
}

void FakeChatService::set_email_code(std::string code) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->email_code = std::move(code);
}

std::vector<std::string> FakeChatService::email_requests() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->email_requests;
}

std::vector<std::string> FakeChatService::profile_patches() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->profile_patches;
}

std::vector<std::string> FakeChatService::own_avatar_changes() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->own_avatar_changes;
}

std::vector<std::string> FakeChatService::revoked_sessions() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->revoked_sessions;
}

void FakeChatService::set_sessions(std::vector<SessionRecord> sessions) {
  std::lock_guard lock(m_communities->mutex);
  // Also switches the session list on: until then the request for it is not claimed.
  m_communities->sessions = std::move(sessions);
}

std::vector<FakeChatService::SessionRecord> FakeChatService::sessions() const {
  std::lock_guard lock(m_communities->mutex);
  // Empty both when no sessions were set and when all have been revoked.
  return m_communities->sessions.value_or(std::vector<SessionRecord>{});
}

void FakeChatService::set_voice_messages_refused(bool refused) {
  std::lock_guard lock(m_communities->mutex);
  // Sets the value without adding to voice_privacy_writes, so that log holds client requests
  // alone.
  m_communities->voice_messages_refused = refused;
}

bool FakeChatService::voice_messages_refused() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->voice_messages_refused;
}

std::vector<std::string> FakeChatService::voice_privacy_writes() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->voice_privacy_writes;
}

// Like the privacy setting, not logged as a write, and taken without a range check.
void FakeChatService::set_inactivity_days(std::int64_t days) {
  std::lock_guard lock(m_communities->mutex);
  m_communities->inactivity_days = days;
}

std::int64_t FakeChatService::inactivity_days() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->inactivity_days;
}

std::vector<std::string> FakeChatService::inactivity_writes() const {
  std::lock_guard lock(m_communities->mutex);
  return m_communities->inactivity_writes;
}

void FakeChatService::set_session_page_size(std::size_t size) {
  std::lock_guard lock(m_communities->mutex);
  // At least 1 for the same reason as the community pages: the cursor is the last item of the
  // page, so there has to be one.
  m_communities->session_page_size = std::max<std::size_t>(size, 1);
}

}  // namespace veska::testing

