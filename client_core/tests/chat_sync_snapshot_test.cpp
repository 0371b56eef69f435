/*
 * Runs a table of server answers through the snapshot check, once by a fresh call and once by a
 * SnapshotCheck kept for the whole run. Helpers build an answer that passes, and a case then
 * changes its version, its activity list or the base it is compared with. Both paths must agree
 * with the expected verdict, and a refusal from the fresh call must carry one fixed kind and text,
 * whichever rule was broken.
 */
#include "veska/client_core/chat_sync/snapshot.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core::chat_sync {
namespace {

using client_core::test::dm_key;
using client_core::test::k_a;
using client_core::test::k_b;
using client_core::test::k_c;
using client_core::test::k_d;
using client_core::test::uuid;

const std::string k_digest(64, 'a');

// Sets the four digests to 64 hex digits, as 63 and 65 are both refused; the other fields keep
// their defaults, which pass.
UiVersion valid_version() {
  UiVersion v;
  v.calls = v.activity = v.profiles = v.avatars = k_digest;
  return v;
}

dm::PeerActivity peer(const std::string& account) {
  dm::PeerActivity p;
  p.account_id = uuid(account);
  return p;
}

ThreadActivity direct_entry(std::vector<dm::PeerActivity> items) {
  return ThreadActivity{message_actions::ForwardThread::dm(dm_key()), dm::ActivityPage{std::move(items), {}, {}}};
}

// Fills the page with copies of one account, D, so the accepted page of 50 also shows that repeats
// inside a room page are not refused.
ThreadActivity room_entry(const std::string& room, std::size_t items) {
  return ThreadActivity{message_actions::ForwardThread::room(uuid(room)), dm::ActivityPage{std::vector<dm::PeerActivity>(items, peer(k_d)), {}, {}}};
}

struct SnapshotCase {
  const char* name;
  std::function<void(UiVersion& version)> change_version;
  // Without a value the answer carries no list at all, which passes only with a base that has the
  // same activity digest.
  std::optional<std::vector<ThreadActivity>> activity;
  bool with_base;
  // Called only when with_base is set; it edits the base alone, so the answer keeps its own
  // digests.
  std::function<void(UiVersion& base)> change_base;
  bool accepted;
};

TEST(ChatSyncSnapshot, AnswersAreCheckedAgainstTheInterestAndTheBase) {
  // Own account A watches the conversation with B and the room C.
  SyncInterest interest;
  interest.peers = {uuid(k_b)};
  interest.rooms = {uuid(k_c)};
  const auto same = [](UiVersion&) {};
  // The room page sits at its limit: 50 items pass here and 51 are refused below. The direct page
  // may be empty or name the one peer, B.
  const std::vector<ThreadActivity> both = {direct_entry({peer(k_b)}), room_entry(k_c, 50)};
  const SnapshotCase cases[] = {
      {"full list, no base", same, both, false, same, true},
      {"empty direct page", same, std::vector{direct_entry({}), room_entry(k_c, 0)}, false, same, true},
      {"no list and no base", same, std::nullopt, false, same, false},
      {"no list, same activity digest as the base", same, std::nullopt, true, same, true},
      {"no list, other activity digest", same, std::nullopt, true, [](UiVersion& b) { b.activity = std::string(64, 'b'); }, false},
      {"other digest with a fitting list", same, both, true, [](UiVersion& b) { b.activity = std::string(64, 'b'); }, true},
      {"room page of 51", same, std::vector{direct_entry({peer(k_b)}), room_entry(k_c, 51)}, false, same, false},
      {"direct page naming the own account", same, std::vector{direct_entry({peer(k_a)}), room_entry(k_c, 0)}, false, same, false},
      {"direct page of two", same, std::vector{direct_entry({peer(k_b), peer(k_b)}), room_entry(k_c, 0)}, false, same, false},
      {"watched room left out", same, std::vector{direct_entry({peer(k_b)})}, false, same, false},
      {"thread repeated", same, std::vector{direct_entry({}), room_entry(k_c, 0), room_entry(k_c, 0)}, false, same, false},
      {"thread not asked for", same, std::vector{direct_entry({}), room_entry(k_c, 0), room_entry(k_d, 0)}, false, same, false},
      {"digest of 63", [](UiVersion& v) { v.calls = std::string(63, 'a'); }, both, false, same, false},
      {"digest of 65", [](UiVersion& v) { v.profiles = std::string(65, 'a'); }, both, false, same, false},
      {"letter after f", [](UiVersion& v) { v.avatars = std::string(63, 'a') + "g"; }, both, false, same, false},
      {"upper-case digits", [](UiVersion& v) { v.avatars = std::string(64, 'F'); }, both, false, same, true},
      {"negative counter", [](UiVersion& v) { v.reading = -1; }, both, false, same, false},
  };
  // One check kept across every answer, as a connection keeps it: what an
  // answer marked (or a refused one left half marked) never carries over.
  SnapshotCheck reused(uuid(k_a), interest);
  for (const auto& c : cases) {
    UiUpdate answer{valid_version(), c.activity};
    c.change_version(answer.version);
    std::optional<UiVersion> base;
    if (c.with_base) {
      base = valid_version();
      c.change_base(*base);
    }
    const auto result = verify_chat_state_snapshot(uuid(k_a), interest, base, answer);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // The second case already depends on a clean start: it names the same two threads as the
    // first, so marks left over would make both look repeated.
    EXPECT_EQ(reused.verify(base, answer).has_value(), c.accepted) << c.name << " (reused)";
    if (!result) {
      EXPECT_EQ(result.error().kind(), ClientError::Kind::Incompatible) << c.name;
      EXPECT_EQ(result.error().text(), "Некорректный снимок состояния чата") << c.name;
    }
  }
}

}  // namespace
}  // namespace veska::client_core::chat_sync
