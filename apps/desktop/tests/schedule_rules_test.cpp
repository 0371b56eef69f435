/*
 * Checks the rules that turn a stored schedule into form fields, typed fields back into an
 * instant, and a scheduled time into its text and group date, plus the test for whether two
 * requests are the same. Expected instants are written in UTC and read through a clock fixed in
 * Berlin, so each expectation also covers the zone offset: one hour in winter, two in summer. The
 * cases share no state; each test builds its own clock or message.
 */
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using client_core::dm::OutgoingMessage;
using client_core::message_actions::ScheduleTime;

/// The instant of a UTC date and time.
LocalClock::TimePoint utc(std::chrono::year_month_day date, std::chrono::seconds time_of_day) {
  // Counts from midnight UTC of the date, so 4 March with 22h + 57min + 30s gives 22:57:30 UTC
  // that day.
  return LocalClock::TimePoint(std::chrono::sys_days(date).time_since_epoch() + time_of_day);
}

// The clock stands still at `now`, which keeps cases that hinge on seconds repeatable.
std::shared_ptr<const LocalClock> berlin_at(LocalClock::TimePoint now) { return LocalClock::fixed(now, "Europe/Berlin"); }

TEST(ScheduleRules, FormStarts) {
  // 22:57:30 UTC is 23:57:30 in Berlin: +300 s carries into tomorrow.
  const auto late = berlin_at(utc(2026y / 3 / 4, 22h + 57min + 30s));
  // The sum is 00:02:30; the field holds whole minutes, so the seconds are dropped.
  EXPECT_EQ(schedule_form_start(*late, ScheduleKind::None, 0), (ScheduleFormStart{"05.03.2026", "00:02", 0}));
  // A stored past at-time is shown as it is.
  const std::int64_t past = unix_millis(utc(2026y / 3 / 1, 8h + 15min));
  EXPECT_EQ(schedule_form_start(*late, ScheduleKind::At, past), (ScheduleFormStart{"01.03.2026", "09:15", 0}));
  // When online: now + 300 s in the fields, tab 1.
  EXPECT_EQ(schedule_form_start(*late, ScheduleKind::WhenOnline, past), (ScheduleFormStart{"05.03.2026", "00:02", 1}));
  // A stored instant beyond the calendar falls back to now + 300 s.
  EXPECT_EQ(schedule_form_start(*late, ScheduleKind::At, std::numeric_limits<std::int64_t>::max()),
            (ScheduleFormStart{"05.03.2026", "00:02", 0}));
}

