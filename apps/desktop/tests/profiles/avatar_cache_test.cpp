// Other accounts' pictures against the fake service: the cache's bound, the
// fetches it starts, the batch's throttle and the retries of a failing or
// absent service, and answers racing the session's end.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/busy_cores.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::avatar_cache_test {
namespace {

using namespace room_screen;
using namespace profiles;
using namespace std::chrono_literals;

/// A small grey picture the decoders know.
std::string small_picture() {
  // 8 × 8 pixels of four bytes make 256 bytes, all 150, so the alpha is 150 as well.
  const std::vector<std::uint8_t> bgra(std::size_t{8} * 8 * 4, 150);
  const auto bytes = imaging::encode_png(bgra, 8, 8).value();
  return std::string(bytes.begin(), bytes.end());
}

protocol::Uuid account(int n) { return protocol::Uuid::parse(testing::person_id(n)).value(); }
// 0 gives the nil id, which stands for "no picture"; other numbers are padded with zeros to the
// last group's twelve digits, so 10 becomes a0000000-0000-4000-8000-000000000010.
protocol::Uuid version(int n) {
  if (n == 0) return protocol::Uuid{};
  return protocol::Uuid::parse("a0000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                               std::to_string(n))
      .value();
}
std::string avatar_path(int n) { return "/api/v1/accounts/" + testing::person_id(n) + "/avatar"; }

/// A signed-in screen whose picture fetches are held until released.
struct PictureScreen : RoomScreen {
  // Signing in starts a batch of its own. Waiting for it to end before replacing the cache keeps
  // its answer out of the fresh one, and the reset also drops the throttle time it left, so a test
  // starts with no entries and no wait.
  PictureScreen() {
    sign_in();
    wait_view([](const ChatPreview& v) { return !v.profiles->avatars.batch_running; }, "the sign-in's batch");
    update([](ChatPreview& v, ViewContext&) { v.profiles->avatars = {}; });
  }
  [[nodiscard]] const AvatarImageCache& cache() const { return read().profiles->avatars; }
  // Acts as if the account had just been seen with this picture version; version 0 passes the nil
  // id, meaning that it has no picture.
  void report(int who, int which) {
    update([&](ChatPreview& v, ViewContext& cx) { load_missing_avatars(v, account(who), version(which), cx); });
  }
  // Hands the result straight to the step that applies a fetch, so a test picks the moment and the
  // order of answers while the service's route stays stalled. The result is moved out, which is
  // fine because the update runs once.
  void answer(int who, int which, std::expected<std::string, client_core::ClientError> result) {
    update([&](ChatPreview& v, ViewContext& cx) { apply_avatar_fetch(v, std::move(result), account(who), version(which), cx); });
  }
};

TEST(AvatarCache, FollowsVersionsWithinItsBounds) {
  PictureScreen screen;
  // Stalled routes keep a started fetch running until answer() ends it, so the counts below don't
  // depend on timing.
  for (int n = 1; n <= 10; ++n) screen.server->route("GET", avatar_path(n), {.stall = true});

  // The zero id touches nothing; version zero of an unknown account makes no entry.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    load_missing_avatars(v, protocol::Uuid{}, version(1), cx);
    load_missing_avatars(v, account(1), protocol::Uuid{}, cx);
  });
  EXPECT_TRUE(screen.cache().entries.empty());
  EXPECT_EQ(avatar_image(screen.read(), protocol::Uuid{}), nullptr);

  // The same version twice while it fetches: one fetch.
  screen.report(1, 1);
  screen.report(1, 1);
  screen.wait_view([&](const ChatPreview&) { return screen.server->hits("GET", avatar_path(1)) == 1; }, "the fetch");
  EXPECT_EQ(screen.cache().fetches_running(), 1U);

