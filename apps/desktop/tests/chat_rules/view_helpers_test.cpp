// The own name, the notification defaults, the avatar cache and the reading
// work helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

// The name is looked for in order: first and last name, the profile's user name, the stored
// account name, and finally "veska_demo". A missing last name leaves no trailing space, so "Анна"
// alone stays "Анна".
TEST(OwnNameFrom, ProfileThenAccountThenFallback) {
  const PreviewProfile names_empty{.username = "night_owl", .first_name = "", .last_name = ""};
  const PreviewProfile first_only{.username = "night_owl", .first_name = "Анна", .last_name = ""};
  const PreviewProfile both{.username = "night_owl", .first_name = "Анна", .last_name = "Котова"};
  const PreviewProfile nothing{};
  const PreviewProfile example = local_example_account();
  struct Case {
    // Null means that no profile is loaded, which differs from a loaded profile with empty fields
    // only in where the search starts.
    const PreviewProfile* profile;
    ViewMode mode;
    std::string_view account;
    std::string_view name;
  };
  const Case cases[] = {
      {&names_empty, ViewMode::Online, "Сохранённое", "night_owl"},
      {&first_only, ViewMode::LocalExample, "", "Анна"},
      {&both, ViewMode::Online, "", "Анна Котова"},
      // A profile that names nothing falls through to the stored name.
      {&nothing, ViewMode::Online, "Сохранённое", "Сохранённое"},
      // Until the signed-in profile is applied the example record names the user.
      {&example, ViewMode::Online, "Сохранённое", "veska_demo"},
      // The local example never shows a stored name.
      {nullptr, ViewMode::LocalExample, "Сохранённое", "veska_demo"},
      {nullptr, ViewMode::Online, "", "veska_demo"},
      {nullptr, ViewMode::Online, "Сохранённое", "Сохранённое"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(own_name_from(c.profile, c.mode, c.account), c.name);
  }
}

TEST(LocalExampleAccount, IsVeskaDemoWithAnUndeliverableAddressAndNothingElse) {
  PreviewProfile first = local_example_account();
  EXPECT_EQ(first.username, "veska_demo");
  EXPECT_EQ(first.email, "veska_demo@example.invalid");
  // Ten characters of name, the at-sign and fifteen of domain make 26.
  EXPECT_EQ(first.email.size(), 26U);
  EXPECT_TRUE(first.display_name.empty() && first.first_name.empty() && first.last_name.empty());
  EXPECT_FALSE(first.photo.has_value());
  first.username = "changed";
  EXPECT_EQ(local_example_account().username, "veska_demo") << "every call builds a fresh record";
}

TEST(NotificationSettingsDefaults, SwitchesAndVolume) {
  const NotificationSettings settings;
  // The switches are compared by position: only the seventh, index 6, starts off. Inserting or
  // reordering switches shifts the meaning of this list.
  EXPECT_EQ(settings.enabled, (std::array<bool, 9>{true, true, true, true, true, true, false, true, true}));
  EXPECT_TRUE(settings.audio_controls);
  EXPECT_EQ(settings.volume, 50);
}

// Ids differ only in their last byte, which is enough to keep the map keys apart.
protocol::Uuid account_uuid(std::uint8_t last) {
  protocol::Uuid::Bytes bytes{};
  bytes[15] = last;
  return protocol::Uuid(bytes);
}

TEST(AvatarImageCacheGet, HitsCountAsUsesWithOrWithoutPicture) {
  profiles::AvatarImageCache cache;
  const quirn::ImageSource png = quirn::ImageSource::from_bytes({0x89, 'P', 'N', 'G'});
  cache.entries[account_uuid(1)].loaded.emplace(account_uuid(7), png);
  // Indexing alone creates the entry, giving an account that is known but has no picture loaded.
  cache.entries[account_uuid(2)];

  const quirn::ImageSource* picture = cache.get(account_uuid(1));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->id(), png.id());
  // Copied by value, because later lookups advance the use counter. Reading through at() cannot
  // add an entry, which would upset the size check at the end.
  const std::uint64_t first_use = cache.entries.at(account_uuid(1)).last_use;
  EXPECT_GT(first_use, 0U);

  // An entry that knows no picture still moves its last use.
  EXPECT_EQ(cache.get(account_uuid(2)), nullptr);
  EXPECT_GT(cache.entries.at(account_uuid(2)).last_use, first_use);

  // An unknown account also gives null, but must not be inserted: the cache still holds the two
  // entries made above. A caller cannot tell this null from that of a known account without a
  // picture.
  EXPECT_EQ(cache.get(account_uuid(3)), nullptr);
  EXPECT_EQ(cache.entries.size(), 2U);
}

