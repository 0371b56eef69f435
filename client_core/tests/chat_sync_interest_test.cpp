/*
 * Checks the JSON member that a SyncInterest writes and what its equality compares. The two
 * differ: the thread list counts in a comparison but never reaches the text, so unequal interests
 * can serialise alike.
 */
#include "veska/client_core/chat_sync/interest.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core::chat_sync {
namespace {

using test::expand;
using test::read_ok;
using test::uuid;

// Puts a serial in front, so that the interest field is written as a later member of an object
// already open, comma included.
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
  EXPECT_EQ(interest_member({}),
            R"({"serial":3,"interest":{"peers":[],"rooms":[],"profiles":[],"active":null,"call_peer":null}})");
  SyncInterest interest;
  // B comes twice and ahead of A: the text must keep all three in this order, neither sorted nor
  // stripped of duplicates.
  interest.peers = {uuid(test::k_b), uuid(test::k_a), uuid(test::k_b)};
  interest.rooms = {uuid(test::k_c)};
  interest.profiles = {uuid(test::k_d)};
  interest.active = message_actions::ForwardThread::dm(test::dm_key());
  interest.call_peer = uuid(test::k_a);
  EXPECT_EQ(interest_member(interest),
            expand(R"({"serial":3,"interest":{"peers":["$B","$A","$B"],"rooms":["$C"],"profiles":["$D"],)"
                   R"("active":{"kind":"dm","id":"$K"},"call_peer":"$A"}})"));
  interest.active = message_actions::ForwardThread::room(uuid(test::k_c));
  EXPECT_NE(interest_member(interest).find(expand(R"("active":{"kind":"room","id":"$C"})")), std::string::npos);
}

TEST(SyncInterestTest, EqualityComparesTheThreadListThatIsNeverWritten) {
  SyncInterest with_thread;
  InterestThread thread;
  thread.low = uuid(test::k_a);
  thread.high = uuid(test::k_b);
  thread.position = 2;
  with_thread.threads.push_back(thread);
  EXPECT_NE(with_thread, SyncInterest{});
  EXPECT_EQ(interest_member(with_thread), interest_member({}));
  SyncInterest same = with_thread;
  EXPECT_EQ(same, with_thread);
  // A change inside one entry is enough to break equality; both lists still hold one thread.
  same.threads.front().identity = 9;
  EXPECT_NE(same, with_thread);
}

}  // namespace
}  // namespace veska::client_core::chat_sync
