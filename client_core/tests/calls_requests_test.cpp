// The requests of a voice room's group call and of a direct call: the
// records' reading rules, the answer checks as tables, and the exact request
// of each operation against the loopback service.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/calls/direct_requests.hpp"
#include "veska/client_core/group_call/requests.hpp"

namespace veska::client_core {
namespace {

using protocol::Uuid;
using veska::testing::RecordedRequest;
using veska::testing::Response;

Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

const Uuid k_own = uid(test::k_account);
const Uuid k_peer = uid("00000000-0000-4000-8000-000000000002");
const Uuid k_third = uid("00000000-0000-4000-8000-000000000003");
const Uuid k_room = uid("00000000-0000-4000-8000-0000000000aa");
const Uuid k_key = uid("00000000-0000-4000-8000-0000000000bb");
const Uuid k_call = uid("00000000-0000-4000-8000-0000000000cc");
// Stands for "no call" and "no peer to check" where the sync request takes plain ids instead of
// optionals.
const Uuid k_nil{};

// Counts pieces, not bytes: 128 times a two-byte letter gives 256 bytes, and 128 times a four-byte
// sign gives 512. The name limits below depend on that difference.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Flattens a result to one string, so a failed comparison prints the error's text. The value
// itself is dropped, and an empty optional inside a success still gives "ok".
template <class T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().text();
}

/// The reader's message of a refused record ("read" when it was read).
template <class T>
std::string refusal(const std::expected<T, json::ReadError>& read) {
  return read ? std::string("read") : read.error().message;
}

// The defaults form a valid membership, slot 1 of 4, without screen sharing or elapsed time. Its
// ids are the ones the JSON literals below carry, so a read record can be compared with it
// directly.
group_call::Membership membership(std::uint16_t capacity = 4, std::uint16_t slot = 1) {
  return group_call::Membership{k_key, k_call, k_room, capacity, slot, false, std::nullopt};
}

// A membership reads from an object or from an array in field order. Unknown fields are passed
// over and an absent or null elapsed time stays empty, but a repeated or missing required field is
// refused.
TEST(GroupCallRecords, MembershipReadsDefaultsAndArrays) {
  const std::string ids = R"("key":")" + k_key.to_string() + R"(","call":")" + k_call.to_string() + R"(","room":")" +
                          k_room.to_string() + "\"";
  const auto read = [](const std::string& text) { return json::deserialize<group_call::Membership>(text); };
  EXPECT_EQ(read("{" + ids + R"(,"capacity":4,"slot":1})").value(), membership());
  EXPECT_EQ(read("{" + ids + R"(,"capacity":4,"slot":1,"elapsed_seconds":null,"x":0})").value(), membership());
  auto full = membership();
  full.screen = true;
  // 2^64 - 1, the largest unsigned 64-bit value, must survive the reading without passing through
  // a signed or floating type.
  full.elapsed_seconds = 18446744073709551615u;
  EXPECT_EQ(read("[\"" + k_key.to_string() + "\",\"" + k_call.to_string() + "\",\"" + k_room.to_string() +
                 R"(",4,1,true,18446744073709551615])")
                .value(),
            full);
  EXPECT_EQ(refusal(read("{" + ids + R"(,"capacity":4,"slot":1,"slot":1})")), "duplicate field `slot`");
  // 65536 is one more than a 16-bit unsigned field can hold, so the reader refuses it before the
  // capacity rule of membership_ok is reached.
  EXPECT_EQ(refusal(read("{" + ids + R"(,"capacity":65536,"slot":1})")),
            "invalid value: integer, expected u16");
  EXPECT_EQ(refusal(read("{" + ids + R"(,"slot":1})")), "missing field `capacity`");
}

// An answer must repeat the room and key that were asked for, have a capacity from 1 to 256, and
// hold a slot below that capacity. Slots count from 0, so 255 is the last slot of 256 and slot 4
// of 4 is refused.
TEST(GroupCallRecords, MembershipChecks) {
  struct Case {
    std::string name;
    group_call::Membership value;
    bool ok;
  };
  // These two differ from the valid membership in one id each, so a refusal can come from that id
  // alone.
  auto other_key = membership();
  other_key.key = k_peer;
  auto other_room = membership();
  other_room.room = k_peer;
  const std::vector<Case> cases = {
      {"valid", membership(), true},
      {"capacity 0", membership(0, 0), false},
      {"capacity 256, slot 255", membership(256, 255), true},
      {"capacity 257", membership(257, 0), false},
      {"slot equal to capacity", membership(4, 4), false},
      {"capacity 1 holding slot 0", membership(1, 0), true},
      {"other key", other_key, false},
      {"other room", other_room, false},
  };
  for (const auto& c : cases) EXPECT_EQ(group_call::membership_ok(c.value, k_room, k_key), c.ok) << c.name;
}

