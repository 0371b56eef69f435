/*
 * Tests how a changed preferences record reaches the stored file without undoing what another
 * writer put there. The merge comes first: an edit is compared with the base it started from, and
 * only the differences go into the stored copy. The next tests write real files in temporary
 * folders through a test protection that counts its calls and can be told to fail, which shows
 * when a writer reuses the bytes and text of its last write. The last group runs the writer as a
 * task: versions go in through one watch channel, stamped synced state comes out through another,
 * and closing the first ends the task. The protection is shared by all tests, so its faults are
 * reset and its counters compared with an earlier reading.
 */
#include "veska/desktop/account_files/preferences_sync.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "records_support.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::desktop {
namespace {

using namespace testing;
using Edit = std::function<void(Preferences&)>;

// Reads in binary mode, so the bytes compare exactly with what was written. A file that is missing
// gives an empty string.
std::string read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives a distinct account id for each n from 0 up. The number is padded with zeros, so ids sort
// in the order of n, which the 512-peer check relies on. The buffer holds the 36 characters of an
// id and the closing zero.
Uuid peer(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n + 1);
  return uuid(text);
}

TEST(PreferencesMerge, OnlyWhatTheEditChangedReachesTheStoredCopy) {
  struct Case {
    const char* name;
    Edit base;    // applied to base, edit and stored copy alike
    Edit edit;    // applied to the edit only
    Edit stored;  // applied to the stored copy only (another writer)
    Edit expect;  // applied to the stored copy to give the expected result
  };
  auto nothing = [](Preferences&) {};
  // The expected result is stated as a change to the stored copy, so a case with nothing there
  // says the merge must leave that copy alone. This is how the stamp case reads: base 10, edit 20
  // and stored 30 must stay at 30.
  const Case cases[] = {
      {"one flag each: both kept", nothing, [](Preferences& p) { p.notifications.enabled[0] = false; },
       [](Preferences& p) { p.notifications.enabled[1] = false; },
       [](Preferences& p) { p.notifications.enabled[0] = false; }},
      {"selections and toggles one by one", nothing,
       [](Preferences& p) {
         p.general.selected[2] = 7;
         p.performance.toggles[1] = true;
         p.backgrounds[1] = 3;
       },
       [](Preferences& p) {
         p.general.selected[0] = 1;
         p.backgrounds[0] = 2;
       },
       [](Preferences& p) {
         p.general.selected[2] = 7;
         p.performance.toggles[1] = true;
         p.backgrounds[1] = 3;
       }},
      {"an unchanged value keeps the stored one", nothing, nothing,
       [](Preferences& p) {
         // The edit equals the base here, so these stored values are kept even though the edit
         // holds different ones.
         p.performance.font_size = 20;
         p.favorite_reaction = "👍";
       },
       nothing},
      {"screen audio above 200 is stored as 200", nothing, [](Preferences& p) { p.screen_audio_level = 250; },
       nothing, [](Preferences& p) { p.screen_audio_level = 200; }},
      {"absence counts as a value",
       [](Preferences& p) {
         p.desktop_activity_enabled = true;
         p.audio_output_device = "Наушники";
       },
       [](Preferences& p) {
         // Clearing a value is a change like any other: the base had a device and the edit has
         // none, so the device the other writer chose meanwhile is cleared too.
         p.desktop_activity_enabled.reset();
         p.audio_output_device.reset();
       },
       [](Preferences& p) { p.audio_output_device = "Динамики"; },
       [](Preferences& p) {
         p.desktop_activity_enabled.reset();
         p.audio_output_device.reset();
       }},
      {"lists, tones and share options are taken whole", [](Preferences& p) { p.pinned_items = {"a", "b"}; },
       [](Preferences& p) {
         p.pinned_items = {"b"};
         p.emoji_tones.custom["👋"] = "👋🏽";
         p.share_options.fps = 60;
       },
       [](Preferences& p) {
         // The other writer's additions are lost on purpose of the rule: the edit's list lacks
         // "c", and its tones and share options replace the stored ones along with fields the edit
         // never touched. The tone 3 goes back to 0 and the sound option to its default.
         p.pinned_items = {"a", "b", "c"};
         p.emoji_tones.default_tone = 3;
         p.share_options.sound = false;
       },
       [](Preferences& p) {
         p.pinned_items = {"b"};
         p.emoji_tones = {0, {{"👋", "👋🏽"}}};
         p.share_options = ShareOptions{};
         p.share_options.fps = 60;
       }},
      {"the synced stamp never goes down", [](Preferences& p) { p.synced_updated_at_ms = 10; },
       [](Preferences& p) { p.synced_updated_at_ms = 20; }, [](Preferences& p) { p.synced_updated_at_ms = 30; },
       nothing},
      {"a removed peer goes even when the stored value differs",
       [](Preferences& p) {
         p.peer_levels[peer(1)] = 50;
         p.muted_peers[peer(1)] = PeerMute::indefinite();
       },
       [](Preferences& p) {
         p.peer_levels.erase(peer(1));
         p.muted_peers.erase(peer(1));
         p.peer_levels[peer(2)] = 70;
       },
       [](Preferences& p) {
         // The other writer moved peer 1 from 50 to 90, yet the removal still wins. Peer 3 is
         // unknown to both base and edit, so it stays.
         p.peer_levels[peer(1)] = 90;
         p.muted_peers[peer(1)] = PeerMute::until(5);
         p.peer_levels[peer(3)] = 10;
       },
       [](Preferences& p) {
         p.peer_levels.erase(peer(1));
         p.muted_peers.erase(peer(1));
         p.peer_levels[peer(2)] = 70;
       }},
      {"the newer draft wins; a deleted draft goes only when the stored one is not newer",
       [](Preferences& p) {
         p.drafts["a"] = {"base", 10};
         p.drafts["b"] = {"base", 10};
         p.drafts["c"] = {"base", 10};
       },
       [](Preferences& p) {
         p.drafts["a"] = {"edit", 15};
         p.drafts.erase("b");
         p.drafts.erase("c");
         p.drafts["d"] = {"new", 1};
       },
       [](Preferences& p) {
         // For "a" the stored stamp 20 beats the edit's 15. The deletion of "b" is dropped because
         // the stored 20 is newer than the base's 10, while "c" is still at 10 and goes.
         p.drafts["a"] = {"other", 20};
         p.drafts["b"] = {"other", 20};
       },
       [](Preferences& p) {
         p.drafts.erase("c");
         p.drafts["d"] = {"new", 1};
       }},
      {"the remote stamp is never merged", nothing, [](Preferences& p) { p.remote_updated_at_ms = 99; }, nothing,
       nothing},
  };
  for (const auto& c : cases) {
    Preferences base;
    c.base(base);
    Preferences edited = base;
    c.edit(edited);
    Preferences stored = base;
    c.stored(stored);
    // Copied before the merge, which changes the stored copy in place.
    Preferences expected = stored;
    c.expect(expected);
    merge_preference_changes(edited, base, stored);
    EXPECT_EQ(stored, expected) << c.name;
  }
}

