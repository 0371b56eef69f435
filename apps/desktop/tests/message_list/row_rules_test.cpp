// Grouping by author and day, dividers, date pills, time texts, delivery
// marks, summaries, the full row's gate, bubble frames and the prefetch budget.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_list/row_rules.hpp"

namespace veska::desktop::chat_preview::message_list {
namespace {

using namespace std::chrono;

// Neighbouring calendar days: a change from one to the other is the smallest day change there is,
// so grouping that compares anything coarser than a full date fails here.
constexpr year_month_day k_rows_day = 2025y / March / 5;
constexpr year_month_day k_rows_next_day = 2025y / March / 6;

// The fixed first byte keeps every id made here different from a default Uuid{}, even for `last`
// 0. The grouping cases use Uuid{} for "no id", so the two must not meet.
protocol::Uuid rows_author(std::uint8_t last) {
  protocol::Uuid::Bytes bytes{};
  bytes[0] = 0x02;
  bytes[15] = last;
  return protocol::Uuid(bytes);
}

// The day has no default, so each case has to say whether its message carries one. The server id
// stays at its default, which the delivery test reads as "not acknowledged" until it sets one.
ChatMessage rows_message(std::uint64_t id, std::string author, protocol::Uuid author_id,
                         std::optional<year_month_day> day, bool outgoing = false, std::string time = "10:00") {
  ChatMessage message;
  message.id = id;
  message.author = std::move(author);
  message.author_id = author_id;
  message.local_date = day;
  message.outgoing = outgoing;
  message.time_label = std::move(time);
  return message;
}

TEST(MessageListRowRulesTest, GroupsByAuthorSideAndDayNeverByTime) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    // One entry per message, since the loop below indexes it with the message's index. The flags
    // are, in order: the day differs from the row before, the row starts a group, the row ends a
    // group. A first row has no row before it, so its first flag is false even when it carries a
    // day.
    std::vector<RowGrouping> expected;
  };
  const auto anna = rows_author(1);
  const auto boris = rows_author(2);
  const protocol::Uuid none{};
  // A group goes on while author, side and day all match. With ids, 08:00 and 21:30 on one day
  // give {start}, {end}: one group. Without ids the names decide, so two "Система" rows join while
  // "Система" and "Бот" stay apart. A missing day equals another missing day but differs from a
  // set one. In the run of three, row 1 and row 2 share an author, and the outgoing flag alone
  // separates them.
  const Case cases[] = {
      {"hours apart on one day: one group",
       {rows_message(1, "Анна", anna, k_rows_day, false, "08:00"), rows_message(2, "Анна", anna, k_rows_day, false, "21:30")},
       {{false, true, false}, {false, false, true}}},
      {"the same author across days: a date change and two groups",
       {rows_message(1, "Анна", anna, k_rows_day), rows_message(2, "Анна", anna, k_rows_next_day)},
       {{false, true, true}, {true, true, true}}},
      {"a day and no day differ",
       {rows_message(1, "Анна", anna, std::nullopt), rows_message(2, "Анна", anna, k_rows_day)},
       {{false, true, true}, {true, true, true}}},
      {"no ids with equal names group, no days count as equal",
       {rows_message(1, "Система", none, std::nullopt), rows_message(2, "Система", none, std::nullopt)},
       {{false, true, false}, {false, false, true}}},
      {"no ids with different names do not group",
       {rows_message(1, "Система", none, k_rows_day), rows_message(2, "Бот", none, k_rows_day)},
       {{false, true, true}, {false, true, true}}},
      {"another author or the own side breaks a run of three",
       {rows_message(1, "Анна", anna, k_rows_day), rows_message(2, "Борис", boris, k_rows_day),
        rows_message(3, "Борис", boris, k_rows_day, true)},
       {{false, true, true}, {false, true, true}, {false, true, true}}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // The whole list goes in with an index because a row's flags depend on both neighbours: the
      // row before settles the date change and the start, the row after settles the end.
      EXPECT_EQ(row_grouping(c.messages, i), c.expected[i]) << c.name << ", row " << i;
    }
  }
}

TEST(MessageListRowRulesTest, DividersStandInTheirOrder) {
  // The first argument stands for the unread divider, the second for the date pill. That is the
  // reverse of the order on screen, and swapped arguments still compile; the two mixed cases here
  // would catch it.
  EXPECT_EQ(row_dividers(false, false), RowDividers::None);
  EXPECT_EQ(row_dividers(false, true), RowDividers::DatePill);
  EXPECT_EQ(row_dividers(true, false), RowDividers::Unread);
  // The first unread message opening a new day: the pill, then the divider.
  EXPECT_EQ(row_dividers(true, true), RowDividers::DatePillAndUnread);
}

