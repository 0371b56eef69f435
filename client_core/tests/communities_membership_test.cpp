// Joining a community, its lifecycle and muting, the room read report and
// notification level, the community picture and the privacy of calls and
// voice messages: the records' reading rules, then the exact request of each
// operation and what it accepts, against the loopback service.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/calls/call_privacy.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace communities_membership_test {

using namespace communities;
using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;
using veska::testing::RecordedRequest;
using veska::testing::Response;
namespace json = protocol::json;

// `value()` throws when the input is refused, so a mistyped constant stops the test at once
// instead of going on with an empty result.
Position pos(std::int64_t value) { return Position::create(value).value(); }
Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

const std::string k_guild_text = "00000000-0000-4000-8000-000000000001";
const std::string k_owner_text = "00000000-0000-4000-8000-000000000002";
const std::string k_room_text = "00000000-0000-4000-8000-0000000000aa";
// The namespace constants of one source file are initialised from top to bottom, so the texts have
// to stay above the values and the JSON built from them.
const Uuid k_guild = uid(k_guild_text);
const Uuid k_room = uid(k_room_text);
// An object left open on purpose: the cases close it with `}` or first add further members. Code
// that puts something in front drops the opening brace with substr(1).
const std::string k_guild_head = R"({"id":")" + k_guild_text + R"(","owner_id":")" + k_owner_text + R"(","role":"member","name":"n")";

// Reduces a result to `ok` or the text of its error. The value itself is never read, so this also
// works for operations that return nothing but success.
template <class T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().text();
}

// Prints the parts that matter in one line, so a case can state a value or a reader's error in the
// same column.
std::string joined(std::string_view text) {
  auto value = JoinedGuild::deserialize(text);
  if (!value) return "error: " + value.error().message;
  return value->guild.profile.name + " room=" + (value->room_id ? value->room_id->to_string() : "none") +
         " public=" + (value->guild.is_public ? "1" : "0");
}

