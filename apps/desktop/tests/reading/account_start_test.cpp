// The account files at session start: which saved drafts come back and
// which view drafts stay, the capped voice rate, and the whole application
// against the account folder on the loopback service: pins, drafts, devices
// and outbox back after a restart; an unreadable file reported and left as
// it is; stale, failed and abnormal results.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "direct_client_support.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/reading/account_start.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"

namespace veska::desktop::chat_preview::account_start_test {  // Named: unity batches.

using namespace std::chrono_literals;
using reading::AccountFilesResult;
using testing::DirectClient;
using testing::DirectService;

// The times in these tests are small numbers because just their order counts. `pending_clear`
// marks a draft whose clearing is still to be passed on, which is why its text may be blank.
SavedDraft draft(std::string text, std::int64_t at, bool pending_clear = false) {
  return SavedDraft{.text = std::move(text), .updated_at_ms = at, .pending_clear = pending_clear};
}

TEST(AccountStart, SavedDraftsMergeByKeyKindTextAndTime) {
  // `in_view` is the draft the view already holds and `edited_ago` how long before the merge it
  // was typed. `restored` means that the map holds exactly the saved draft afterwards.
  struct Case {
    const char* name;
    std::string key;
    SavedDraft saved;
    std::optional<SavedDraft> in_view;
    std::optional<quirn::Duration> edited_ago;
    bool restored;
  };
  // A saved draft needs a "room:" or "dm:" key and a text that is not blank, or else a pending
  // clear with a time other than 0. Against a view draft it wins just with a later stamp: 9 beats
  // 1, but 7 against 7 keeps the view's. A fresh edit overrides the stamps: typed 2 s ago, the
  // draft stays even at 9 against 1, while after 10 s it is replaced.
  const Case cases[] = {
      {"a room draft", "room:r", draft("привет", 5), std::nullopt, std::nullopt, true},
      {"a direct draft", "dm:p", draft("x", 5), std::nullopt, std::nullopt, true},
      {"the favourites key", "fav", draft("x", 5), std::nullopt, std::nullopt, false},
      {"another key", "local-chat:a", draft("x", 5), std::nullopt, std::nullopt, false},
      {"blank text", "dm:p", draft(" \n\t ", 5), std::nullopt, std::nullopt, false},
      {"a blank pending clear with a time", "dm:p", draft(" ", 5, true), std::nullopt, std::nullopt, true},
      {"a pending clear at time 0", "dm:p", draft("", 0, true), std::nullopt, std::nullopt, false},
      {"typed 2 s before", "dm:p", draft("saved", 9), draft("typed", 1), 2s, false},
      {"typed 10 s before, saved newer", "dm:p", draft("saved", 9), draft("typed", 1), 10s, true},
      {"equal stamps keep the view's", "dm:p", draft("saved", 7), draft("typed", 7), std::nullopt, false},
      {"a newer view copy stays", "dm:p", draft("saved", 6), draft("typed", 7), std::nullopt, false},
  };
  // One hour past zero, so subtracting the edit's age does not go below the clock's start.
  const quirn::Instant now = quirn::Instant{} + 1h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, SavedDraft> drafts;
    if (c.in_view) drafts[c.key] = *c.in_view;
    std::map<std::string, quirn::Instant> edits;
    if (c.edited_ago) edits[c.key] = now - *c.edited_ago;
    reading::merge_saved_drafts(drafts, {{c.key, c.saved}}, edits, now);
    const auto found = drafts.find(c.key);
    EXPECT_EQ(found != drafts.end() && found->second == c.saved, c.restored);
    // Not restored has to mean untouched: the view's draft may not be dropped or altered either.
    if (c.in_view && !c.restored) {
      EXPECT_EQ(drafts.at(c.key), *c.in_view);
    }
  }
}