TEST(MessageListRowRulesTest, DatePillLabels) {
  struct Case {
    std::optional<year_month_day> date;
    std::uint8_t choice;
    const char* expected;
  };
  // Passed in rather than read from a clock, so the result does not depend on the day the test
  // runs.
  const year_month_day today = 2026y / December / 18;
  // Choices 0, 1 and 2 give day-first with dots, month-first with slashes and year-first with
  // dashes; an unknown choice such as 7 falls back to the first. The word for today replaces the
  // formatted date whatever the choice, and a message without a date gets it too.
  const Case cases[] = {
      {k_rows_day, 0, "05.03.2025"},    {k_rows_day, 1, "03/05/2025"}, {k_rows_day, 2, "2025-03-05"},
      {k_rows_day, 7, "05.03.2025"},    {today, 1, "Сегодня"},        {std::nullopt, 2, "Сегодня"},
      {2026y / December / 17, 0, "17.12.2026"},  // no label for yesterday
  };
  for (const Case& c : cases) EXPECT_EQ(date_pill_label(c.date, c.choice, today), c.expected) << c.expected;
}

TEST(MessageListRowRulesTest, MessageTimeFollowsTheClockChoice) {
  struct Case {
    const char* time;
    TimeFormat format;
    const char* expected;
  };
  // Hour 0 becomes 12 AM, 12 stays 12 PM, and 19 becomes 19 - 12 = 7, padded to "07". A one-digit
  // hour is accepted and padded as well. Whatever is not a valid time comes back unchanged instead
  // of failing: hour 24, minute 60, a trailing space, three hour digits, a word or an empty text.
  // The 24-hour choice leaves a valid time as it is.
  const Case cases[] = {
      {"00:30", TimeFormat::TwelveHour, "12:30 AM"}, {"19:05", TimeFormat::TwelveHour, "07:05 PM"},
      {"12:00", TimeFormat::TwelveHour, "12:00 PM"}, {"7:05", TimeFormat::TwelveHour, "07:05 AM"},
      {"19:05", TimeFormat::TwentyFourHour, "19:05"}, {"вчера", TimeFormat::TwelveHour, "вчера"},
      {"24:00", TimeFormat::TwelveHour, "24:00"},     {"10:60", TimeFormat::TwelveHour, "10:60"},
      {"10:05 ", TimeFormat::TwelveHour, "10:05 "},   {"", TimeFormat::TwelveHour, ""},
      {"123:45", TimeFormat::TwelveHour, "123:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_message_time(c.time, c.format), c.expected) << c.time;
}

// Names the order of five flags that would be easy to swap in the table. A `{}` as the last
// argument means that no read position of the peer is known, which differs from a position of 0.
DeliveryFacts facts(bool chat_known, bool favourites, bool offline, bool message_tools, bool loaded_read,
                    std::optional<std::uint64_t> peer_read_through) {
  return DeliveryFacts{chat_known, favourites, offline, message_tools, loaded_read, peer_read_through};
}

TEST(MessageListRowRulesTest, DeliveryMarks) {
  protocol::Uuid::Bytes acked_bytes{};
  acked_bytes[3] = 9;
  // Message 10 sits between the other person's messages 9 and 11, so the two lists below differ in
  // whether an answer follows it. A set server id marks it as acknowledged.
  auto own = rows_message(10, "Я", rows_author(9), k_rows_day, true);
  own.server_id = protocol::Uuid(acked_bytes);
  // The same message 10 with its server id taken back: sent, but not yet acknowledged.
  auto queued = own;
  queued.server_id = protocol::Uuid{};
  const auto theirs_before = rows_message(9, "Анна", rows_author(1), k_rows_day);
  const auto theirs_after = rows_message(11, "Анна", rows_author(1), k_rows_day);
  const std::vector<ChatMessage> unanswered{theirs_before, own};
  const std::vector<ChatMessage> answered{own, theirs_after};

  struct Case {
    const char* name;
    // Pointers to the locals above, which outlive the table. The message under test need not be an
    // element of the list: `queued` is in neither.
    const std::vector<ChatMessage>* messages;
    const ChatMessage* message;
    DeliveryFacts facts;
    DeliveryMark expected;
  };
  // The rows show which fact wins. Favourites give Read even offline and unacknowledged. Offline,
  // a later message from the other side counts as proof of reading, so 11 after 10 is Read while 9
  // before it is not. Online, a missing server id gives no mark even with the peer at 100, and
  // without message tools that same 100 is ignored. Otherwise a position of 10 covers message 10,
  // 9 does not, and the message's own flag is enough by itself.
  const Case cases[] = {
      {"another person's message", &answered, &theirs_after, facts(true, false, false, true, false, {}), DeliveryMark::None},
      {"an unknown chat", &answered, &own, facts(false, false, false, true, false, {}), DeliveryMark::None},
      {"favourites: always read", &unanswered, &queued, facts(true, true, true, true, false, {}), DeliveryMark::Read},
      {"offline, answered later", &answered, &own, facts(true, false, true, true, false, {}), DeliveryMark::Read},
      {"offline, only an earlier answer", &unanswered, &own, facts(true, false, true, true, false, {}), DeliveryMark::Unread},
      {"online, not acknowledged", &answered, &queued, facts(true, false, false, true, false, 100), DeliveryMark::None},
      {"online without message tools", &answered, &own, facts(true, false, false, false, false, 100),
       DeliveryMark::Unread},
      {"peer read through it", &answered, &own, facts(true, false, false, true, false, 10), DeliveryMark::Read},
      {"peer read up to before it", &answered, &own, facts(true, false, false, true, false, 9), DeliveryMark::Unread},
      {"its own read flag", &answered, &own, facts(true, false, false, true, true, 9), DeliveryMark::Read},
      {"no read position, no flag", &answered, &own, facts(true, false, false, true, false, {}), DeliveryMark::Unread},
  };
  for (const Case& c : cases) EXPECT_EQ(delivery_mark(*c.messages, *c.message, c.facts), c.expected) << c.name;
}

TEST(MessageListRowRulesTest, Summaries) {
  // Each "ф" takes two bytes in UTF-8, so the expected 120 characters are 240 bytes. A cut counted
  // in bytes would stop after 60 letters. The full name has 134 characters; the cut drops its
  // extension and adds no ellipsis.
  std::string long_name;
  for (int i = 0; i < 130; ++i) long_name += "ф";
  std::string cut_name;
  for (int i = 0; i < 120; ++i) cut_name += "ф";
  long_name += ".pdf";
  struct Case {
    const char* name;
    std::string text;
    SummaryFacts facts;
    std::string expected;
  };
  // The text wins unless it is the placeholder or, for a voice message, blank. The voice label
  // goes before an attachment name: "a.ogg" is not shown. A blank text without the voice flag
  // stays blank although "a.txt" is there, and the placeholder stays when no single name is given.
  const Case cases[] = {
      {"a text is its own summary, untrimmed", " Привет ", SummaryFacts{}, " Привет "},
      {"a voice message behind the placeholder", "Вложение", SummaryFacts{true, std::nullopt}, "Голосовое сообщение"},
      {"a blank voice message", "   ", SummaryFacts{true, "a.ogg"}, "Голосовое сообщение"},
      {"a blank text stays", "  ", SummaryFacts{false, "a.txt"}, "  "},
      {"the single attachment's name", "Вложение", SummaryFacts{false, "отчёт.pdf"}, "отчёт.pdf"},
      {"a long name cut to 120 characters", "Вложение", SummaryFacts{false, long_name},
       cut_name},
      {"a list of attachments keeps the placeholder", "Вложение", SummaryFacts{}, "Вложение"},
      {"an empty text without attachment", "", SummaryFacts{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(message_summary(c.text, c.facts), c.expected) << c.name;
}

TEST(MessageListRowRulesTest, BatchDetailsGate) {
  struct Case {
    bool modal;
    bool offline;
    std::optional<bool> selected_chat;
    bool expected;
  };
  // An open modal refuses even when the other two facts allow it. Without one, offline passes with
  // no chat selected, while online needs a selected chat that says true: no chat and a chat that
  // says false both refuse.
  const Case cases[] = {
      {true, true, true, false},   {true, false, true, false}, {false, true, std::nullopt, true},
      {false, false, std::nullopt, false}, {false, false, false, false}, {false, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_chat_supports_batch_details(c.modal, c.offline, c.selected_chat), c.expected)
        << c.modal << c.offline << c.selected_chat.has_value();
  }
  // One flag missing is enough for the plain bubble; the full row needs both.
  EXPECT_TRUE(plain_bubble_only(false, true));
  EXPECT_TRUE(plain_bubble_only(true, false));
  EXPECT_FALSE(plain_bubble_only(true, true));
}

TEST(MessageListRowRulesTest, PrefetchBudget) {
  // What is left of 8 after the given count. For 12 the result has to stop at 0: an unsigned 8 -
  // 12 would wrap to a huge budget.
  EXPECT_EQ(prefetch_budget(0), 8u);
  EXPECT_EQ(prefetch_budget(3), 5u);
  EXPECT_EQ(prefetch_budget(8), 0u);
  EXPECT_EQ(prefetch_budget(12), 0u);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_list