// Programs merge key by key, and entries as one list. Unlike a peer level, a program removed by
// the edit survives when the target's choice for it no longer equals the base's.
TEST(PreferencesMerge, ExclusionChanges) {
  auto program = [](const char* path, bool share) {
    return ProgramChoice{Exclusion{path, path, std::nullopt, std::nullopt}, share, false};
  };
  Exclusions base;
  base.entries = {Exclusion{"a", "/a", std::nullopt, std::nullopt}, Exclusion{"b", "/b", "b", 7}};
  base.programs = {{"/kept", program("/kept", true)},
                   {"/gone", program("/gone", true)},
                   {"/changed", program("/changed", true)}};
  Exclusions edited = base;
  // Only the order differs from the base, and that already counts as a change of the list.
  std::swap(edited.entries[0], edited.entries[1]);
  edited.enabled = true;
  edited.programs.erase("/gone");
  edited.programs.erase("/changed");
  edited.programs["/added"] = program("/added", false);
  Exclusions target = base;
  // From here on the target plays the other writer: it changes a program the edit removes, adds
  // one under the same key as the edit with the opposite share flag, and drops an entry.
  target.programs["/changed"] = program("/changed", false);
  target.programs["/added"] = program("/added", true);
  target.entries.pop_back();
  Exclusions::merge_changes(edited, base, target);
  EXPECT_TRUE(target.enabled);
  // The entry the target had dropped comes back with the edit's list.
  EXPECT_EQ(target.entries, edited.entries);  // reordered: replaced as a whole
  EXPECT_FALSE(target.programs.contains("/gone"));
  EXPECT_EQ(target.programs.at("/changed"), program("/changed", false));  // changed meanwhile: survives
  // Both sides added this key, and the edit's value wins.
  EXPECT_EQ(target.programs.at("/added"), program("/added", false));
  EXPECT_EQ(target.programs.at("/kept"), program("/kept", true));
}