  // B while A fetches: A's answer is dropped and B fetches next.
  screen.report(1, 2);
  // A newer version doesn't interrupt the running fetch: fetching_version stays at 1 until that
  // fetch is answered.
  EXPECT_EQ(screen.cache().entries.at(account(1)).fetching_version, version(1));
  screen.answer(1, 1, small_picture());
  EXPECT_FALSE(screen.cache().entries.at(account(1)).loaded.has_value());
  // The same call that dropped the outdated picture started the fetch of version 2; no further
  // report was needed.
  EXPECT_EQ(screen.cache().entries.at(account(1)).fetching_version, version(2));
  screen.answer(1, 2, small_picture());
  EXPECT_EQ(screen.cache().entries.at(account(1)).loaded->first, version(2));
  EXPECT_NE(avatar_image(screen.read(), account(1)), nullptr);

  // A ninth account while eight fetch gets none until one has finished.
  for (int n = 2; n <= 10; ++n) screen.report(n, 1);
  EXPECT_EQ(screen.cache().fetches_running(), 8U);
  EXPECT_TRUE(screen.cache().entries.at(account(10)).fetching_version.is_nil());
  screen.answer(2, 1, small_picture());
  // The answer for account 2 freed a place, and reporting account 10 again claims it.
  screen.report(10, 1);
  EXPECT_EQ(screen.cache().entries.at(account(10)).fetching_version, version(1));

  // Version zero removes a shown picture.
  screen.report(1, 0);
  // The entry itself stays, since at() would throw without it; its picture is what goes.
  EXPECT_FALSE(screen.cache().entries.at(account(1)).loaded.has_value());
  EXPECT_EQ(avatar_image(screen.read(), account(1)), nullptr);
}

TEST(AvatarCache, TheAccountAfterTheLastPlaceEvictsTheLeastRecentlyShown) {
  PictureScreen screen;
  // The new account's fetch must stay open, so that no answer changes the cache while it is
  // compared.
  screen.server->route("GET", avatar_path(1), {.stall = true});
  screen.update([](ChatPreview& v, ViewContext&) {
    AvatarImageCache& cache = v.profiles->avatars;
    // Fills the cache to its bound without going through load_missing_avatars. The counter is
    // spread over the id's last two bytes, so 300 gives 0x01 and 0x2c, and the ids stay distinct
    // and in ascending order up to 65536 entries.
    for (std::uint64_t n = 0; n < AvatarImageCache::k_capacity; ++n) {
      protocol::Uuid::Bytes bytes{0xb0};
      bytes[14] = static_cast<std::uint8_t>(n >> 8);
      bytes[15] = static_cast<std::uint8_t>(n);
      const protocol::Uuid id(bytes);
      CachedAvatar& entry = cache.entries[id];
      // A higher last_use means shown more recently, so age follows the order of the ids: entry 0
      // has 100, entry 1 has 101.
      entry.last_use = 100 + n;
      entry.wanted_version = version(1);
      entry.loaded.emplace(version(1), account_picture(small_picture()).value());
    }
    // The oldest is fetching: it stays; the next oldest goes.
    cache.entries.begin()->second.last_use = 1;
    // Entry 0 is now the oldest by far with last_use 1, yet its running fetch must protect it. The
    // test counts on the entries being walked in id order, which makes entry 1 with last_use 101
    // the next candidate.
    cache.entries.begin()->second.fetching_version = version(1);
    cache.uses = 1000;
  });
  // Both ids are copied before the report, because the victim's entry is gone afterwards and an
  // iterator to it would dangle.
  const protocol::Uuid kept = screen.cache().entries.begin()->first;
  const protocol::Uuid victim = std::next(screen.cache().entries.begin())->first;
  screen.report(1, 1);
  // One entry left and one came in, so the size is still exactly the bound.
  EXPECT_EQ(screen.cache().entries.size(), AvatarImageCache::k_capacity);
  EXPECT_TRUE(screen.cache().entries.contains(kept));
  EXPECT_FALSE(screen.cache().entries.contains(victim));
  EXPECT_TRUE(screen.cache().entries.contains(account(1)));
}