TEST(ScheduleRules, ReadingTheForm) {
  // Now: 12 March 2026 14:29:30 in Berlin (13:29:30 UTC).
  const auto clock = berlin_at(utc(2026y / 3 / 12, 13h + 29min + 30s));
  // `instant` is the expected UTC moment, or nullopt where the form must be refused.
  struct Case {
    const char* what;
    std::string_view date;
    std::string_view time;
    std::optional<LocalClock::TimePoint> instant;
  };
  // At 14:29:30 the text 14:29 means 14:29:00, already 30 s past, while 14:30 is 30 s ahead and
  // accepted. On 30 March 2027 Berlin is on summer time, so 02:30 there is 00:30 UTC.
  const Case cases[] = {
      {"no 31 February", "31.02.2027", "10:00", std::nullopt},
      {"no 24:00", "13.03.2026", "24:00", std::nullopt},
      {"trailing space accepted", "13.03.2026 ", " 10:00", utc(2026y / 3 / 13, 9h)},
      {"the current minute has started", "12.03.2026", "14:29", std::nullopt},
      {"one minute ahead", "12.03.2026", "14:30", utc(2026y / 3 / 12, 13h + 30min)},
      {"earlier today", "12.03.2026", "09:00", std::nullopt},
      {"summer time of next year", "30.03.2027", "02:30", utc(2027y / 3 / 30, 0h + 30min)},
      {"spring gap of 2025 (past anyway)", "30.03.2025", "02:30", std::nullopt},
      {"autumn overlap", "25.10.2026", "02:30", std::nullopt},
      {"empty date", "", "10:00", std::nullopt},
      {"single-digit day", "5.04.2026", "10:00", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals checks both the refusal and the exact millisecond in one expectation.
    const std::optional<std::int64_t> expected =
        c.instant ? std::optional<std::int64_t>(unix_millis(*c.instant)) : std::nullopt;
    EXPECT_EQ(read_schedule_instant(*clock, c.date, c.time), expected) << c.what;
  }
}

// With the clock this early, a refusal can't come from the time being past, only from the local
// time not naming exactly one instant.
TEST(ScheduleRules, GapAndOverlapInTheFuture) {
  // From early 2025 both daylight-saving changes of that year lie ahead.
  const auto clock = berlin_at(utc(2025y / 1 / 10, 12h));
  // Clocks jump from 02:00 to 03:00 that night, so 02:30 never occurs.
  EXPECT_EQ(read_schedule_instant(*clock, "30.03.2025", "02:30"), std::nullopt);
  // 02:30 occurs twice, at 00:30 and at 01:30 UTC.
  EXPECT_EQ(read_schedule_instant(*clock, "26.10.2025", "02:30"), std::nullopt);
  // An hour later the time is unique again: winter time, one hour ahead of UTC.
  EXPECT_EQ(read_schedule_instant(*clock, "26.10.2025", "03:30"), unix_millis(utc(2025y / 10 / 26, 2h + 30min)));
}

TEST(ScheduleRules, TimeTextsAndGroups) {
  const auto clock = berlin_at(utc(2026y / 3 / 4, 12h));
  const ScheduleTime at = ScheduleTime::at(unix_millis(utc(2026y / 3 / 5, 13h + 30min)));
  EXPECT_EQ(scheduled_time_text(*clock, at), "05.03.2026 · 14:30");
  EXPECT_EQ(scheduled_time_text(*clock, ScheduleTime::when_online()), "Когда собеседник в сети");
  // An instant outside the calendar must give a fallback text and no group date instead of a wrong
  // day.
  const ScheduleTime far = ScheduleTime::at(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(scheduled_time_text(*clock, far), "Дата недоступна");
  EXPECT_EQ(scheduled_group_date(*clock, at), 2026y / 3 / 5);
  EXPECT_EQ(scheduled_group_date(*clock, far), std::nullopt);
  EXPECT_EQ(scheduled_group_date(*clock, ScheduleTime::when_online()), std::nullopt);
}

TEST(ScheduleRules, SameRequestKeepsTheClientId) {
  OutgoingMessage base;
  base.content = "Привет";
  base.attachments = {protocol::Uuid::parse("11111111-1111-4111-8111-111111111111").value(),
                      protocol::Uuid::parse("22222222-2222-4222-8222-222222222222").value()};
  const ScheduleTime when = ScheduleTime::at(1'772'717'400'000);
  // The equal pair comes first: without it, a comparison that always answered false would pass the
  // loop below.
  EXPECT_TRUE(same_scheduled_request(when, base, when, base));

  struct Change {
    const char* what;
    std::function<void(ScheduleTime&, OutgoingMessage&)> apply;
  };
  // Attachments compare in sequence, so swapping the two ids makes a different request though the
  // set is the same. The time case moves by 60 s.
  const Change changes[] = {
      {"text", [](ScheduleTime&, OutgoingMessage& m) { m.content += " "; }},
      {"time", [](ScheduleTime& w, OutgoingMessage&) { w = ScheduleTime::at(1'772'717'460'000); }},
      {"kind", [](ScheduleTime& w, OutgoingMessage&) { w = ScheduleTime::when_online(); }},
      {"reply", [](ScheduleTime&, OutgoingMessage& m) { m.reply_to = m.attachments[0]; }},
      {"attachment order", [](ScheduleTime&, OutgoingMessage& m) { std::swap(m.attachments[0], m.attachments[1]); }},
      {"silent flag", [](ScheduleTime&, OutgoingMessage& m) { m.silent = true; }},
      {"link preview flag", [](ScheduleTime&, OutgoingMessage& m) { m.link_preview = false; }},
      {"extras", [](ScheduleTime&, OutgoingMessage& m) { m.extras.quote_excerpt = "Пр"; }},
  };
  for (const Change& change : changes) {
    // Fresh copies for each case keep changes from piling up, so a failure points at the one field
    // named in `what`.
    ScheduleTime changed_when = when;
    OutgoingMessage changed = base;
    change.apply(changed_when, changed);
    EXPECT_FALSE(same_scheduled_request(when, base, changed_when, changed)) << change.what;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