// The record made for the server must fit its limits: lists are cut, entries that do not fit are
// left out and levels are capped, while the local record keeps everything.
TEST(PeerLevelList, KeepsTheServersLimits) {
  Preferences local;
  for (int i = 0; i < 600; ++i) local.peer_levels[peer(i)] = i == 0 ? 250 : 10;
  // The lengths 128 and 129 stand on either side of the limit. The text with a zero byte needs its
  // length given, as the literal alone would end at the zero.
  local.pinned_items = {"ok", std::string(129, 'x'), std::string("a\0b", 3), "", std::string(128, 'y')};
  for (int i = 0; i < 250; ++i) local.rail_items.push_back("r" + std::to_string(i));
  // Leaving out the 65-byte entry still leaves 39, so the limit of 32 has to cut the list as well.
  for (int i = 0; i < 40; ++i) local.recent_emoji.push_back(i == 0 ? std::string(65, 'e') : "🙂");
  local.notifications.volume = 150;
  local.screen_audio_level = 255;
  local.performance.toggles = {false, true, true, true, false, false};
  const auto synced = peer_level_list(local);
  ASSERT_EQ(synced.peer_levels.size(), 512U);
  // The peers kept are the first 512 in id order, 0 to 511.
  EXPECT_EQ(synced.peer_levels.rbegin()->first, peer(511));
  EXPECT_EQ(synced.peer_levels.at(peer(0)), 200);
  EXPECT_EQ(synced.pinned_items, (std::vector<std::string>{"ok", std::string(128, 'y')}));
  EXPECT_EQ(synced.rail_items.size(), 200U);
  EXPECT_EQ(synced.recent_emoji.size(), 32U);
  EXPECT_EQ(synced.notifications_volume, 100);
  EXPECT_EQ(synced.screen_audio_level, 200);
  EXPECT_FALSE(synced.ui_animations);
  EXPECT_TRUE(synced.ui_high_contrast);
  EXPECT_FALSE(synced.ui_focus_indicators);
  EXPECT_FALSE(synced.ui_keyboard_navigation);
  EXPECT_FALSE(synced.named.has_value());
  EXPECT_TRUE(synced.is_valid());
  // All five pins, the unfit ones among them, are still in the local record.
  EXPECT_EQ(local.pinned_items.size(), 5U);
}