TEST(CommunitiesMembershipRecords, JoinedGuildTakesRoomIdAndReadsTheRestAsGuild) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A missing room and a null room both read as none, yet two null rooms are still a duplicate:
  // the reader goes by the key it has seen, not by the value. The room may also come before the
  // community's own fields. Errors from those fields, such as a missing `id`, pass through
  // unchanged.
  const std::vector<Case> cases = {
      {k_guild_head + "}", "n room=none public=0"},
      {k_guild_head + R"(,"room_id":null})", "n room=none public=0"},
      {R"({"room_id":")" + k_room_text + R"(",)" + k_guild_head.substr(1) + R"(,"public":true,"x":[1]})",
       "n room=" + k_room_text + " public=1"},
      {k_guild_head + R"(,"room_id":null,"room_id":null})", "error: duplicate field `room_id`"},
      {k_guild_head + R"(,"name":"m"})", "error: duplicate field `name`"},
      {k_guild_head + R"(,"room_id":"00000000-0000-0000-0000-000000000000"})",
       "error: invalid value: nil UUID, expected a non-nil UUID"},
      {k_guild_head + R"(,"room_id":5})", "error: invalid type: integer, expected a formatted UUID string"},
      {R"({"room_id":null,"name":"n"})", "error: missing field `id`"},
      {"[]", "error: invalid type: sequence, expected struct JoinedGuild"},
      {k_guild_head + "} 1", "error: trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.input), c.expected) << c.input;
}

TEST(CommunitiesMembershipRecords, LifecycleStateAndReadReport) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const auto state = [](const std::string& text) -> std::string {
    auto value = json::deserialize<GuildLifecycleState>(text);
    if (!value) return "error: " + value.error().message;
    return (value->delete_at_ms ? std::to_string(*value->delete_at_ms) : "none") + " " + value->revision.to_string();
  };
  // The time is an optional signed number, so -5 is read as it stands, and leaving it out equals
  // null. The revision is required and has to be a string without leading zeros: `"0"` is fine,
  // while `"007"`, the bare number 7 and 2^64 - 1 are refused.
  const std::vector<Case> states = {
      {R"({"delete_at_ms":1700000000000,"revision":"18446744073709551615"})", "error"},
      {R"({"delete_at_ms":-5,"revision":"9","other":{}})", "-5 9"},
      {R"({"delete_at_ms":null,"revision":"0"})", "none 0"},
      {R"({"revision":"0"})", "none 0"},
      {R"({"delete_at_ms":1})", "error: missing field `revision`"},
      {R"({"revision":"007"})", "error"},
      {R"({"revision":7})", "error"},
      {R"([null,"1"])", "error"},
  };
  for (const auto& c : states) {
    const std::string got = state(c.input);
    if (c.expected == "error") {
      // For these cases the wording of the message is left open, and being refused is all that is
      // asked.
      EXPECT_EQ(got.substr(0, 6), "error:") << c.input << " " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
  // Positions travel as strings in both directions, and 0 is a valid one.
  EXPECT_EQ(json::serialize(MarkRead{pos(0)}), R"({"position":"0"})");
  const std::pair<const char*, const char*> refused[] = {
      {R"({"position":"007"})", "Некорректная позиция в истории"},
      {R"({"position":7})", "invalid type: integer, expected a string"},
      {R"({})", "missing field `position`"},
      {R"({"position":"1","position":"1"})", "duplicate field `position`"},
      {R"(["1"])", "invalid type: sequence, expected struct MarkRead"},
  };
  // Here the wording counts. The first text has the right JSON type but a bad position, so its
  // message comes from the position's own rule rather than from the type check.
  for (const auto& [bad, message] : refused) {
    const auto read = json::deserialize<MarkRead>(bad);
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_EQ(read.error().message, message) << bad;
  }
  EXPECT_EQ(json::deserialize<MarkRead>(R"({"x":1,"position":"12"})")->position, pos(12));
}

TEST(CommunitiesMembershipRecords, LifecycleProofBodiesKeepTheirOrderAndNullPassword) {
  struct Case {
    std::string name;
    // A factory instead of a finished proof, because `take_body` empties the proof it is called
    // on. It also keeps the table copyable, which building a vector from a braced list requires,
    // whatever the proof itself allows.
    std::function<LifecycleProof()> proof;
    std::string body;
  };
  // The bodies are compared as text, so the order of the members counts. An email proof without a
  // password still sends `"password":null`, whereas an authenticator proof has no such key at all.
  // The quote in `pw"` shows that secrets are escaped.
  const std::vector<Case> cases = {
      {"authenticator", [] { return LifecycleProof::authenticator(SecretText::copy_of("123456")); },
       R"({"method":"authenticator","code":"123456"})"},
      {"email with password",
       [] { return LifecycleProof::email("ch", SecretText::copy_of("42"), SecretText::copy_of("pw\"")); },
       R"({"method":"email","challenge":"ch","code":"42","password":"pw\""})"},
      {"email without password", [] { return LifecycleProof::email("ch", SecretText::copy_of("42"), std::nullopt); },
       R"({"method":"email","challenge":"ch","code":"42","password":null})"},
      {"password", [] { return LifecycleProof::password_only(SecretText::copy_of("секрет")); },
       R"({"method":"password","password":"секрет"})"},
  };
  for (const auto& c : cases) {
    LifecycleProof proof = c.proof();
    // Taking the body has to come first: the two checks after it show that the code and the
    // password do not stay behind in the proof once they are written out.
    EXPECT_EQ(proof.take_body(), c.body) << c.name;
    EXPECT_TRUE(proof.code.empty()) << c.name;
    EXPECT_TRUE(!proof.password || proof.password->empty()) << c.name;
  }
}

class MembershipOperationsTest : public test::LoopbackFixture {
 protected:
  // Needs at least one request to have reached the service, since back() on an empty list is
  // undefined. It returns a copy, which stays valid when further requests arrive.
  RecordedRequest last() const { return server->requests().back(); }
  // Compares the header name in lower case and gives an empty text when there is none, so a
  // request without a body can be checked against `""`.
  static std::string content_type(const RecordedRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "content-type") return value;
    }
    return "";
  }
};

