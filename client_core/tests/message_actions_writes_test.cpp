// The writes of the message API against the loopback service: the exact
// request of each one and the statuses it accepts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/calls/privacy_contacts.hpp"
#include "veska/client_core/drafts/drafts.hpp"
#include "veska/client_core/dm/people.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"

namespace veska::client_core {
namespace {

using namespace message_actions;
using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;
using protocol::FormatStyle;
using protocol::TextFormat;
using veska::testing::RecordedRequest;
using veska::testing::Response;

Position pos(std::int64_t value) { return Position::create(value).value(); }
Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

// The account the fixture is signed in as. The conversation key is built from it, and the people
// search must refuse it as a result.
const Uuid k_own = uid(test::k_account);
const Uuid k_peer = uid("00000000-0000-4000-8000-000000000002");
const Uuid k_room = uid("00000000-0000-4000-8000-0000000000aa");
const Uuid k_msg = uid("00000000-0000-4000-8000-0000000000cc");
const DmKey k_key = DmKey::create(k_own, k_peer).value();
// A conversation is addressed by its key and a room by its id; below that prefix both use the same
// endpoints.
const std::string k_dm = "/api/v1/social/dm/" + k_key.to_string();
const std::string k_room_path = "/api/v1/social/room/" + k_room.to_string();
const std::string k_msg_text = k_msg.to_string();

// A template because the calls return different payloads. The value is never touched, so results
// without one work too.
template <class T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().text();
}

class WritesTest : public test::LoopbackFixture {
 protected:
  // Returns a copy, so the request stays valid after the local list is gone. At least one request
  // must have been recorded, because back() on an empty list is undefined.
  RecordedRequest last() const {
    auto requests = server->requests();
    return requests.back();
  }
};

TEST_F(WritesTest, EachWriteSendsItsRequestAndWantsExactly204) {
  struct Case {
    std::string name;
    // Makes a new write on each call. The loop needs two per case, one answered with 204 and one
    // with 200.
    std::function<Write(session::Session)> op;
    std::string method;
    std::string target;
    std::string body;
  };
  // The lambdas in the table capture these threads and the message parts by reference, so they
  // must be declared before the table and outlive the loop.
  const auto dm = message_actions::ForwardThread::dm(k_key);
  const auto room = message_actions::ForwardThread::room(k_room);
  dm::MessageExtras bold;
  // The range runs from 0 up to but not including 2, which covers the whole text "hi".
  bold.formats = {TextFormat{0, 2, FormatStyle{FormatStyle::Kind::Bold, {}}}};
  // Only the content and the silent flag are set, and only these two appear in the expected
  // message body.
  dm::OutgoingMessage outgoing;
  outgoing.content = "later";
  outgoing.silent = true;
  // Bodies are compared as exact text, so key order counts, and so does the difference between a
  // missing key and null: a plain edit leaves its unset parts out, while a reading mark sends null
  // for a side that has no position. Positions travel as decimal strings, such as "1045", but
  // times in milliseconds as plain numbers.
  const std::vector<Case> cases = {
      {"plain edit",
       [&](session::Session s) { return apply_message_action(api, s, dm, k_msg, MessageAction{MessageAction::Edit{"hi", {}, {}, {}}}); },
       "PUT", k_dm + "/messages/" + k_msg_text, R"({"content":"hi"})"},
      {"full edit",
       [&](session::Session s) {
         return apply_message_action(api, s, room, k_msg, MessageAction{MessageAction::Edit{"hi", std::vector{k_peer}, false, bold}});
       },
       "PUT", k_room_path + "/messages/" + k_msg_text,
       R"({"content":"hi","attachments":[")" + k_peer.to_string() + R"("],"link_preview":false,"extras":{"formats":[{"start":0,"end":2,"style":"bold"}]}})"},
      {"delete for everyone",
       [&](session::Session s) { return apply_message_action(api, s, dm, k_msg, MessageAction{MessageAction::Delete{false}}); },
       "DELETE", k_dm + "/messages/" + k_msg_text + "?only_for_me=false", ""},
      {"delete for me",
       [&](session::Session s) { return apply_message_action(api, s, dm, k_msg, MessageAction{MessageAction::Delete{true}}); },
       "DELETE", k_dm + "/messages/" + k_msg_text + "?only_for_me=true", ""},
      {"reaction removed",
       [&](session::Session s) { return apply_message_action(api, s, dm, k_msg, MessageAction{MessageAction::React{"👍", false}}); },
       "PUT", k_dm + "/messages/" + k_msg_text + "/reaction", R"({"emoji":"👍","enabled":false})"},
      {"history cleared", [&](session::Session s) { return clear_dm_history(api, s, k_key, pos(0)); }, "DELETE",
       k_dm + "/history?through=0", ""},
      {"mark set", [&](session::Session s) { return set_reading_mark(api, s, dm, pos(1045), std::nullopt); }, "PUT",
       k_dm + "/reading", R"({"position":"1045","expected":null})"},
      {"mark removed", [&](session::Session s) { return set_reading_mark(api, s, dm, std::nullopt, pos(1045)); }, "PUT",
       k_dm + "/reading", R"({"position":null,"expected":"1045"})"},
      {"shared pin", [&](session::Session s) { return set_message_pin(api, s, room, k_msg, true, true); }, "PUT",
       k_room_path + "/message-pins", R"({"message":")" + k_msg_text + R"(","shared":true,"enabled":true})"},
      {"personal unpin", [&](session::Session s) { return set_message_pin(api, s, dm, k_msg, false, false); }, "PUT",
       k_dm + "/message-pins", R"({"message":")" + k_msg_text + R"(","shared":false,"enabled":false})"},
      {"room read", [&](session::Session s) { return mark_read(api, s, room, pos(7)); }, "PUT", k_room_path + "/read",
       R"({"position":"7"})"},
      {"online", [&](session::Session s) { return set_presence(api, s, dm::Presence::Online, PreserveDesktopActivity::No); }, "PUT",
       "/api/v1/social/presence", R"({"state":"online"})"},
      {"invisible keeping activity",
       [&](session::Session s) { return set_presence(api, s, dm::Presence::Invisible, PreserveDesktopActivity::Yes); }, "PUT",
       "/api/v1/social/presence", R"({"state":"invisible","preserve_desktop_activity":true})"},
      {"stopped typing", [&](session::Session s) { return send_typing(api, s, room, false); }, "PUT", k_room_path + "/typing",
       R"({"typing":false})"},
      {"scheduled for when online",
       [&](session::Session s) { return schedule_message(api, s, dm, k_peer, message_actions::ScheduleTime::when_online(), outgoing); }, "POST",
       k_dm + "/scheduled",
       R"({"id":")" + k_peer.to_string() + R"(","when":{"kind":"when_online"},"message":{"content":"later","silent":true}})"},
      {"scheduled change",
       [&](session::Session s) { return edit_scheduled_message(api, s, dm, k_msg, "new", message_actions::ScheduleTime::at(1700000000000)); },
       "PATCH", k_dm + "/scheduled/" + k_msg_text, R"({"content":"new","when":{"kind":"at","at_ms":1700000000000}})"},
      {"scheduled delete", [&](session::Session s) { return delete_scheduled_message(api, s, room, k_msg); }, "DELETE",
       k_room_path + "/scheduled/" + k_msg_text, ""},
      {"empty draft", [&](session::Session s) { return drafts::put_draft(api, s, dm, "", -5); }, "PUT", k_dm + "/draft",
       R"({"content":"","updated_at_ms":-5})"},
      {"block", [&](session::Session s) { return blocks::set_blocked(api, s, k_peer, blocks::Blocking::Block); }, "PUT",
       "/api/v1/social/blocks/" + k_peer.to_string(), ""},
      {"unblock", [&](session::Session s) { return blocks::set_blocked(api, s, k_peer, blocks::Blocking::Unblock); }, "DELETE",
       "/api/v1/social/blocks/" + k_peer.to_string(), ""},
      {"contact", [&](session::Session s) { return dm::keep_contact(api, s, k_key); }, "PUT",
       "/api/v1/dm/conversations/" + k_key.to_string() + "/contact", ""},
  };
  for (const auto& c : cases) {
    // Routes are registered without the query, while the target is checked with it. A target
    // without a question mark is kept whole, since find then returns npos and substr takes
    // everything.
    const std::string path = c.target.substr(0, c.target.find('?'));
    server->route(c.method, path, Response{.status = 204});
    EXPECT_EQ(outcome(run(c.op(session()))), "ok") << c.name;
    // Taken before the second run, whose request would otherwise be the last one.
    const RecordedRequest request = last();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    // A success status with a well-formed JSON body is still an error here, because these writes
    // accept nothing but 204.
    server->route(c.method, path, Response{.status = 200, .chunks = {"{}"}});
    EXPECT_EQ(outcome(run(c.op(session()))), "Сервер вернул HTTP 200 OK") << c.name;
  }
}

TEST_F(WritesTest, ReactionAcknowledgementFailsOnlyOnErrorStatuses) {
  const std::string path = "/api/v1/social/reaction-inbox";
  const message_actions::ReactionTarget target{k_msg, pos(5), pos(9)};
  struct Case {
    int status;
    bool ok;
  };
  // Unlike the writes above, the acknowledgement accepts 200 and even the redirect 302; the error
  // statuses 404 and 500 end as Transport.
  for (const auto& c : {Case{200, true}, Case{204, true}, Case{302, true}, Case{404, false}, Case{500, false}}) {
    server->route("PUT", path, Response{.status = c.status});
    const auto result = run(acknowledge_reaction(api, session(), target));
    EXPECT_EQ(result.has_value(), c.ok) << c.status;
    if (!result) {
      EXPECT_EQ(result.error().kind(), ClientError::Kind::Transport) << c.status;
    }
  }
  // The two positions of the target go out under separate keys as strings: 5 as "position" and 9
  // as "through".
  EXPECT_EQ(last().body, R"({"message":")" + k_msg_text + R"(","position":"5","through":"9"})");
}

TEST_F(WritesTest, ReadingTasksFetchTheStateOnlyAfterAWrite) {
  // A 200 counts as a failed write, so the task ends with that error and must not go on to fetch
  // the state, which the hit count of 0 confirms.
  server->route("PUT", k_dm + "/reading", Response{.status = 200});
  EXPECT_EQ(outcome(run(reading_mark_task(api, session(), message_actions::ForwardThread::dm(k_key), pos(3), std::nullopt))),
            "Сервер вернул HTTP 200 OK");
  EXPECT_EQ(server->hits("GET", k_dm + "/reading"), 0u);

  // A written pin followed by a failed fetch ends with the fetch's error.
  server->route("PUT", k_dm + "/message-pins", Response{.status = 204});
  // The pin itself is accepted with 204, so the 503 in the result can only come from the fetch
  // that follows. The count of one GET belongs to this task, as the previous one made none.
  server->route("GET", k_dm + "/reading", Response{.status = 503});
  EXPECT_EQ(outcome(run(message_pin_task(api, session(), message_actions::ForwardThread::dm(k_key), k_msg, true, true))),
            "Сервер вернул HTTP 503 Service Unavailable");
  EXPECT_EQ(server->hits("GET", k_dm + "/reading"), 1u);

  // This task reports a plain bool instead of an error: false for a 200 and true for the expected
  // 204.
  server->route("PUT", "/api/v1/social/presence", Response{.status = 200});
  EXPECT_FALSE(run(presence_task(api, session(), dm::Presence::Idle, PreserveDesktopActivity::No)));
  server->route("PUT", "/api/v1/social/presence", Response{.status = 204});
  EXPECT_TRUE(run(presence_task(api, session(), dm::Presence::Idle, PreserveDesktopActivity::No)));
}

TEST(PeopleQueryTest, NormalisesAndRefuses) {
  struct Case {
    std::string text;
    std::optional<std::string> sent;
  };
  // Runs of white space, including the em space U+2003, shrink to one space and vanish at the
  // ends. Plain text needs three characters, and a query starting with @ needs five after the
  // sign, so "@abcd" is refused and "@abcde" sent. An @ anywhere else or a control character is
  // refused, and the limit lies between 101 and 102 characters.
  const Case cases[] = {
      {"  анна \t\n  ли\u2003 ", "анна ли"},
      {"ab", std::nullopt},
      {"abc", "abc"},
      {"@abcd", std::nullopt},
      {"@abcde", "@abcde"},
      {"ab@cd", std::nullopt},
      {"@ab@cde", std::nullopt},
      {"abc\x7F", std::nullopt},
      {std::string(101, 'x'), std::string(101, 'x')},
      {std::string(102, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dm::people_query(c.text), c.sent) << c.text;
}

TEST_F(WritesTest, PeopleSearchRequestAndAnswerRules) {
  const std::string path = "/api/v1/dm/people";
  // Writes one entry of the answer as JSON. Different numbers give different accounts, and an
  // empty user name is replaced by one made from the number, such as "user_10".
  const auto person = [](int n, std::string username = "", std::string name = "Имя") {
    // The text form of a UUID has 36 characters, and one more byte holds the terminator. The
    // number is padded with zeros to twelve digits, so 10 ends the id in 000000000010.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    if (username.empty()) username = "user_" + std::to_string(n);
    return R"({"account_id":")" + std::string(id) + R"(","username":")" + username + R"(","display_name":")" + name +
           "\"}";
  };
  // Joins the entries into a JSON array, with a comma before each entry but the first; no entries
  // give "[]".
  const auto list = [](const std::vector<std::string>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]";
  };
  std::vector<std::string> fifteen;
  // Uses the numbers 10 to 24. The sixteenth entry below is number 30, so the list is refused for
  // its length and not for a repeated account.
  for (int i = 10; i < 25; ++i) fifteen.push_back(person(i));
  // 102 Cyrillic letters, each two bytes in UTF-8.
  std::string long_name;
  for (int i = 0; i < 102; ++i) long_name += "ж";
  struct Case {
    std::string name;
    std::string answer;
    std::string outcome;
  };
  // Each refused answer breaks a rule that the accepted ones keep, and a single bad entry spoils
  // the whole answer. In the last case the user names differ, which shows that the account id
  // alone decides what counts as a repeat.
  const std::vector<Case> cases = {
      {"empty", "[]", "ok"},
      {"fifteen", list(fifteen), "ok"},
      {"sixteen", list([&] { auto l = fifteen; l.push_back(person(30)); return l; }()), dm::k_bad_people_answer},
      {"own account", list({R"({"account_id":")" + std::string(test::k_account) +
                            R"(","username":"myself","display_name":"x"})"}),
       dm::k_bad_people_answer},
      {"capital in user name", list({person(1, "User_1")}), dm::k_bad_people_answer},
      {"four-byte user name", list({person(1, "abcd")}), dm::k_bad_people_answer},
      {"long display name", list({person(1, "", long_name)}), dm::k_bad_people_answer},
      {"same account twice", list({person(1), person(1, "other_1")}), dm::k_bad_people_answer},
  };
  for (const auto& c : cases) {
    server->route("GET", path, Response{.chunks = {c.answer}});
    // The stray spaces are part of the test: the query is normalised to "ann lee" before it is
    // sent, which the target after the loop shows as "ann+lee".
    EXPECT_EQ(outcome(run(dm::search_people(api, session(), "  ann   lee "))), c.outcome) << c.name;
  }
  EXPECT_EQ(last().target, path + "?q=ann+lee");
  // "@ann" has three characters after the sign, too few for a query, so the call fails on the
  // client. The unchanged count shows that no request went out.
  const auto before = server->hits("GET", path);
  EXPECT_EQ(outcome(run(dm::search_people(api, session(), "@ann"))), dm::k_bad_people_query);
  EXPECT_EQ(server->hits("GET", path), before);

  // The contact search follows looser rules than the people search: it sends an empty query, and
  // it accepts a user name of three capital letters, which is both too short and in the wrong case
  // for the other one.
  server->route("GET", "/api/v1/calls/privacy/contacts", Response{.chunks = {list({person(1, "ANY")})}});
  const auto contacts = run(calls::search_privacy_contacts(api, session(), ""));
  ASSERT_TRUE(contacts.has_value());
  EXPECT_EQ(contacts->size(), 1u);
  EXPECT_EQ(last().target, "/api/v1/calls/privacy/contacts?q=");
}

}  // namespace
}  // namespace veska::client_core
