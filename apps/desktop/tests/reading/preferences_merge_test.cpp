// The download of the account preferences merged by stamp: the server's
// newer copy taken over within the local limits, a newer or changed local
// copy stamped above it, equal stamps left alone, a stamp far in the future
// read as now, and answers of another account, a failure or an ended
// session dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::preferences_merge_test {  // Named: unity batches.

using client_core::account::AccountPreferences;
using testing::DirectClient;
using testing::DirectService;

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
const protocol::Uuid k_peer = protocol::Uuid::parse("00000000-0000-4000-8000-000000000007").value();

/// The test clock's wall time: 2026-01-01 00:00:00 UTC.
constexpr std::int64_t k_now_ms = 1'767'225'600'000;

// Runs one merge against a real view with nothing sent by the test itself: the constructor plants
// the local copy, `deliver` hands over an answer, `stored` and `writer` show the outcome.
// `service` stands before `client` because members are built in that order and the client is built
// from it.
struct Merge {
  DirectService service;
  DirectClient client{service, {{.peer = 1}}};
  // Optional because the channel is only made inside the constructor's update.
  std::optional<runtime::Watch<Preferences>::Receiver> writer;

  // Puts `local` in as the channel's first value rather than sending it, so `has_changed()` starts
  // false and turns true only through a later merge. The call surface state is filled in so that
  // the on-screen level can be checked too.
  explicit Merge(const Preferences& local) {
    client.update([&](ChatPreview& view, ViewContext&) {
      auto [sender, receiver] = runtime::Watch<Preferences>::channel(local);
      view.shared_preferences.emplace(std::move(sender));
      writer.emplace(std::move(receiver));
      view.call_surface_state.emplace();
    });
  }
  // Calls the answer's handler directly. With the defaults the answer belongs to the signed-in
  // account and the running session; another `account` or a nonzero `epoch_shift` makes it a
  // foreign or outdated one.
  void deliver(std::expected<AccountPreferences, client_core::ClientError> answer,
               std::optional<protocol::Uuid> account = std::nullopt, std::uint64_t epoch_shift = 0) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      reading::on_account_preferences_loaded(view, view.online->session_epoch + epoch_shift,
                                             account.value_or(view.online->session->account_id()), std::move(answer),
                                             cx);
    });
  }
  // Reads through the sender, so the receiver's seen mark stays as it was.
  [[nodiscard]] Preferences stored() const { return client.read().shared_preferences->get(); }
};

// The volume and both levels lie above the local limits (100 for the volume, 200 for the levels),
// so a taken copy also shows the capping.
AccountPreferences server_copy(std::int64_t stamp) {
  AccountPreferences copy;
  copy.updated_at_ms = stamp;
  copy.preferences.notifications_volume = 150;
  copy.preferences.peer_levels[k_peer] = 250;
  copy.preferences.screen_audio_level = 230;
  copy.preferences.pinned_items = {"fav"};
  return copy;
}