// Three situations are told apart: a pending target with nothing running, a running step, and
// neither. Only in the last do the target and the scroll request survive the call.
TEST(CancelReadingEntry, PendingTargetAndRunningStep) {
  {
    // Nothing running: only the target, marker and anchors change.
    ReadingEntry entry;
    entry.target_pending = true;
    entry.target = 40;
    entry.read_marker = 12;
    entry.unread_divider = protocol::Position::create(13).value();
    entry.scroll_request_pending = true;
    cancel_reading_entry(entry);
    EXPECT_FALSE(entry.target_pending);
    EXPECT_FALSE(entry.target.has_value());
    EXPECT_EQ(entry.read_marker, k_reading_undetermined);
    EXPECT_FALSE(entry.unread_divider.has_value());
    // No anchor was set in this entry, so there is nothing to scroll to and the scroll request
    // goes too.
    EXPECT_EQ(entry.list_anchor, k_reading_undetermined);
    EXPECT_FALSE(entry.scroll_request_pending);
    EXPECT_EQ(entry.phase, k_reading_idle);
  }
  {
    // A running step is abandoned, so the next send is not blocked; a kept
    // list anchor keeps its scroll request only without a running step.
    ReadingEntry entry;
    // Phase 2 counts as a running step. The target is dropped here although target_pending was
    // never set, and the anchor 7 stays while its scroll request does not.
    entry.phase = 2;
    entry.step_target = 30;
    entry.target = 30;
    entry.list_anchor = 7;
    entry.scroll_request_pending = true;
    cancel_reading_entry(entry);
    EXPECT_EQ(entry.phase, k_reading_abandoned);
    EXPECT_EQ(entry.step_target, k_reading_none);
    EXPECT_FALSE(entry.target.has_value());
    EXPECT_EQ(entry.list_anchor, 7);
    EXPECT_FALSE(entry.scroll_request_pending);
  }
  {
    ReadingEntry entry;
    entry.list_anchor = 7;
    entry.target = 30;
    entry.scroll_request_pending = true;
    cancel_reading_entry(entry);
    // With no pending target and no running step there is nothing to cancel, so target 30 is kept.
    EXPECT_EQ(entry.target, std::optional<std::int64_t>(30));
    EXPECT_TRUE(entry.scroll_request_pending);
  }
}

TEST(ReadingRefreshStep, RunningWorkMarksStale) {
  struct Case {
    std::uint8_t step;
    bool in_flight;
    bool held;
    ReadingRefresh refresh;
  };
  // Phases 0 and 4 allow a new send, 1 and 3 do not. A request in flight or a held send is each
  // enough to mark the entry stale, even in phase 0.
  const Case cases[] = {
      {0, false, false, ReadingRefresh::Send},      {4, false, false, ReadingRefresh::Send},
      {1, false, false, ReadingRefresh::MarkStale}, {3, false, false, ReadingRefresh::MarkStale},
      {0, true, false, ReadingRefresh::MarkStale},  {0, false, true, ReadingRefresh::MarkStale},
  };
  for (const auto& c : cases) {
    ReadingEntry entry;
    entry.phase = c.step;
    entry.request_in_flight = c.in_flight;
    entry.send_held = c.held;
    // A default instant still counts as a set deadline. The call must clear it whichever answer it
    // gives, so the check below has to follow the call.
    entry.send_deadline = quirn::Instant{};
    EXPECT_EQ(reading_refresh_step(entry), c.refresh);
    EXPECT_FALSE(entry.send_deadline.has_value());
  }
}

TEST(ProfileStackClear, ReleasesTheShownCardAndFocus) {
  ProfileStack stack;
  stack.cards.resize(2);
  // Index 1 is the last of the two cards. Once the stack is empty no index is valid, so clearing
  // must move it to -1 as well.
  stack.shown = 1;
  stack.pending = true;
  stack.clear();
  EXPECT_TRUE(stack.cards.empty());
  EXPECT_EQ(stack.shown, -1);
  EXPECT_FALSE(stack.focus.has_value());
  EXPECT_FALSE(stack.editor_focus.has_value());
  EXPECT_FALSE(stack.pending);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