// A writer that keeps its last write reads the file's text from it only
// while the file holds exactly the bytes it wrote: whatever happened to the
// file in between is read as any write reads it.
TEST(PreferencesWriterKeepsItsLastWrite, OnlyWhileTheFileHoldsItsBytes) {
  // The faults are set back because the protection object outlives a test, and an earlier one may
  // have left it failing.
  auto& protection = scramble_protection();
  protection.protect_fault = 0;
  protection.unprotect_fault = 0;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const AccountFilesScope&)> between;
    // A call is one protect or one unprotect. A write from the kept text needs only the protect; a
    // write that must read the file first needs both, so 2.
    int worker_calls;   // of the second write
    std::string error;  // of the second write; empty: it writes
    std::uint8_t volume;  // stored after the second write
    bool spelling;
  };
  const Case cases[] = {
      {"nothing in between", [](const auto&, const auto&) {}, 1, "", 50, false},
      // Same length as the kept bytes: only their content tells them apart.
      {"another writer's change of the same size",
       [](const auto&, const AccountFilesScope& scope) {
         // Starts from the defaults and changes only the volume, so the first write's spelling
         // choice stays in the file. The volume goes from 50 to 60, two digits each, which keeps
         // the size equal.
         Preferences base;
         Preferences edited = base;
         edited.notifications.volume = 60;
         ASSERT_TRUE(AccountFiles::write_preferences(scope, edited, base).has_value());
       },
       2, "", 60, false},
      {"bytes damaged in place",
       [](const std::filesystem::path& path, const auto&) {
         // Opened for update, the file is not cut: one byte is replaced and the length stays. The
         // second write then makes a single call, the unprotect that fails.
         std::FILE* file = std::fopen(path.c_str(), "r+b");
         ASSERT_NE(file, nullptr);
         std::fputc('X', file);
         std::fclose(file);
       },
       1, unprotect_error_text(static_cast<std::int32_t>(0x80090005U)), 0, false},
      {"file removed", [](const std::filesystem::path& path, const auto&) { std::filesystem::remove(path); }, 1, "",
       50, true},
  };
  // With the file removed there is nothing to unprotect and the merge starts from the defaults.
  // The second edit differs from the first only in font size, so the spelling turned off by the
  // first write is back on.
  for (const auto& c : cases) {
    TemporaryFolder temp;
    const AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_b)};
    const auto path = AccountFiles::preferences_path(scope);
    WrittenPreferences written;
    Preferences base;
    Preferences first = base;
    first.general.spelling = false;
    ASSERT_TRUE(AccountFiles::write_preferences(scope, first, base, written).has_value()) << c.name;
    // The kept text is the plain record, while the kept bytes are those of the protected file.
    EXPECT_EQ(written.text, first.serialize()) << c.name;
    c.between(path, scope);
    const std::string before = read_raw(path);
    Preferences second = first;
    second.performance.font_size = 18;
    // Read after the step in between, whose own write also makes calls.
    const int calls = protection.calls;
    auto outcome = AccountFiles::write_preferences(scope, second, first, written);
    EXPECT_EQ(protection.calls - calls, c.worker_calls) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error().message, c.error) << c.name;
      // A failed write leaves the damaged file as it was and forgets what was kept.
      EXPECT_EQ(read_raw(path), before) << c.name;
      EXPECT_TRUE(written.bytes.empty() && written.text.empty()) << c.name;
      // The damaged file cannot be read back, so the checks on stored values do not apply.
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << c.name;
    const Preferences stored = AccountFiles::read_preferences(path).value();
    EXPECT_EQ(stored.performance.font_size, 18) << c.name;
    EXPECT_EQ(stored.notifications.volume, c.volume) << c.name;
    EXPECT_EQ(stored.general.spelling, c.spelling) << c.name;
    const std::string after = read_raw(path);
    // The kept state must follow each successful write, or the next comparison with the file would
    // be against old bytes.
    EXPECT_EQ(written.bytes, std::vector<std::uint8_t>(after.begin(), after.end())) << c.name;
  }
}