TEST_F(MembershipOperationsTest, EachOperationSendsItsExactRequest) {
  struct Case {
    std::string name;
    // The session is a parameter, so the loop hands a new call of session() to each operation. The
    // other things a case uses are captured by reference and outlive the table.
    std::function<std::string(session::Session)> op;
    Response answer;
    std::string method;
    std::string target;
    std::string body;
  };
  const std::string guild_path = "/api/v1/communities/" + k_guild_text;
  const std::string guild_answer = k_guild_head + R"(,"public":true})";
  // The expected path below uses the key's own text, so this test does not depend on how the key
  // arranges its two ids.
  const DmKey key = DmKey::create(uid(k_owner_text), uid(k_guild_text)).value();
  const std::string own = std::string(test::k_account);
  // Each answer has to satisfy the rules of its operation, or the outcome would not be `ok`:
  // joining a public community needs `"public":true`, a deletion needs a time, and the operations
  // without an answer body need status 204.
  const std::vector<Case> cases = {
      {"join by invitation",
       [&](session::Session s) { return outcome(run(join_by_invitation(api, s, "abcdefghijklmnopqrstuv"))); },
       {.chunks = {k_guild_head + "}"}}, "POST", "/api/v1/community-membership",
       R"({"invitation":"abcdefghijklmnopqrstuv"})"},
      {"join public", [&](session::Session s) { return outcome(run(join_public(api, s, k_guild))); },
       {.chunks = {guild_answer}}, "POST", guild_path + "/join", ""},
      {"lifecycle code",
       [&](session::Session s) { return outcome(run(request_lifecycle_code(api, s, k_guild, GuildLifecycleAction::Restore))); },
       {.chunks = {R"({"challenge":"c"})"}}, "POST", guild_path + "/lifecycle/restore/email", ""},
      {"delete with password",
       [&](session::Session s) {
         // The proof is the entire request body. The community and the action appear in the path
         // alone.
         return outcome(run(change_lifecycle(api, s, k_guild, GuildLifecycleAction::Delete,
                                             LifecycleProof::password_only(SecretText::copy_of("pw")))));
       },
       {.chunks = {R"({"delete_at_ms":5,"revision":"3"})"}}, "POST", guild_path + "/lifecycle/delete",
       R"({"method":"password","password":"pw"})"},
      {"unmute", [&](session::Session s) { return outcome(run(set_notifications_muted(api, s, k_guild, false))); },
       {.status = 204}, "PUT", guild_path + "/notification-preference", R"({"muted":false})"},
      {"read report", [&](session::Session s) { return outcome(run(mark_room_read(api, s, k_room, pos(0)))); },
       {.chunks = {R"({"position":"0"})"}}, "PUT", "/api/v1/rooms/" + k_room_text + "/read", R"({"position":"0"})"},
      {"room muted",
       [&](session::Session s) {
         // The level of a room is sent as `mode`, unlike the mute switch of a community above,
         // which sends `muted` with a boolean.
         return outcome(run(message_actions::set_room_notification_level(api, s, k_room, communities::NotificationLevel::Muted)));
       },
       {.status = 204}, "PUT", "/api/v1/social/rooms/" + k_room_text + "/notification-preference",
       R"({"mode":"muted"})"},
      {"picture set", [&](session::Session s) { return outcome(run(upload_avatar(api, s, k_guild, std::string("jpeg")))); },
       {.status = 204}, "PUT", guild_path + "/avatar", "jpeg"},
      {"picture removed", [&](session::Session s) { return outcome(run(upload_avatar(api, s, k_guild, std::nullopt))); },
       {.status = 204}, "DELETE", guild_path + "/avatar", ""},
      {"call privacy read", [&](session::Session s) { return outcome(run(calls::call_privacy_task(api, s, std::nullopt))); },
       {.chunks = {R"({"allow_all":true,"exceptions":[]})"}}, "GET", "/api/v1/calls/privacy", ""},
      {"call privacy without exceptions",
       [&](session::Session s) { return outcome(run(calls::put_call_privacy(api, s, calls::CallPrivacyUpdate{false, {}}))); },
       {.chunks = {R"({"allow_all":false,"exceptions":[]})"}}, "PUT", "/api/v1/calls/privacy",
       R"({"allow_all":false,"exceptions":[]})"},
      {"call privacy with exceptions",
       [&](session::Session s) {
         // The exceptions are sent in the order given. The answer lists none of them and is still
         // accepted, so the client does not compare it with what it sent. The voice privacy change
         // below is alike: it sends true and is answered false.
         return outcome(run(calls::put_call_privacy(api, s, calls::CallPrivacyUpdate{true, {k_guild, k_room}})));
       },
       {.chunks = {R"({"allow_all":true,"exceptions":[]})"}}, "PUT", "/api/v1/calls/privacy",
       R"({"allow_all":true,"exceptions":[")" + k_guild_text + R"(",")" + k_room_text + R"("]})"},
      {"voice privacy read",
       [&](session::Session s) { return outcome(run(message_actions::voice_message_privacy(api, s, std::nullopt))); },
       {.chunks = {R"({"blocked":false})"}}, "GET", "/api/v1/social/voice-message-privacy", ""},
      {"voice privacy change",
       [&](session::Session s) { return outcome(run(message_actions::voice_message_privacy(api, s, true))); },
       {.chunks = {R"({"blocked":false})"}}, "PUT", "/api/v1/social/voice-message-privacy", R"({"blocked":true})"},
      {"conversation policy",
       [&](session::Session s) { return outcome(run(message_actions::dm_voice_message_policy(api, s, key))); },
       {.chunks = {R"({"blocked":true})"}}, "GET",
       "/api/v1/social/dm/" + key.to_string() + "/voice-message-policy", ""},
  };
  for (const auto& c : cases) {
    // The route has to exist before the operation runs, and the request is looked up right after
    // it, while it is still the last one.
    server->route(c.method, c.target, c.answer);
    EXPECT_EQ(c.op(session()), "ok") << c.name;
    const RecordedRequest request = last();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    // The expected type follows from the body: no body means no content-type header, the picture
    // is sent as JPEG, and other bodies are JSON.
    const std::string expected_type =
        c.body.empty() ? "" : (c.name == "picture set" ? "image/jpeg" : "application/json");
    EXPECT_EQ(content_type(request), expected_type) << c.name;
  }
}