// Each snapshot is judged against the default membership, so the own account must be present in
// slot 1 and the usable slots are 0 to 3.
TEST(GroupCallRecords, SnapshotChecks) {
  using calls::Member;
  // Sets just the fields the rows vary; the rest of the member keeps its defaults.
  const auto member = [](Uuid account, std::uint16_t slot, std::optional<std::string> name = std::nullopt) {
    Member m;
    m.account = account;
    m.slot = slot;
    m.name = std::move(name);
    return m;
  };
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::optional<std::string> answer;
    bool ok;
  };
  const Member own = member(k_own, 1);
  // Five members cannot have distinct slots in a room of four, so the "over capacity" row has to
  // repeat slot 3. Names are limited to 128 characters whatever their byte length: 512 bytes pass
  // as 128 four-byte characters, while 129 ASCII letters fail. Control characters are refused,
  // U+0085 among them, yet an empty name is allowed. An absent answer is fine, an empty one is
  // not, and the longest accepted is 49152 bytes.
  const std::vector<Case> cases = {
      {"alone", {own}, std::nullopt, true},
      {"empty", {}, std::nullopt, false},
      {"over capacity", {own, member(k_peer, 0), member(k_third, 2), member(uid("00000000-0000-4000-8000-000000000004"), 3),
                         member(uid("00000000-0000-4000-8000-000000000005"), 3)},
       std::nullopt, false},
      {"own in another slot", {member(k_own, 2)}, std::nullopt, false},
      {"own missing", {member(k_peer, 1)}, std::nullopt, false},
      {"account twice", {own, member(k_own, 2)}, std::nullopt, false},
      {"slot twice", {own, member(k_peer, 1)}, std::nullopt, false},
      {"slot outside capacity", {own, member(k_peer, 4)}, std::nullopt, false},
      {"128 two-byte characters", {own, member(k_peer, 0, repeat("я", 128))}, std::nullopt, true},
      {"128 four-byte characters in 512 bytes", {own, member(k_peer, 0, repeat("𝄞", 128))}, std::nullopt, true},
      {"129 characters", {own, member(k_peer, 0, repeat("a", 129))}, std::nullopt, false},
      {"empty name", {own, member(k_peer, 0, "")}, std::nullopt, true},
      {"tab", {own, member(k_peer, 0, "a\tb")}, std::nullopt, false},
      {"U+0085", {own, member(k_peer, 0, "a\u0085b")}, std::nullopt, false},
      {"answer of 49152 bytes", {own}, std::string(49152, 's'), true},
      {"answer of 49153 bytes", {own}, std::string(49153, 's'), false},
      {"empty answer", {own}, std::string(), false},
  };
  for (const auto& c : cases) {
    const group_call::Snapshot snapshot{c.members, c.answer};
    EXPECT_EQ(group_call::snapshot_ok(snapshot, membership(), k_own), c.ok) << c.name;
  }
  const std::string own_json = R"({"account":")" + k_own.to_string() + R"(","slot":1})";
  // In array form both elements must be there: an absent answer is written as null, and leaving it
  // out makes the length 1 and the record unreadable.
  EXPECT_TRUE(json::deserialize<group_call::Snapshot>("[[" + own_json + "],null]").has_value());
  EXPECT_EQ(refusal(json::deserialize<group_call::Snapshot>("[[" + own_json + "]]")),
            "invalid length 1, expected struct Snapshot with 2 elements");
  EXPECT_EQ(refusal(json::deserialize<group_call::Snapshot>(R"({"members":[],"members":[]})")),
            "duplicate field `members`");
  // Reading and checking are separate steps: this record has no members and still reads, though
  // snapshot_ok refuses an empty list.
  EXPECT_EQ(json::deserialize<group_call::Snapshot>(R"({"members":[],"x":1})")->answer, std::nullopt);
}