// A write that fails keeps nothing: the next one unprotects the file again.
TEST(PreferencesWriterKeepsItsLastWrite, NothingAfterAFailedWrite) {
  auto& protection = scramble_protection();
  protection.unprotect_fault = 0;
  TemporaryFolder temp;
  const AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_b)};
  WrittenPreferences written;
  Preferences base;
  Preferences edited = base;
  edited.general.spelling = false;
  protection.protect_fault = 0;
  ASSERT_TRUE(AccountFiles::write_preferences(scope, edited, base, written).has_value());
  protection.protect_fault = static_cast<std::int32_t>(0x80090016U);
  // Edit and base are the same here, yet the write is still carried out and so meets the fault.
  EXPECT_FALSE(AccountFiles::write_preferences(scope, edited, edited, written).has_value());
  EXPECT_TRUE(written.bytes.empty() && written.text.empty());
  protection.protect_fault = 0;
  const int calls = protection.calls;
  ASSERT_TRUE(AccountFiles::write_preferences(scope, edited, edited, written).has_value());
  // One unprotect and one protect. A kept text would have made it 1.
  EXPECT_EQ(protection.calls - calls, 2);
}

// A writer that merges into the record it kept writes byte for byte what a
// writer that unprotects and parses the file writes, and fails where it fails.
TEST(PreferencesWriterKeepsItsLastWrite, WritesWhatParsingTheFileWrites) {
  // Each case runs twice with the same account ids: once with the kept write cleared, so the file
  // is unprotected and parsed, and once with it in use. The resulting files and errors must be
  // equal.
  auto& protection = scramble_protection();
  protection.protect_fault = 0;
  protection.unprotect_fault = 0;
  const auto draft = [](std::string text, std::int64_t at, bool pending = false) {
    return SavedDraft{.text = std::move(text), .updated_at_ms = at, .pending_clear = pending};
  };
  struct Case {
    const char* name;
    Edit first;  // the record the file holds before the second write
    bool refused = false;
  };
  const Case cases[] = {
      {"defaults", [](Preferences&) {}},
      {"escapes",
       [&](Preferences& p) {
         // Quotes, backslashes and control characters must be escaped the same way on both paths.
         // The length 10 covers the zero byte in the middle of the text.
         p.pinned_items = {"a\"b\\c/", "line\nbreak\ttab\r", std::string("nul\0inside", 10), "\x01\x1f\x7f"};
         p.favorite_reaction = "\"";
         p.drafts.edit()["dm:\"quoted\\key\""] = draft("\b\f", 5);
       }},
      {"unicode",
       [&](Preferences& p) {
         p.recent_emoji = {"👋🏽", "привет", "\u2028\u2029"};
         p.audio_input_device = "Микрофон (USB) 🎙";
         p.drafts.edit()["dm:юникод"] = draft("текст 😀 \U0010FFFF", 7, true);
       }},
      {"big drafts",
       [&](Preferences& p) {
         auto& drafts = p.drafts.edit();
         // About 600 KB of draft text, with every seventh draft waiting to be cleared.
         for (int i = 0; i < 300; ++i) {
           const auto letter = static_cast<char>('a' + i % 26);
           drafts["dm:" + peer(i).to_string()] = draft(std::string(2048, letter), i, i % 7 == 0);
         }
       }},
      {"accounts, mutes, programs and options",
       [](Preferences& p) {
         p.peer_levels = {{peer(1), 150}, {peer(2), 0}};
         // An indefinite mute writes no time: only the kind reads back.
         p.muted_peers = {{peer(3), PeerMute::until(-9'000'000'000'000'000'000)},
                          {peer(4), PeerMute{PeerMute::Kind::Indefinite, 77}}};
         p.desktop_activity_enabled = false;
         p.desktop_activity_exclusions.enabled = true;
         p.desktop_activity_exclusions.entries = {Exclusion{"Игра", "/opt/game", std::nullopt, 570}};
         p.desktop_activity_exclusions.programs["steam:570"] =
             ProgramChoice{Exclusion{"Dota", "/s", "Dota 2", 570}, true, false};
         p.share_options.quality = ShareQuality::High;
         // The largest 64-bit value has no exact form as a double, so it comes back right only if
         // it is handled as an integer.
         p.synced_updated_at_ms = std::numeric_limits<std::int64_t>::max();
       }},
      // Written, then refused by every later write, as the file's reader refuses them.
      {"a nil account id", [](Preferences& p) { p.peer_levels = {{Uuid{}, 10}, {peer(1), 20}}; }, true},
      {"bytes that are not UTF-8",
       [&](Preferences& p) { p.drafts.edit()["dm:1"] = draft("\xff\xfe \xed\xa0\x80", 7); }, true},
  };
  for (const auto& c : cases) {
    std::string files[2];
    std::string errors[2];
    for (int keep = 0; keep < 2; ++keep) {
      TemporaryFolder temp;
      const AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_b)};
      WrittenPreferences written;
      const Preferences base;
      Preferences first = base;
      c.first(first);
      ASSERT_TRUE(AccountFiles::write_preferences(scope, first, base, written).has_value()) << c.name;
      // Without kept bytes and text the second write has to go through the file.
      if (keep == 0) written = {};
      // The edit changes a value, a draft and a pin on top.
      Preferences second = first;
      second.notifications.volume = 33;
      second.drafts.edit()["dm:new"] = draft("новый", 1'767'000'000'000);
      second.pinned_items.push_back("guild:9");
      auto outcome = AccountFiles::write_preferences(scope, second, first, written);
      if (!outcome) errors[keep] = outcome.error().message;
      // After a refused write this is still the file of the first write.
      files[keep] = read_raw(AccountFiles::preferences_path(scope));
    }
    EXPECT_EQ(files[1], files[0]) << c.name;
    EXPECT_EQ(errors[1], errors[0]) << c.name;
    // Equal errors alone would also pass if both paths wrongly succeeded or failed, so the outcome
    // itself is checked too.
    EXPECT_EQ(errors[1], c.refused ? std::string(k_local_format_error_text) : std::string()) << c.name;
  }
}