TEST_F(MembershipOperationsTest, AnswersAreAcceptedOnlyWithinTheirRules) {
  const std::string guild_path = "/api/v1/communities/" + k_guild_text;
  const std::string membership = "/api/v1/community-membership";
  const std::string read_path = "/api/v1/rooms/" + k_room_text + "/read";
  // Grows a JSON object to an exact size by adding an unknown member before its closing brace. The
  // 9 taken off are the characters of `,"pad":""`: for the 16 of `{"blocked":true}` and a size of
  // 1025 that leaves 1000 `x`. The object must not be empty, because of the comma, and the size
  // must leave room for the 9, or the unsigned subtraction wraps.
  const auto padded = [](std::string text, std::size_t size) {
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(size - text.size() - 9, 'x') + "\"");
    EXPECT_EQ(text.size(), size);
    return text;
  };
  // A short text like `code` is sent as it is: joining does not check the form of an invitation,
  // which is the task of the link parser.
  const auto join = [&] { return outcome(run(join_by_invitation(api, session(), "code"))); };
  const auto join_open = [&] { return outcome(run(join_public(api, session(), k_guild))); };
  const auto lifecycle = [&](GuildLifecycleAction action) {
    return outcome(run(change_lifecycle(api, session(), k_guild, action,
                                        LifecycleProof::authenticator(SecretText::copy_of("1")))));
  };
  // Returns the position the service answered with, not the one sent, since the two may differ.
  const auto read_at = [&](std::int64_t sent) -> std::string {
    auto result = run(mark_room_read(api, session(), k_room, pos(sent)));
    return result ? result->to_string() : result.error().text();
  };
  const std::string bad = "Некорректный ответ сервера сообщества";
  const std::string too_large = ClientError::response_too_large().text();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Response answer;
    std::function<std::string()> op;
    std::string expected;
  };
  // Size limits include their last byte: 16384 is read and 16385 refused. A status must match
  // exactly, so 201 or 204 in place of 200 is an error, and so is 200 in place of 204. After that
  // the content is checked against the request: a public join must answer with the same community
  // marked public, a deletion must have a time and a restoration none, and a read position may be
  // ahead of the one sent (9 for 7) but not behind it (6 for 7).
  const std::vector<Case> cases = {
      {"membership of 16384 bytes", "POST", membership, {.chunks = {padded(k_guild_head + "}", 16384)}}, join, "ok"},
      {"membership of 16385 bytes", "POST", membership, {.chunks = {padded(k_guild_head + "}", 16385)}}, join,
       too_large},
      {"membership 201", "POST", membership, {.status = 201, .chunks = {k_guild_head + "}"}}, join,
       ClientError::status(201).text()},
      {"membership 204", "POST", membership, {.status = 204}, join, ClientError::status(204).text()},
      {"public join not public", "POST", guild_path + "/join", {.chunks = {k_guild_head + "}"}}, join_open, bad},
      {"public join of another community", "POST", guild_path + "/join",
       {.chunks = {R"({"id":")" + k_owner_text + R"(","owner_id":")" + k_owner_text + R"(","role":"member","name":"n","public":true})"}},
       join_open, bad},
      {"delete without a time", "POST", guild_path + "/lifecycle/delete", {.chunks = {R"({"revision":"1"})"}},
       [&] { return lifecycle(GuildLifecycleAction::Delete); }, bad},
      {"delete with a null time", "POST", guild_path + "/lifecycle/delete",
       {.chunks = {R"({"delete_at_ms":null,"revision":"1"})"}}, [&] { return lifecycle(GuildLifecycleAction::Delete); },
       bad},
      {"restore with a time", "POST", guild_path + "/lifecycle/restore",
       {.chunks = {R"({"delete_at_ms":1,"revision":"1"})"}}, [&] { return lifecycle(GuildLifecycleAction::Restore); },
       bad},
      {"restore with a null time", "POST", guild_path + "/lifecycle/restore",
       {.chunks = {R"({"delete_at_ms":null,"revision":"1"})"}},
       [&] { return lifecycle(GuildLifecycleAction::Restore); }, "ok"},
      {"lifecycle without revision", "POST", guild_path + "/lifecycle/restore", {.chunks = {R"({})"}},
       [&] { return lifecycle(GuildLifecycleAction::Restore); }, "invalid"},
      {"lifecycle code over 8192 bytes", "POST", guild_path + "/lifecycle/delete/email",
       {.chunks = {padded(R"({"challenge":"c"})", 8193)}},
       [&] { return outcome(run(request_lifecycle_code(api, session(), k_guild, GuildLifecycleAction::Delete))); },
       too_large},
      {"mute answered 200", "PUT", guild_path + "/notification-preference", {.status = 200},
       [&] { return outcome(run(set_notifications_muted(api, session(), k_guild, true))); },
       ClientError::status(200).text()},
      {"read answered equal", "PUT", read_path, {.chunks = {R"({"position":"7"})"}}, [&] { return read_at(7); }, "7"},
      {"read answered ahead", "PUT", read_path, {.chunks = {R"({"position":"9"})"}}, [&] { return read_at(7); }, "9"},
      {"read answered behind", "PUT", read_path, {.chunks = {R"({"position":"6"})"}}, [&] { return read_at(7); }, bad},
      {"read answered 007", "PUT", read_path, {.chunks = {R"({"position":"007"})"}}, [&] { return read_at(7); },
       "invalid"},
      {"read answered 204", "PUT", read_path, {.status = 204}, [&] { return read_at(7); },
       ClientError::status(204).text()},
      {"room level answered 200", "PUT", "/api/v1/social/rooms/" + k_room_text + "/notification-preference",
       {.status = 200},
       [&] {
         // An answer of 200 is refused even though it is a success status, because this operation
         // expects 204.
         return outcome(
             run(message_actions::set_room_notification_level(api, session(), k_room, communities::NotificationLevel::All)));
       },
       ClientError::status(200).text()},
      {"call privacy over 131072 bytes", "GET", "/api/v1/calls/privacy",
       {.chunks = {padded(R"({"allow_all":true,"exceptions":[]})", 131073)}},
       [&] { return outcome(run(calls::get_call_privacy(api, session()))); }, too_large},
      {"call privacy 204", "GET", "/api/v1/calls/privacy", {.status = 204},
       [&] { return outcome(run(calls::get_call_privacy(api, session()))); }, ClientError::status(204).text()},
      {"voice privacy over 1024 bytes", "GET", "/api/v1/social/voice-message-privacy",
       {.chunks = {padded(R"({"blocked":true})", 1025)}},
       [&] { return outcome(run(message_actions::voice_message_privacy(api, session(), std::nullopt))); }, too_large},
      {"voice privacy 201", "PUT", "/api/v1/social/voice-message-privacy", {.status = 201},
       [&] { return outcome(run(message_actions::voice_message_privacy(api, session(), false))); },
       ClientError::status(201).text()},
  };
  for (const auto& c : cases) {
    // Several cases share a path, and the new route takes the place of the one before, so the
    // order of the cases does not matter.
    server->route(c.method, c.path, c.answer);
    const std::string got = c.op();
    // The body did not get past the reader, so the error is neither success nor the message for an
    // answer that was readable but broke a rule.
    if (c.expected == "invalid") {
      EXPECT_NE(got, "ok") << c.name;
      EXPECT_NE(got, bad) << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(MembershipOperationsTest, AnInvalidMembershipAnswerNamesTheRepeatedRoom) {
  // The first `room_id` is null and the second a real room. Neither may win: the answer as a whole
  // is invalid, so the client cannot end up in a room picked by the order of the keys.
  server->route("POST", "/api/v1/community-membership",
                {.chunks = {k_guild_head + R"(,"room_id":null,"room_id":")" + k_room_text + "\"}"}});
  const auto result = run(join_by_invitation(api, session(), "code"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::InvalidResponse);
}

TEST_F(MembershipOperationsTest, AJoinLoadsDetailsOnlyWhenItLeadsToARoom) {
  const std::string membership = "/api/v1/community-membership";
  const std::string details = "/api/v1/communities/" + k_guild_text;
  // Loading the details would fail with 503, so an unwanted load shows in the hit count below.
  server->route("GET", details, Response{.status = 503});
  for (const std::string tail : {"}", R"(,"room_id":null})"}) {
    server->route("POST", membership, {.chunks = {k_guild_head + tail}});
    const auto joined = run(join_by_invitation_task(api, session(), "code"));
    ASSERT_TRUE(joined.has_value()) << tail;
    // `details` has two layers: an empty optional means that no load was tried, while a filled one
    // holds either the details or the error of the load.
    EXPECT_FALSE(joined->details.has_value()) << tail;
  }
  EXPECT_EQ(server->hits("GET", details), 0u);

  // The details load fails: the join still stands, with the error beside it.
  server->route("POST", membership, {.chunks = {k_guild_head + R"(,"room_id":")" + k_room_text + "\"}"}});
  const auto joined = run(join_by_invitation_task(api, session(), "code"));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->details.has_value());
  EXPECT_EQ(joined->details->error(), ClientError::status(503));
  // One hit means that the failed load is not repeated within the task.
  EXPECT_EQ(server->hits("GET", details), 1u);
}

TEST_F(MembershipOperationsTest, APictureOverOneMebibyteNeverLeaves) {
  const std::string path = "/api/v1/communities/" + k_guild_text + "/avatar";
  // The service would accept the picture, so the refusal below can only come from the client, and
  // the hit count of 0 confirms that nothing was sent.
  server->route("PUT", path, {.status = 204});
  EXPECT_EQ(outcome(run(upload_avatar(api, session(), k_guild, std::string(1048577, 'j')))),
            ClientError::response_too_large().text());
  EXPECT_EQ(server->hits("PUT", path), 0u);
  // 1048576 is 1024 * 1024, so a picture of exactly one mebibyte is still sent, and it is the
  // first request to reach the path.
  EXPECT_EQ(outcome(run(upload_avatar(api, session(), k_guild, std::string(1048576, 'j')))), "ok");
  EXPECT_EQ(server->hits("PUT", path), 1u);
}

}  // namespace communities_membership_test
}  // namespace
}  // namespace veska::client_core