TEST(AccountStart, SavedDraftsMergeIntoInterleavedViewKeysInOneWalk) {
  // View keys before, between, equal to and after the saved ones; each
  // saved key lands at its place whatever the view holds around it.
  std::map<std::string, SavedDraft> drafts = {{"dm:b", draft("вид b", 5)},
                                              {"dm:d", draft("вид d", 5)},
                                              {"room:a", draft("вид room a", 5)},
                                              {"room:z", draft("вид room z", 5)}};
  // "dm:b" is newer than the view's (9 against 5) and replaces it, "dm:d" is older (1 against 5)
  // and does not. "fav" is refused for its key, however late its stamp. The others are new to the
  // view, the last one sorting after all its keys.
  const std::map<std::string, SavedDraft> saved = {
      {"dm:a", draft("a", 1)},        {"dm:b", draft("b новее", 9)}, {"dm:c", draft("c", 1)},
      {"dm:d", draft("d старше", 1)}, {"fav", draft("нет", 9)},      {"room:m", draft("m", 1)},
      {"room:zz", draft("zz", 1)}};
  // No recent edits are passed, so the stamps alone decide where both sides hold a key.
  reading::merge_saved_drafts(drafts, saved, {}, quirn::Instant{} + 1h);
  const std::map<std::string, SavedDraft> expected = {
      {"dm:a", draft("a", 1)},        {"dm:b", draft("b новее", 9)},      {"dm:c", draft("c", 1)},
      {"dm:d", draft("вид d", 5)},    {"room:a", draft("вид room a", 5)}, {"room:m", draft("m", 1)},
      {"room:z", draft("вид room z", 5)}, {"room:zz", draft("zz", 1)}};
  // Comparing whole maps also catches a key that should not be there, such as "fav".
  EXPECT_EQ(drafts, expected);
}

TEST(AccountStart, TheStoredVoiceRateIsCappedAt300) {
  EXPECT_EQ(reading::capped_voice_rate(250), 250);
  EXPECT_EQ(reading::capped_voice_rate(300), 300);
  EXPECT_EQ(reading::capped_voice_rate(301), 300);
}

// A service and a signed-in client with one peer. The client is built from the service and
// therefore declared after it. A test puts the account file in place first and then calls `start`,
// which loads it.
struct Session {
  DirectService service;
  DirectClient client{service, {{.peer = 1}}};

  void write_preferences(const Preferences& preferences) {
    // The account folder may not exist yet, and the file cannot be written without it.
    std::filesystem::create_directories(service.scope().folder);
    ASSERT_TRUE(AccountFiles::write_protected(AccountFiles::preferences_path(service.scope()), preferences.serialize())
                    .has_value());
  }
  void start() {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // Cleared so that the wait below sees the result of this load; a value left from before
      // would end the wait at once.
      view.online->account_files.reset();
      start_session_files_load(view, cx, SessionFilesLocation{.account_folder = service.scope().folder, .session_name = ""});
    });
    client.wait_for([](const ChatPreview& v) { return v.online->account_files.has_value(); }, "the account files");
  }
};

TEST(AccountStart, PinsDraftsDevicesAndRateComeBackAtTheStart) {
  Session s;
  Preferences saved;
  saved.pinned_items = {"fav", "dm:" + testing::peer_id(1)};
  saved.rail_items = {"guild:1"};
  saved.drafts["dm:" + testing::peer_id(1)] = draft("черновик", 1000);
  // Present in the file but not to be restored, as the favourites key takes no draft; this is why
  // one draft is expected below.
  saved.drafts["fav"] = draft("не вернётся", 1000);
  // One over the cap, so the view has to show 300.
  saved.voice_playback_rate_percent = 301;
  saved.audio_input_device = "Микрофон";
  saved.share_options.hardware_acceleration = false;
  saved.share_options.fps = 60;
  saved.performance.toggles[2] = false;
  saved.recent_emoji = {"👋🏽", "🔥"};
  saved.emoji_tones.custom["👋"] = "👋🏽";
  saved.emoji_panel_docked = true;
  s.write_preferences(saved);
  // This flag belongs to the whole process. It is set to true first, so that false afterwards can
  // come just from the loaded share options.
  platform::hardware_video_enabled = true;
  s.start();
  const ChatPreview& view = s.client.read();
  EXPECT_EQ(view.pinned_items, saved.pinned_items);
  // The emoji picker shows the account's recent emoji, tones and docking.
  ASSERT_TRUE(view.message_tools.has_value());
  EXPECT_EQ(view.message_tools->recent_emoji, saved.recent_emoji);
  EXPECT_EQ(view.message_tools->emoji_picker->tones.custom, saved.emoji_tones.custom);
  EXPECT_TRUE(view.message_tools->side_panel);
  EXPECT_EQ(view.rail_items, saved.rail_items);
  EXPECT_EQ(view.drafts.size(), 1U);
  EXPECT_EQ(view.drafts.at("dm:" + testing::peer_id(1)).text, "черновик");
  EXPECT_EQ(view.voice_playback_rate_percent, 300);
  EXPECT_EQ(view.selected_input_device, std::optional<std::string>("Микрофон"));
  // The file names no output device, so none is selected.
  EXPECT_EQ(view.selected_output_device, std::nullopt);
  EXPECT_EQ(view.share_settings, std::optional<ShareOptions>(saved.share_options)) << "the audio page's switch edits them";
  EXPECT_FALSE(platform::hardware_video_enabled.load());
  // Put back for the tests that run later in the same process.
  platform::hardware_video_enabled = true;
  ASSERT_TRUE(view.shared_preferences.has_value());
  EXPECT_EQ(view.shared_preferences->get().pinned_items, saved.pinned_items);
  EXPECT_TRUE(view.toast_sender.has_value());
  EXPECT_EQ(view.online->status_message, std::nullopt);
}