// The bodies are compared as text, which fixes the order of the fields too. A missing offer is
// sent as null, whereas missing audio and screen state are left out altogether.
TEST(GroupCallRecords, SyncBodies) {
  EXPECT_EQ(group_call::RoomSyncRequest{}.body(), R"({"offer":null,"have_answer":false})");
  const group_call::RoomSyncRequest full{"v=0", true, calls::AudioState{true, false}, true};
  EXPECT_EQ(full.body(),
            R"({"offer":"v=0","have_answer":true,"audio":{"muted":true,"deafened":false},"screen_sharing":true})");
}

// Unlike a snapshot, this record may stop early in array form: one element is enough and the
// second then stays empty. An array with no elements is still refused.
TEST(DirectCallRecords, CurrentReadingAndBodies) {
  const auto read = [](const std::string& text) { return json::deserialize<calls::Current>(text); };
  EXPECT_EQ(read("{}").value(), calls::Current{});
  EXPECT_EQ(read("[null]").value(), calls::Current{});
  EXPECT_EQ(read("[null,false]")->peer_allows_calls, false);
  EXPECT_EQ(refusal(read("[]")), "invalid length 0, expected struct Current with 2 elements");
  EXPECT_EQ(refusal(read(R"({"call":null,"call":null})")), "duplicate field `call`");

  // A nil call id turns "seen" into null and drops the generation 7 given with it; a nil peer
  // leaves "check_peer" out instead of writing null.
  EXPECT_EQ(calls::sync_body(k_nil, 7, k_nil), R"({"seen":null})");
  EXPECT_EQ(calls::sync_body(k_call, 7, k_peer),
            R"({"seen":{"id":")" + k_call.to_string() + R"(","generation":7},"check_peer":")" + k_peer.to_string() +
                "\"}");
}

// The side of the call decides which description is acceptable: the caller (outgoing) receives an
// answer, the callee an offer. A description also needs an accepted call and a generation that is
// not 0 and equals the call's own.
TEST(DirectCallRecords, CurrentChecks) {
  // Builds an accepted call of generation 3 that passes the checks as long as the description
  // suits the direction, so each row's change is the one thing under test.
  const auto call = [](bool outgoing, std::optional<calls::Description> description) {
    calls::DirectCall c;
    c.id = k_call;
    c.peer = k_peer;
    c.peer_name = "peer";
    c.outgoing = outgoing;
    c.accepted = true;
    c.generation = 3;
    c.description = std::move(description);
    return c;
  };
  const calls::Description answer{3, calls::DescriptionKind::Answer, "v=0"};
  const calls::Description offer{3, calls::DescriptionKind::Offer, "v=0"};
  struct Case {
    std::string name;
    // Runs on the finished call. A change that reaches through the description needs a row that
    // supplies one, because dereferencing an empty optional is undefined.
    std::function<void(calls::DirectCall&)> change;
    bool outgoing;
    std::optional<calls::Description> description;
    bool ok;
  };
  const auto keep = [](calls::DirectCall&) {};
  // The "generation 0" row sets both generations to 0, so they still agree and the refusal comes
  // from the zero itself; "other generation" covers the mismatch, 4 against 3. The SDP limit is
  // the same 49152 bytes as for a room's answer, and an empty SDP is refused.
  const std::vector<Case> cases = {
      {"answer to the caller", keep, true, answer, true},
      {"offer to the callee", keep, false, offer, true},
      {"no description", keep, false, std::nullopt, true},
      {"offer to the caller", keep, true, offer, false},
      {"answer to the callee", keep, false, answer, false},
      {"own account as peer", [](calls::DirectCall& c) { c.peer = k_own; }, true, std::nullopt, false},
      {"name of 128 bytes", [](calls::DirectCall& c) { c.peer_name = std::string(128, 'n'); }, true, std::nullopt, true},
      {"name of 129 bytes", [](calls::DirectCall& c) { c.peer_name = std::string(129, 'n'); }, true, std::nullopt, false},
      {"empty name", [](calls::DirectCall& c) { c.peer_name.clear(); }, true, std::nullopt, false},
      {"tab in name", [](calls::DirectCall& c) { c.peer_name = "a\tb"; }, true, std::nullopt, false},
      {"U+0085 in name", [](calls::DirectCall& c) { c.peer_name = "a\u0085b"; }, true, std::nullopt, false},
      {"not accepted", [](calls::DirectCall& c) { c.accepted = false; }, true, answer, false},
      {"generation 0", [](calls::DirectCall& c) { c.generation = 0; c.description->generation = 0; }, true, answer, false},
      {"other generation", [](calls::DirectCall& c) { c.generation = 4; }, true, answer, false},
      {"SDP of 49152 bytes", [](calls::DirectCall& c) { c.description->sdp = std::string(49152, 's'); }, true, answer, true},
      {"SDP of 49153 bytes", [](calls::DirectCall& c) { c.description->sdp = std::string(49153, 's'); }, true, answer, false},
      {"empty SDP", [](calls::DirectCall& c) { c.description->sdp.clear(); }, true, answer, false},
  };
  for (const auto& c : cases) {
    // A fresh call for every row keeps one row's change from reaching the next.
    calls::DirectCall value = call(c.outgoing, c.description);
    c.change(value);
    EXPECT_EQ(calls::current_ok(calls::Current{value, std::nullopt}, k_own), c.ok) << c.name;
  }
  // Having no current call is a valid answer, so an empty record passes.
  EXPECT_TRUE(calls::current_ok(calls::Current{}, k_own));
}

