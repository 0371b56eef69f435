// The peer panel's texts: the last-seen line with its year words, the
// birthday with the age, and a running time near its boundaries and near
// the limits a hostile peer could send.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"

namespace veska::desktop::chat_preview::peer_texts_test {
namespace {

using namespace std::chrono_literals;
using client_core::dm::LastSeen;
using Period = LastSeen::Period;

TEST(PeerTexts, LastSeenNamesThePeriodAndCountsYearsWithTheRightWord) {
  struct Case {
    std::optional<LastSeen> seen;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "Не в сети"},
      {LastSeen{Period::Recently, 0}, "Был недавно"},
      {LastSeen{Period::WithinWeek, 0}, "Был в течение недели"},
      {LastSeen{Period::WithinMonth, 0}, "Был в течение месяца"},
      {LastSeen{Period::LongAgo, 0}, "Был давно"},
      {LastSeen{Period::Years, 1}, "Был 1 год назад"},
      {LastSeen{Period::Years, 2}, "Был 2 года назад"},
      {LastSeen{Period::Years, 5}, "Был 5 лет назад"},
      {LastSeen{Period::Years, 11}, "Был 11 лет назад"},
      {LastSeen{Period::Years, 14}, "Был 14 лет назад"},
      {LastSeen{Period::Years, 21}, "Был 21 год назад"},
      {LastSeen{Period::Years, 101}, "Был 101 год назад"},
      {LastSeen{Period::Years, 112}, "Был 112 лет назад"},
      {LastSeen{Period::Years, 4'294'967'295U}, "Был 4294967295 лет назад"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profiles::last_seen_text(c.seen), c.text);
  }
  EXPECT_EQ(profiles::year_word(0), "лет");
  EXPECT_EQ(profiles::year_word(22), "года");
  EXPECT_EQ(profiles::year_word(111), "лет");
}

TEST(PeerTexts, TheBirthdayCountsTheAgeFromTodayAndRefusesWhatIsNoPastDate) {
  using std::chrono::year_month_day;
  using std::chrono::year;
  const year_month_day today{year(2026), std::chrono::December, std::chrono::day(30)};
  struct Case {
    const char* birthday;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"1990-03-05", "5 марта 1990 · 36 лет"},
      {"1990-12-30", "30 декабря 1990 · 36 лет"},
      {"1990-12-31", "31 декабря 1990 · 35 лет"},
      {"2025-12-30", "30 декабря 2025 · 1 год"},
      {"2026-12-30", "30 декабря 2026 · 0 лет"},
      {"2026-12-31", std::nullopt},
      {"05.03.1990", std::nullopt},
      {"", std::nullopt},
      {"1990-02-30", std::nullopt},
      {"1990-3-05", std::nullopt},
      {"+990-03-05", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.birthday);
    EXPECT_EQ(profiles::peer_birthday_text(c.birthday, today), c.text);
  }
  // Born on 29 February: a year without that day counts from 1 March.
  const year_month_day february{year(2027), std::chrono::February, std::chrono::day(28)};
  const year_month_day march{year(2027), std::chrono::March, std::chrono::day(1)};
  EXPECT_EQ(profiles::peer_birthday_text("2000-02-29", february), "29 февраля 2000 · 26 лет");
  EXPECT_EQ(profiles::peer_birthday_text("2000-02-29", march), "29 февраля 2000 · 27 лет");
}

TEST(PeerTexts, TheRunningTimeReadsMinutesAndHoursAndSaturates) {
  const quirn::Instant reference{std::chrono::seconds(1000)};
  struct Case {
    std::chrono::nanoseconds base;
    std::chrono::nanoseconds elapsed;
    const char* text;
  };
  const Case cases[] = {
      {59s, 0s, "меньше минуты"},
      {60s, 0s, "1 мин"},
      {3599s, 0s, "59 мин"},
      {3600s, 0s, "1 ч"},
      {3660s, 0s, "1 ч 01 мин"},
      {7199s, 0s, "1 ч 59 мин"},
      {7200s, 0s, "2 ч"},
      {30h + 5min, 0s, "30 ч 05 мин"},
      // Nanoseconds of base and elapsed time add up to a whole second.
      {59s + 500ms, 500ms, "1 мин"},
      {0s, 420s, "7 мин"},
      // A hostile base at the very top: no overflow, the greatest time shown.
      {std::chrono::nanoseconds::max(), 3600s, "2562047 ч 47 мин"},
      {std::chrono::nanoseconds::max() - 1s, 10s, "2562047 ч 47 мин"},
      {std::chrono::nanoseconds::min(), 0s, "меньше минуты"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(profiles::elapsed_duration_text(c.base, reference, reference + c.elapsed), c.text);
  }
  // A reference in the future counts as no time elapsed.
  EXPECT_EQ(profiles::elapsed_duration_text(120s, reference + 1h, reference), "2 мин");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::peer_texts_test