TEST(AvatarCache, TheBatchIsThrottledAndAnImmediateRequestRunsItAgain) {
  PictureScreen screen;
  screen.server->route("POST", "/api/v1/accounts/avatars", {.stall = true});
  // Everything happens inside one update, so no answer from the service can slip in between two
  // steps. The stalled route keeps the first batch open, and the test applies its answer by hand
  // with the current session's epoch.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    refresh_missing_avatars(v, cx);
    ASSERT_TRUE(v.profiles->avatars.batch_running);
    const auto throttled_until = v.profiles->avatars.next_refresh;
    // A second call within the 30 s changes nothing.
    refresh_missing_avatars(v, cx);
    EXPECT_EQ(v.profiles->avatars.next_refresh, throttled_until);
    EXPECT_FALSE(v.profiles->avatars.refresh_again);
    // With a batch already running, an immediate request sends nothing yet and just leaves the
    // refresh_again mark.
    request_avatar_refresh(v, cx);
    EXPECT_TRUE(v.profiles->avatars.refresh_again);
    // The held batch answers: the asked refresh starts at once.
    apply_avatar_batch(v, std::vector<client_core::account::AccountAvatarVersion>{}, v.online->session_epoch, 0, cx);
    // batch_running is true again because applying the answer consumed the mark and started the
    // next batch, although the 30 s had not passed.
    EXPECT_TRUE(v.profiles->avatars.batch_running);
    EXPECT_FALSE(v.profiles->avatars.refresh_again);
  });
}

TEST(AvatarCacheRetries, AFailingOrAbsentServiceIsAskedRarelyOverTenMinutes) {
  struct Case {
    const char* name;
    int status;
    // The upper bound on requests during the whole run. The waits for 503 double from 30 to 60,
    // 120 and 240 s, which gives five requests; a further wait of 480 s would end at 930 s, after
    // the run. One more than five is tolerated.
    std::size_t most;
  };
  // 503: at 0, 30, 90, 210 and 450 s; 404: once for the list.
  for (const Case c : {Case{"failing", 503, 6}, Case{"absent", 404, 1}}) {
    SCOPED_TRACE(c.name);
    PictureScreen screen;
    screen.server->route("POST", "/api/v1/accounts/avatars", {.status = c.status, .chunks = {"{}"}});
    // The sign-in has already asked for the list, so the earlier hits are subtracted.
    const std::size_t before = screen.server->hits("POST", "/api/v1/accounts/avatars");
    // A stale round every 2 s asks for an immediate refresh.
    for (int round = 0; round < 300; ++round) {
      screen.update([](ChatPreview& v, ViewContext& cx) { request_avatar_refresh(v, cx); });
      // The answer is applied before the clock moves on, so a wait is measured from the moment of
      // the request and not from a later round.
      screen.wait_view([](const ChatPreview& v) { return !v.profiles->avatars.batch_running; }, "the batch's answer");
      screen.clock->advance(2s);
    }
    const std::size_t sent = screen.server->hits("POST", "/api/v1/accounts/avatars") - before;
    // Without a lower bound the test would also pass if the immediate request never sent anything.
    EXPECT_GE(sent, 1U);
    EXPECT_LE(sent, c.most);
    if (c.status == 404) {
      EXPECT_TRUE(screen.cache().absent_list.has_value());
      // The mark for a missing list belongs to the session: returning to the sign-in clears it, so
      // a server that has gained the route is asked again.
      screen.update([](ChatPreview& v, ViewContext& cx) { online::return_to_sign_in(v, cx, std::nullopt); });
      EXPECT_FALSE(screen.read().profiles->avatars.absent_list.has_value()) << "a new session asks again";
    }
  }
}