class CallRequestsTest : public test::LoopbackFixture {
 protected:
  // Returns a copy of the newest request. At least one must have been recorded, since back() on an
  // empty list is undefined.
  RecordedRequest last() const { return server->requests().back(); }
};

// Runs every operation against an answer it accepts and compares the method, target and body that
// reached the server.
TEST_F(CallRequestsTest, EachRequestIsSentExactly) {
  struct Case {
    std::string name;
    // Returns "ok" on success and the error's text otherwise, which lets operations with different
    // result types share one table.
    std::function<std::string(session::Session)> op;
    Response answer;
    std::string method;
    std::string target;
    std::string body;
  };
  const std::string room_call = "/api/v1/rooms/" + k_room.to_string() + "/call";
  // The path of a membership ends in its key, not in the call's id; sync, relay and leave all use
  // it, while join posts to the room's path and sends the key in the body.
  const std::string member_path = room_call + "/" + k_key.to_string();
  const std::string calls_path = "/api/v1/calls/" + k_call.to_string();
  const std::string membership_json = R"({"key":")" + k_key.to_string() + R"(","call":")" + k_call.to_string() +
                                      R"(","room":")" + k_room.to_string() + R"(","capacity":4,"slot":1})";
  const std::string snapshot_json = R"({"members":[{"account":")" + k_own.to_string() + R"(","slot":1}]})";
  const std::vector<Case> cases = {
      {"room join", [&](session::Session s) { return outcome(run(group_call::join(api, s, k_room, k_key))); },
       {.chunks = {membership_json}}, "POST", room_call, R"({"key":")" + k_key.to_string() + "\"}"},
      {"room sync",
       [&](session::Session s) { return outcome(run(group_call::sync(api, s, membership(), group_call::RoomSyncRequest{}))); },
       {.chunks = {snapshot_json}}, "POST", member_path, R"({"offer":null,"have_answer":false})"},
      {"room relay absent",
       [&](session::Session s) {
         // The shared outcome helper would report "ok" for a grant as well, so the optional is
         // looked into here: "grant" fails the row, and "ok" means the server offered no relay.
         // This row answers with an empty object, the direct call's row with an explicit null, and
         // both mean the same.
         auto grant = run(group_call::relay_grant(api, s, membership()));
         return grant ? (*grant ? "grant" : "ok") : grant.error().text();
       },
       {.chunks = {R"({})"}}, "POST", member_path + "/relay", ""},
      {"room leave", [&](session::Session s) { return outcome(run(group_call::leave(api, s, k_room, k_key))); },
       {.status = 204}, "DELETE", member_path, ""},
      {"place", [&](session::Session s) { return outcome(run(calls::start_direct(api, s, k_call, k_peer))); }, {.status = 204},
       "POST", "/api/v1/calls/direct", R"({"id":")" + k_call.to_string() + R"(","peer":")" + k_peer.to_string() + "\"}"},
      {"accept", [&](session::Session s) { return outcome(run(calls::accept(api, s, k_call))); }, {.status = 204}, "POST",
       calls_path + "/accept", ""},
      {"signal",
       [&](session::Session s) {
         // The string holds real carriage return and line feed bytes. The expected body is a raw
         // string, so it asks for them as the JSON escapes \r and \n.
         return outcome(run(calls::signal(api, s, k_call, calls::Description{2, calls::DescriptionKind::Offer, "v=0\r\n"})));
       },
       {.status = 204}, "POST", calls_path + "/signal", R"({"generation":2,"kind":"offer","sdp":"v=0\r\n"})"},
      {"end", [&](session::Session s) { return outcome(run(calls::end(api, s, k_call))); }, {.status = 204}, "POST",
       calls_path + "/end", ""},
      {"call relay absent",
       [&](session::Session s) {
         auto grant = run(calls::relay_grant(api, s, k_call));
         return grant ? (*grant ? "grant" : "ok") : grant.error().text();
       },
       {.chunks = {R"({"relay":null})"}}, "POST", calls_path + "/relay", ""},
      {"sync", [&](session::Session s) { return outcome(run(calls::sync(api, s, k_nil, 0, k_nil))); }, {.chunks = {"{}"}},
       "POST", "/api/v1/calls/sync", R"({"seen":null})"},
  };
  for (const auto& c : cases) {
    // The route is set before the operation runs, and for the exact target, so a request sent to
    // another path would not get the answer prepared here.
    server->route(c.method, c.target, c.answer);
    EXPECT_EQ(c.op(session()), "ok") << c.name;
    // Taken right after the operation, while its request is still the newest one recorded.
    const RecordedRequest request = last();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
  }
}