TEST(AccountPreferencesDownload, TheNewerStampWinsAndALocalWinIsStampedAboveBoth) {
  struct Case {
    const char* what;
    std::int64_t local_stamp;
    bool local_changed;
    std::int64_t server_stamp;
    bool server_taken;
    /// The local stamp afterwards (the server's when taken).
    std::int64_t stamp_after;
    bool writer_woken;
  };
  // A local win is stamped with the larger of the clock and L + 1: with L at now + 9 that is now +
  // 10. INT64_MAX has no successor, so it stays, yet the writer is still woken. The limit for
  // server stamps is 86'400'000 ms, one day: exactly that far ahead is kept, 1 ms more becomes
  // now.
  const Case cases[] = {
      {"S > L takes the server's copy", 4'000, false, 5'000, true, 5'000, true},
      {"S < L stamps the local copy at the clock", 5'000, false, 4'000, false, k_now_ms, true},
      {"S < L with L ahead of the clock goes one above L", k_now_ms + 9, false, 4'000, false, k_now_ms + 10, true},
      {"S = L, not 0, changes nothing", 5'000, true, 5'000, false, 5'000, false},
      {"both 0 and defaults change nothing", 0, false, 0, false, 0, false},
      {"both 0 and a changed local setting stamps it", 0, true, 0, false, k_now_ms, true},
      {"a server stamp over a day ahead is read as now", 4'000, false, k_now_ms + 86'400'001, true, k_now_ms, true},
      {"a server stamp of INT64_MAX is read as now", 4'000, false, k_max, true, k_now_ms, true},
      {"a server stamp a day ahead stays", 4'000, false, k_now_ms + 86'400'000, true, k_now_ms + 86'400'000, true},
      {"L = INT64_MAX stays the largest", k_max, false, 4'000, false, k_max, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preferences local;
    local.synced_updated_at_ms = c.local_stamp;
    // 80 is neither the default nor the server's capped 100, so the volume afterwards tells which
    // copy won.
    if (c.local_changed) local.notifications.volume = 80;
    local.audio_input_device = "Микрофон";
    Merge merge(local);
    merge.deliver(server_copy(c.server_stamp));

    const Preferences after = merge.stored();
    EXPECT_EQ(after.synced_updated_at_ms, c.stamp_after);
    EXPECT_EQ(merge.writer->has_changed(), c.writer_woken);
    EXPECT_EQ(after.audio_input_device, "Микрофон") << "local-only fields stay";
    if (c.server_taken) {
      EXPECT_EQ(after.notifications.volume, 100) << "the volume is capped at 100";
      EXPECT_EQ(after.peer_levels.at(k_peer), 200) << "a level is capped at 200";
      EXPECT_EQ(after.screen_audio_level, 200);
      // The remote stamp is the corrected one as well: an INT64_MAX from the server is stored as
      // now.
      EXPECT_EQ(after.remote_updated_at_ms, c.stamp_after);
      EXPECT_EQ(merge.client.read().call_surface_state->screen_volume, 200) << "the call's level follows";
      EXPECT_EQ(merge.client.read().pinned_items, std::vector<std::string>{"fav"});
    } else {
      EXPECT_EQ(after.notifications.volume, c.local_changed ? 80 : NotificationValues{}.volume);
      EXPECT_TRUE(after.peer_levels.empty());
      EXPECT_EQ(merge.client.read().call_surface_state->screen_volume, 100) << "nothing on screen changes";
    }
  }
}

TEST(AccountPreferencesDownload, AnswersOfAnotherAccountAFailureOrAnEndedSessionAreDropped) {
  Preferences local;
  local.synced_updated_at_ms = 4'000;
  Merge merge(local);
  // Each of these stamps is newer than the local 4'000, so only the account and the epoch can keep
  // the copy out.
  merge.deliver(server_copy(5'000), protocol::Uuid::parse("00000000-0000-4000-8000-000000000009").value());
  merge.deliver(server_copy(5'000), std::nullopt, /*epoch_shift=*/1);
  merge.deliver(std::unexpected(client_core::ClientError::status(503)));
  // Compares the whole struct, so a change to a single field or stamp would show.
  EXPECT_EQ(merge.stored(), local);
  EXPECT_FALSE(merge.writer->has_changed());
  EXPECT_FALSE(merge.client.read().online->status_message) << "a failed download says nothing";
  // The same copy twice: the second changes nothing.
  merge.deliver(server_copy(5'000));
  (void)merge.writer->get_and_mark_seen();
  // The first delivery left the local stamp at 5'000, so this one meets an equal stamp. The
  // receiver was marked seen in between; otherwise it would still report the first change.
  merge.deliver(server_copy(5'000));
  EXPECT_FALSE(merge.writer->has_changed());
}

}  // namespace veska::desktop::chat_preview::preferences_merge_test
