/*
 * Covers how a SyncInterest is written into a larger JSON object and how its equality differs from
 * its written form. The remaining tests read records: Items and Events pages, then notification
 * levels and preferences, each in the forms they accept and with the refusal text for those they
 * do not. The `$A`-style marks are short for the identifiers in the support header, and the write
 * tests expand them in the expected text.
 */
#include "veska/client_core/connection/sync_interest.hpp"

#include <gtest/gtest.h>

#include "veska/client_core/communities/notification_preference.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "message_records_support.hpp"
#include "wire_refusals.hpp"

namespace veska::client_core {
namespace {

using testing::expand;
using testing::read_ok;
using testing::uuid;

// The caller opens and closes the object, and serialize_field adds the `interest` key together
// with its value. Writing `serial` first shows that the field joins an object already in progress,
// comma included.
std::string interest_member(const SyncInterest& interest) {
  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_object();
  writer.key("serial");
  writer.unsigned_integer(3);
  SyncInterest::serialize_field(writer, interest);
  writer.end_object();
  return out;
}

TEST(SyncInterestTest, WritesEveryMemberInOrder) {
  // A default interest still writes every member: empty lists as [] and the absent thread and peer
  // as null.
  EXPECT_EQ(interest_member({}),
            R"({"serial":3,"interest":{"peers":[],"rooms":[],"profiles":[],"active":null,"call_peer":null}})");
  SyncInterest interest;
  // The repeated k_b is deliberate input: the peers come out as B, A, B, neither sorted nor
  // reduced to distinct values.
  interest.peers = {uuid(testing::k_b), uuid(testing::k_a), uuid(testing::k_b)};
  interest.rooms = {uuid(testing::k_c)};
  interest.profiles = {uuid(testing::k_d)};
  interest.active = ForwardThread::dm(testing::dm_key());
  interest.call_peer = uuid(testing::k_a);
  EXPECT_EQ(interest_member(interest),
            expand(R"({"serial":3,"interest":{"peers":["$B","$A","$B"],"rooms":["$C"],"profiles":["$D"],)"
                   R"("active":{"kind":"dm","id":"$K"},"call_peer":"$A"}})"));
  // Only the `active` part is searched for, since the rest is unchanged from the full comparison
  // above. A room thread is written with its own kind and a plain UUID.
  interest.active = ForwardThread::room(uuid(testing::k_c));
  EXPECT_NE(interest_member(interest).find(expand(R"("active":{"kind":"room","id":"$C"})")), std::string::npos);
}

TEST(SyncInterestTest, EqualityComparesTheThreadListThatIsNeverWritten) {
  SyncInterest with_thread;
  InterestThread thread;
  thread.low = uuid(testing::k_a);
  thread.high = uuid(testing::k_b);
  thread.position = 2;
  with_thread.threads.push_back(thread);
  // Two interests can be unequal and still produce the same JSON, so equal output does not prove
  // that nothing changed.
  EXPECT_NE(with_thread, SyncInterest{});
  EXPECT_EQ(interest_member(with_thread), interest_member({}));
  SyncInterest same = with_thread;
  EXPECT_EQ(same, with_thread);
  // The comparison goes into each thread's members: changing identity alone is enough to make the
  // lists differ.
  same.threads.front().identity = 9;
  EXPECT_NE(same, with_thread);
}

TEST(PagesTest, ItemsAndEventsReadBothForms) {
  using Page = Items<Uuid>;
  EXPECT_EQ(read_ok<Page>(R"({"items":["$A"],"next_after":null})"), (Page{{uuid(testing::k_a)}, std::nullopt}));
  // An object may omit the cursor, but the array form may not, as the `items short` row below
  // shows.
  EXPECT_EQ(read_ok<Page>(R"({"items":[]})"), Page{});
  EXPECT_EQ(read_ok<Page>(R"([[],"$B"])"), (Page{{}, uuid(testing::k_b)}));

  using Feed = Events<std::string>;
  EXPECT_EQ(read_ok<Feed>(R"({"x":{},"has_more":true,"next_after":"12","events":["a"]})"),
            (Feed{{"a"}, testing::position(12), true, false}));
  EXPECT_EQ(read_ok<Feed>(R"([[],"0",false])"), (Feed{{}, testing::position(0), false, false}));
  // The fourth array element is optional, and when present it sets requires_snapshot.
  EXPECT_EQ(read_ok<Feed>(R"([[],"0",false,true])").requires_snapshot, true);
  // The change feed's element type reads through the template.
  const auto changes = read_ok<Events<MessageChange>>(R"({"events":[],"next_after":"1","has_more":false})");
  EXPECT_TRUE(changes.events.empty());
}

TEST(PagesTest, RefusedPages) {
  testing::expect_refused_texts(
      {
          {"items null", R"({"items":null})", "invalid type: null, expected a sequence"},
          {"items missing", R"({"next_after":null})", "missing field `items`"},
          {"items short", R"([[]])", "invalid length 1, expected struct Items with 2 elements"},
          {"items nil cursor", R"({"items":[],"next_after":"$N"})", "invalid value: nil UUID, expected a non-nil UUID"},
      },
      [](const std::string& text) { return protocol::json::deserialize<Items<Uuid>>(text); });
  // Positions are strict text: "01" is refused for its leading zero and a bare 1 for not being a
  // string. The `short` row fails with two elements, although three are enough in the test above.
  testing::expect_refused_texts(
      {
          {"nothing", "{}", "missing field `events`"},
          {"no cursor", R"({"events":[],"has_more":true})", "missing field `next_after`"},
          {"no more flag", R"({"events":[],"next_after":"1"})", "missing field `has_more`"},
          {"null snapshot", R"({"events":[],"next_after":"1","has_more":true,"requires_snapshot":null})",
           "invalid type: null, expected a boolean"},
          {"leading zero", R"({"events":[],"next_after":"01","has_more":true})", "Некорректная позиция в истории"},
          {"numeric cursor", R"({"events":[],"next_after":1,"has_more":true})",
           "invalid type: integer `1`, expected a string"},
          {"repeated", R"({"events":[],"events":[]})", "duplicate field `events`"},
          {"short", R"([[],"1"])", "invalid length 2, expected struct Events with 4 elements"},
      },
      [](const std::string& text) { return protocol::json::deserialize<Events<std::string>>(text); });
}

TEST(NotificationLevelTest, StringAndOneMemberForms) {
  // A level is either its name or an object with that name as the only key and null as content.
  // Both forms give the same value.
  EXPECT_EQ(read_ok<NotificationLevel>(R"("muted")"), NotificationLevel::Muted);
  EXPECT_EQ(read_ok<NotificationLevel>(R"({"muted":null})"), NotificationLevel::Muted);
  EXPECT_EQ(read_ok<NotificationPreference>(R"({"mode":"mentions"})").mode, NotificationLevel::Mentions);
  // Names are case-sensitive. In the object form, content other than null is refused, and so is a
  // second member, even when its own name is a valid level.
  testing::expect_refused_texts(
      {
          {"content", R"({"muted":1})", "invalid type: integer `1`, expected unit"},
          {"capital", R"("Muted")", "unknown variant `Muted`, expected one of `all`, `mentions`, `muted`"},
          {"number", "1", "expected value"},
          {"second member", R"({"muted":null,"all":null})", "expected value"},
      },
      [](const std::string& text) { return protocol::json::deserialize<NotificationLevel>(text); });
  // The preference is a record with the single field mode, so its array form needs exactly that
  // element and an empty array is refused.
  testing::expect_refused_texts(
      {
          {"short", "[]", "invalid length 0, expected struct NotificationPreference with 1 element"},
      },
      [](const std::string& text) { return protocol::json::deserialize<NotificationPreference>(text); });
}

}  // namespace
}  // namespace veska::client_core