// Each answer here is valid JSON, so the refusals come from the size limit and the rules checked
// after reading. The last step covers a request that is refused before it is sent.
TEST_F(CallRequestsTest, AnswersOutsideTheRulesAreRefused) {
  const std::string room_call = "/api/v1/rooms/" + k_room.to_string() + "/call";
  const std::string membership_json = R"({"key":")" + k_key.to_string() + R"(","call":")" + k_call.to_string() +
                                      R"(","room":")" + k_room.to_string() + R"(","capacity":4,"slot":1})";
  std::string padded = membership_json;
  // The new field goes in before the closing brace. Its own punctuation takes 7 characters, so
  // with the 160-byte membership the filler is 1025 - 160 - 7 = 858 letters. The subtraction is
  // unsigned and would wrap if the membership ever grew past 1018 bytes.
  padded.insert(padded.size() - 1, ",\"p\":\"" + std::string(1025 - padded.size() - 7, 'x') + "\"");
  ASSERT_EQ(padded.size(), 1025u);
  const auto join = [&] { return outcome(run(group_call::join(api, session(), k_room, k_key))); };
  server->route("POST", room_call, {.chunks = {padded}});
  // The reader passes over unknown fields such as "p", so the size alone causes this refusal.
  EXPECT_EQ(join(), ClientError::response_too_large().text());
  // Cuts the final "1}" and appends "4}", which gives slot 4 with capacity 4: readable, but one
  // past the last slot.
  server->route("POST", room_call, {.chunks = {membership_json.substr(0, membership_json.size() - 2) + "4}"}});
  EXPECT_EQ(join(), group_call::k_bad_membership);

  // A snapshot without members reads well but lacks the own account, so the check refuses it.
  server->route("POST", room_call + "/" + k_key.to_string(), {.chunks = {R"({"members":[]})"}});
  EXPECT_EQ(outcome(run(group_call::sync(api, session(), membership(), {}))), group_call::k_bad_snapshot);

  // The peer is the signed-in account itself, which current_ok refuses.
  const std::string self_call = R"({"call":{"id":")" + k_call.to_string() + R"(","peer":")" + k_own.to_string() +
                                R"(","peer_name":"me","outgoing":true,"accepted":false,"generation":0}})";
  server->route("POST", "/api/v1/calls/sync", {.chunks = {self_call}});
  EXPECT_EQ(outcome(run(calls::sync(api, session(), k_nil, 0, k_nil))), calls::k_bad_call_answer);

  // Calling oneself is refused locally: the unchanged count proves that no request left the
  // client.
  const std::size_t before = server->requests().size();
  EXPECT_EQ(outcome(run(calls::start_direct(api, session(), k_call, k_own))), calls::k_choose_peer);
  EXPECT_EQ(server->requests().size(), before);
}

}  // namespace
}  // namespace veska::client_core