TEST(AvatarCacheRetries, APictureAbsentForItsVersionIsNotFetchedAgain) {
  PictureScreen screen;
  screen.server->route("GET", avatar_path(1), {.stall = true});
  screen.report(1, 1);
  // A 404 is remembered for version 1 itself, not for a time, so the clock plays no part until the
  // 500 below.
  screen.answer(1, 1, std::unexpected(client_core::ClientError::status(404)));
  screen.report(1, 1);
  EXPECT_TRUE(screen.cache().entries.at(account(1)).fetching_version.is_nil()) << "the same version";
  screen.report(1, 2);
  EXPECT_EQ(screen.cache().entries.at(account(1)).fetching_version, version(2)) << "a new version";
  // Another failure waits 30 s before the same version is fetched again.
  screen.answer(1, 2, std::unexpected(client_core::ClientError::status(500)));
  screen.report(1, 2);
  EXPECT_TRUE(screen.cache().entries.at(account(1)).fetching_version.is_nil());
  // The bound is inclusive: after exactly 30 s the next report already starts the fetch.
  screen.clock->advance(30s);
  screen.report(1, 2);
  EXPECT_EQ(screen.cache().entries.at(account(1)).fetching_version, version(2));
}

TEST(OwnAvatar, LoadsAtSessionStartAndDrawsTheOwnAccount) {
  RoomScreen screen;
  // The picture must be on the service before the sign-in, because the session's start is what
  // loads it.
  screen.service.set_profile({.username = "irina", .first_name = "", .last_name = "", .picture = small_picture()});
  screen.sign_in();
  screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && v.profiles->preview_profile->photo; },
                   "the own photo");
  EXPECT_GE(screen.read().profiles->own_avatar_request, 1U);
  const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
  const quirn::ImageSource* drawn = avatar_image(screen.read(), own);
  ASSERT_NE(drawn, nullptr);
  // Equal ids show that the own account is drawn from the loaded profile's photo and not from a
  // second copy.
  EXPECT_EQ(drawn->id(), screen.read().profiles->preview_profile->photo->id());
}

TEST(AvatarCacheStress, AnswersRacingTheSessionsEndAreNeverApplied) {
  PictureScreen screen;
  // These routes answer at once, so real fetches finish on their own while the rounds go on.
  for (int n = 1; n <= 200; ++n) {
    screen.server->route("GET", avatar_path(n), {.chunks = {small_picture()}});
  }
  veska::testing::BusyCores busy;
  // The fixed seed repeats the same choice of accounts in every run; the timing of the answers
  // still varies.
  std::mt19937 random(11);
  std::size_t most = 0;
  bool ended = false;
  for (int round = 0; round < 400 && !ended; ++round) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // Picks among accounts 1 to 200, repeats included, so known pictures and new fetches are
      // mixed in one round.
      for (int k = 0; k < 8; ++k) load_missing_avatars(v, account(1 + static_cast<int>(random() % 200)), version(1), cx);
      // Counted right after the reports, before the update ends and answers can lower the number.
      most = std::max(most, v.profiles->avatars.fetches_running());
      // The session ends while answers are on their way.
      if (round == 40) {
        // Ending in the same update that has just asked for eight pictures makes it likely that
        // fetches are still open. Round 40 follows forty ordinary ones, and the ended flag then
        // stops the loop.
        online::return_to_sign_in(v, cx, std::nullopt);
        ended = true;
      }
    });
    screen.platform->run_until_idle();
  }
  ASSERT_TRUE(ended);
  EXPECT_LE(most, AvatarImageCache::k_fetch_limit);
  // What still arrives for the ended session changes nothing.
  for (int n = 0; n < 50; ++n) {
    screen.platform->run_until_idle();
    std::this_thread::yield();
  }
  // An answer applied too late would have left an entry in the cache that the session's end
  // emptied.
  EXPECT_TRUE(screen.read().profiles->avatars.entries.empty());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::avatar_cache_test