// The writer task on a runtime whose wall clock starts at 1,000 ms.
struct PreferencesSyncTest : ::testing::Test {
  PreferencesSyncTest() {
    scramble_protection().protect_fault = 0;
    runtime::RuntimeOptions options;
    options.name = "veska-test-prefs";
    options.workers = 1;
    options.clock = clock;
    rt = std::make_unique<runtime::Runtime>(options);
  }

  // Opens both channels and starts the writer with the initial record as the state it compares
  // later versions with. The test keeps the sending end of the record and the receiving end of the
  // synced state.
  void start(Preferences initial) {
    auto [sender, receiver] = runtime::Watch<Preferences>::channel(initial);
    auto [synced_sender, synced_receiver] = runtime::Watch<SyncedState>::channel(SyncedState{});
    record.emplace(std::move(sender));
    published.emplace(std::move(synced_receiver));
    task = rt->spawn(PreferencesSync::run(initial, scope, std::move(receiver), std::move(synced_sender), clock));
  }
  /// Closes the shared record and waits for the task to end.
  void finish() {
    // Closing the channel is what lets the task end. It still writes the last version sent, so the
    // file may be read once this returns. The task handle is moved away, which allows one call per
    // start.
    record.reset();
    EXPECT_TRUE(rt->block_on(runtime::wait(std::move(task))).has_value());
    EXPECT_TRUE(published->is_closed());
  }
  Preferences on_disk() { return AccountFiles::read_preferences(AccountFiles::preferences_path(scope)).value(); }
  void wait_for_protects(int count) {
    // The count runs on from earlier tests, so callers pass a reading taken before their own
    // writes plus the number they expect.
    veska::testing::require(clock->wait_until([&] { return scramble_protection().protects >= count; }));
  }

  std::shared_ptr<runtime::TestClock> clock = std::make_shared<runtime::TestClock>(
      runtime::Clock::SteadyTime{}, runtime::Clock::SystemTime{std::chrono::milliseconds(1000)});
  std::unique_ptr<runtime::Runtime> rt;
  TemporaryFolder temp;
  // Built from the temporary folder's path, so it must stay declared after that folder.
  AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_b)};
  std::optional<runtime::Watch<Preferences>::Sender> record;
  std::optional<runtime::Watch<SyncedState>::Receiver> published;
  runtime::JoinHandle<void> task;
};