TEST(AccountStart, TheSharedBlockHoldsTheViewsDraftsUntilTheViewChangesAndPublishesThem) {
  Session s;
  Preferences saved;
  const std::string key = "dm:" + testing::peer_id(1);
  saved.drafts[key] = draft("черновик", 1000);
  s.write_preferences(saved);
  s.start();
  // Returns the drafts by value. The sharing checks still hold, because a copy of this type refers
  // to the same map until one side changes it.
  const auto block_drafts = [&] { return s.client.read().shared_preferences->get().drafts; };
  // Handed over without a copy.
  EXPECT_TRUE(s.client.read().drafts.map_shared_with(block_drafts()));
  // Writing to the view's drafts splits them from the block's, which therefore still has one entry
  // in the check below.
  s.client.update([](ChatPreview& view, ViewContext&) { view.drafts["room:r"] = draft("новый", 2000); });
  EXPECT_EQ(block_drafts(), (std::map<std::string, SavedDraft>{{key, draft("черновик", 1000)}}))
      << "a change of the view's drafts leaves the block's alone";
  s.client.update([](ChatPreview& view, ViewContext&) { message_tools::delivery_modes::publish_drafts(view); });
  // Publishing hands the view's drafts to the block again: both entries are there, and the two
  // sides share one map once more.
  EXPECT_EQ(block_drafts().size(), 2U);
  EXPECT_TRUE(s.client.read().drafts.map_shared_with(block_drafts()));
}

TEST(AccountStart, AnUnreadableFileIsReportedAndNeverRewritten) {
  Session s;
  const auto path = AccountFiles::preferences_path(s.service.scope());
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << "not protected"; }
  s.start();
  EXPECT_EQ(s.client.read().online->status_message,
            std::optional<std::string>("Не удалось прочитать настройки этого аккаунта."));
  // A change of the shared block reaches no writer: the file stays.
  s.client.update([](ChatPreview& view, ViewContext&) {
    view.shared_preferences->modify([](Preferences& p) { p.pinned_items = {"fav"}; });
  });
  // There is no event to wait for when nothing should happen, so fifty rounds give a wrongly
  // started write the time to show itself.
  for (int i = 0; i < 50; ++i) s.client.fx.platform->run_until_idle();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not protected");
  EXPECT_EQ(s.service.requests("PUT", "/api/v1/account/preferences"), 0U);
}