// A watch channel holds just the newest value. While the first write is held, versions 2, 3 and 4
// replace one another, and the writer finds only the 4 when it returns.
TEST_F(PreferencesSyncTest, VersionsDuringAWriteFoldIntoOneMoreWrite) {
  Preferences p;
  start(p);
  const int before = scramble_protection().protects;
  scramble_protection().close_gate();
  p.pinned_items = {"1"};
  record->send(p);
  // The call is counted before the gate holds it, so this returns with the first write under way.
  // Sending earlier could let version 1 be replaced before it was taken.
  wait_for_protects(before + 1);
  for (const char* item : {"2", "3", "4"}) {
    p.pinned_items = {item};
    record->send(p);
  }
  // Must come before finish, which would otherwise wait for a task stuck at the gate.
  scramble_protection().open_gate();
  finish();
  EXPECT_EQ(scramble_protection().protects, before + 2);
  EXPECT_EQ(on_disk().pinned_items, std::vector<std::string>{"4"});
  // Every key in its place: the whole record was written.
  const auto text = on_disk().serialize();
  EXPECT_TRUE(text.starts_with(R"({"notifications":{"enabled":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("audio_input_device":null,"audio_output_device":null})")) << text;
  // The test clock stands still at 1000, so the second write cannot take the time itself and goes
  // one up.
  EXPECT_EQ(published->get().updated_at_ms, 1001);  // one above the first stamp 1000
}

TEST_F(PreferencesSyncTest, StampsNeverGoBackAndLocalOnlyChangesPublishNothing) {
  Preferences p;
  // The next stamp is the larger of the clock and the last stamp plus one: 5001 rather than 1000.
  p.synced_updated_at_ms = 5000;  // later than the wall clock
  start(p);
  // A local-only change is written but not stamped.
  p.drafts["x"] = {"черновик", 1};
  record->send(p);
  // Backgrounds are synced, so this version is stamped and published. Whether the draft was
  // written on its own or together with it, the stamp goes up just once.
  p.backgrounds[0] = 4;
  record->send(p);
  finish();
  EXPECT_EQ(on_disk().drafts.size(), 1U);
  EXPECT_EQ(on_disk().synced_updated_at_ms, 5001);
  EXPECT_EQ(published->get().updated_at_ms, 5001);
  EXPECT_EQ(published->get().preferences.backgrounds[0], 4U);
}

TEST_F(PreferencesSyncTest, AServerChangeIsWrittenWithoutANewStamp) {
  Preferences p;
  start(p);
  // A changed remote stamp marks the version as one that came from the server. Its synced stamp of
  // 700 is kept although the clock reads 1000, and publishing it would send the server its own
  // change.
  p.remote_updated_at_ms = 700;
  p.synced_updated_at_ms = 700;
  p.backgrounds[1] = 9;
  record->send(p);
  finish();
  EXPECT_EQ(on_disk().synced_updated_at_ms, 700);
  EXPECT_EQ(on_disk().backgrounds[1], 9U);
  EXPECT_EQ(published->get(), SyncedState{});  // nothing published
}

TEST_F(PreferencesSyncTest, AFailedWritePrintsOneLineAndTheNextWriteTakesItUp) {
  Preferences p;
  start(p);
  const int before = scramble_protection().protects;
  ::testing::internal::CaptureStderr();
  scramble_protection().protect_fault = static_cast<std::int32_t>(0x80090016U);
  p.performance.font_size = 18;
  record->send(p);
  // The fault may be lifted only once the failing write has reached the protection.
  wait_for_protects(before + 1);
  scramble_protection().protect_fault = 0;
  p.general.spelling = false;
  record->send(p);
  finish();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Veska: не удалось сохранить настройки аккаунта\n");
  // The second version changed only the spelling compared with the first. The font size reaches
  // the file because a failed write does not become the base for the next comparison.
  EXPECT_EQ(on_disk().performance.font_size, 18);
  EXPECT_FALSE(on_disk().general.spelling);
}

}  // namespace
}  // namespace veska::desktop