TEST(AccountStart, AHostileFileFailsToReadStaysAsItIsAndNothingReachesTheService) {
  // A well-formed settings text, cut in half for the truncated case.
  const std::string valid = [] {
    Preferences p;
    p.pinned_items = {"fav"};
    return p.serialize();
  }();
  struct Case {
    const char* name;
    std::string text;
    /// Written as it is, not protected: too long to protect.
    bool raw;
  };
  // The cases fail at different points: the first is not a protected file at all, while the other
  // two are properly protected and fail on the text inside, by its depth or its missing end.
  const Case cases[] = {
      {"10 MiB", std::string(10 * 1024 * 1024, '['), true},
      {"nested 10,000 deep", R"({"pinned_items":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}", false},
      {"truncated", valid.substr(0, valid.size() / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kit counts a PUT whether or not it holds a record; without one its
    // GET answers 404, so no server copy is taken over at the start.
    Session s;
    const auto path = AccountFiles::preferences_path(s.service.scope());
    std::filesystem::create_directories(path.parent_path());
    if (c.raw) {
      std::ofstream(path, std::ios::binary) << c.text;
    } else {
      ASSERT_TRUE(AccountFiles::write_protected(path, c.text).has_value());
    }
    const auto file_bytes = [&] {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Kept as read from the disk, because a protected file's bytes are not those of `c.text`.
    const std::string before = file_bytes();
    s.start();
    EXPECT_EQ(s.client.read().online->status_message,
              std::optional<std::string>("Не удалось прочитать настройки этого аккаунта."));
    ASSERT_TRUE(s.client.read().shared_preferences.has_value());
    // The session still gets a shared block to work with, filled with defaults instead of the
    // file's values.
    EXPECT_EQ(s.client.read().shared_preferences->get(), Preferences{}) << "the defaults";
    EXPECT_TRUE(s.client.read().pinned_items.empty());
    // A change of the settings block is what would normally cause a save, so it puts the rule to
    // the test.
    s.client.update([](ChatPreview& view, ViewContext&) {
      view.shared_preferences->modify([](Preferences& p) { p.notifications.volume = 80; });
    });
    for (int i = 0; i < 50; ++i) s.client.fx.platform->run_until_idle();
    // EXPECT_TRUE on the comparison, so that a failure does not print both contents, which are 10
    // MiB each in the first case.
    EXPECT_TRUE(file_bytes() == before) << "the file's bytes stay";
    EXPECT_EQ(s.service.chats.account_preference_requests("PUT"), 0U);
  }
}

TEST(AccountStart, StaleFailedAndAbnormalResults) {
  DirectService service;
  DirectClient client(service, {{.peer = 1}});
  // The results below are applied by hand with this number or another one; the view accepts those
  // that carry its own.
  const std::uint64_t epoch = client.read().online->session_epoch;
  // An older session's result changes nothing.
  client.update([&](ChatPreview& view, ViewContext& cx) {
    AccountFilesResult old;
    old.preferences = Preferences{};
    old.preferences->pinned_items = {"fav"};
    reading::apply_account_files(view, epoch + 1, std::move(old), cx);
  });
  // The result did hold a pin, so an empty list shows that it was dropped as a whole, before any
  // part was applied.
  EXPECT_TRUE(client.read().pinned_items.empty());
  EXPECT_FALSE(client.read().toast_sender.has_value());
  // An abnormal end: defaults, and the outbox's text is the one left.
  client.update(
      [&](ChatPreview& view, ViewContext& cx) { reading::apply_account_files(view, epoch, AccountFilesResult{}, cx); });
  EXPECT_EQ(client.read().online->status_message,
            std::optional<std::string>("Не удалось открыть локальную очередь сообщений."));
  // Even with no preferences in the result, the session ends up with a block, so later code has
  // one to read.
  EXPECT_TRUE(client.read().shared_preferences.has_value());
  // A failed job ends the session.
  client.update([&](ChatPreview& view, ViewContext& cx) {
    AccountFilesResult failed;
    // Comes last, because this outcome ends the session that the earlier steps need.
    failed.outcome = AccountFilesResult::Outcome::Failed;
    reading::apply_account_files(view, epoch, std::move(failed), cx);
  });
  // Ending the session also takes away the toast sender, and the reason goes to the sign-in
  // message, not to the status line used above.
  EXPECT_EQ(client.read().online->session, nullptr);
  EXPECT_EQ(client.read().online->sign_in_message, std::optional<std::string>("Соединение прервалось. Войдите снова."));
  EXPECT_FALSE(client.read().toast_sender.has_value());
}

}  // namespace veska::desktop::chat_preview::account_start_test
