// Message rows, merged history pages, clock labels and preview texts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

using namespace std::chrono;
using client_core::dm::MailboxMessage;
using client_core::dm::PreviewMedia;

// Follows a stored mailbox message to what the chat shows: a clock turns its milliseconds into a
// local label and date, build_message_row fills a row, merge_older_rows puts pages of rows
// together, and message_preview_text makes the short preview. The clock is fixed in a named zone,
// so the results do not depend on the computer's time or zone. Links for the preview cases come
// from the protocol's own functions, and this origin is the site whose links the preview
// recognises.
constexpr std::string_view k_test_site_origin = "https://veska.example";

protocol::Uuid row_uuid(std::uint8_t last) {
  protocol::Uuid::Bytes bytes{};
  // A nonzero first byte keeps the id from being all zeros, whatever the last byte is.
  bytes[0] = 0x01;
  bytes[15] = last;
  return protocol::Uuid(bytes);
}

std::string direct_link_at(std::string_view base) {
  // The key is dereferenced unchecked below, which relies on two different ids forming a valid
  // one.
  auto key = protocol::DmKey::create(row_uuid(1), row_uuid(2));
  return protocol::message_link_url(base, *key, row_uuid(9));
}

std::string room_link_at(std::string_view base) { return protocol::message_link_url(base, row_uuid(7), row_uuid(9)); }

std::shared_ptr<const LocalClock> fixed_clock_in(std::string_view zone) {
  // The clock stands at 2026-12-17 09:05:00 UTC. The tests pass their own instants, so the zone is
  // what they vary.
  return LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), zone);
}

TEST(ClockTimeLabel, LabelsAndDatesInTheZone) {
  struct Case {
    std::int64_t unix_ms;
    std::string_view zone;
    std::string_view label;
    // None when the zone moves the local day past the end of the calendar range.
    std::optional<year_month_day> date;
  };
  constexpr std::int64_t k_last_ms_of_day = 1'797'551'999'999;  // 2026-12-17 23:59:59.999 UTC
  // The New York case starts at 00:59:59.999 UTC on 17 December; five hours back makes it 19:59 on
  // the 16th. The Tokyo case is 23:30 UTC on the last day of year 9999, and nine hours on makes it
  // 08:30 on a day with no date.
  const Case cases[] = {
      {0, "UTC", "00:00", 1970y / 1 / 1},
      // Floor division: a millisecond before the epoch is the day before.
      {-1, "UTC", "23:59", 1969y / 12 / 31},
      {k_last_ms_of_day, "UTC", "23:59", 2026y / 12 / 17},
      // East of UTC the same instant is already the next day.
      {k_last_ms_of_day, "Europe/Moscow", "02:59", 2026y / 12 / 18},
      {k_last_ms_of_day - 23 * 3'600'000LL, "America/New_York", "19:59", 2026y / 12 / 16},
      // The first day of the calendar range, and the last one pushed past
      // its end by the zone: the label stays, the date is none.
      {-62'135'596'800'000, "UTC", "00:00", 1y / 1 / 1},
      {253'402'299'000'000, "Asia/Tokyo", "08:30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unix_ms << " " << c.zone);
    const auto clock = fixed_clock_in(c.zone);
    EXPECT_EQ(clock_time_label(*clock, c.unix_ms), c.label);
    const auto stamp = clock->local_stamp_at_millis(c.unix_ms);
    // A stamp exists even where its date is none; only instants outside the range have no stamp at
    // all.
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->date, c.date);
  }
}

TEST(ClockTimeLabel, DaysOutsideTheCalendarGiveNoLabel) {
  const auto clock = fixed_clock_in("Europe/Moscow");
  // Adding Moscow's offset in milliseconds to the largest value would overflow, so the range has
  // to be checked first. The other two values are one millisecond before year 1 and the start of 2
  // January 10000, both in UTC.
  for (const std::int64_t unix_ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                     std::int64_t{-62'135'596'800'001}, std::int64_t{253'402'387'200'000}}) {
    SCOPED_TRACE(unix_ms);
    EXPECT_EQ(clock_time_label(*clock, unix_ms), "");
    EXPECT_FALSE(clock->local_stamp_at_millis(unix_ms).has_value());
  }
}

MailboxMessage mailbox_message(std::int64_t position, protocol::Uuid author, std::int64_t created_at_ms,
                       std::size_t attachments, std::optional<PreviewMedia> media) {
  MailboxMessage message;
  message.position = *protocol::Position::create(position);
  // The position also becomes the last byte of the id. That byte holds up to 255, so larger
  // positions would repeat ids; the tests use 42 to 44.
  message.message.id = row_uuid(static_cast<std::uint8_t>(position));
  message.message.author_id = author;
  message.message.created_at_ms = created_at_ms;
  message.message.content = "привет";
  message.message.has_spoiler = true;
  // The same id is repeated because only the number of attachments matters here.
  message.message.attachments.assign(attachments, row_uuid(99));
  message.message.preview_media = media;
  return message;
}

TEST(BuildMessageRow, FieldsOwnershipAndMediaFlags) {
  struct Case {
    std::size_t attachments;
    std::optional<PreviewMedia> media;
    bool has_image, has_file, has_voice, media_known;
  };
  // Without preview media, no attachments means there is nothing left to learn, so the media
  // counts as known; two attachments are shown as a file and marked unknown. Where preview media
  // is given, its flags decide, even against an attachment count of 0.
  const Case cases[] = {
      {0, std::nullopt, false, false, false, true},
      {2, std::nullopt, false, true, false, false},
      {2, PreviewMedia{true, false, true}, true, false, true, true},
      {0, PreviewMedia{false, true, false}, false, true, false, true},
  };
  const auto clock = fixed_clock_in("Europe/Moscow");
  // The id is the user's own: messages by this author are outgoing and get the first name, the
  // others get the second.
  const RowNames names{row_uuid(1), "Я", "Пётр"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attachments << " " << c.media.has_value());
    const ChatMessage row = build_message_row(mailbox_message(42, row_uuid(2), 1'797'551'999'999, c.attachments, c.media), names,
                                              *clock);
    EXPECT_EQ(row.has_image, c.has_image);
    EXPECT_EQ(row.has_file, c.has_file);
    EXPECT_EQ(row.has_voice, c.has_voice);
    EXPECT_EQ(row.media_known, c.media_known);
  }

  const ChatMessage peer = build_message_row(mailbox_message(42, row_uuid(2), 1'797'551'999'999, 0, std::nullopt), names, *clock);
  // The row's id is the mailbox position, while server_id below holds the message's UUID.
  EXPECT_EQ(peer.id, 42U);
  EXPECT_EQ(peer.server_id, row_uuid(42));
  EXPECT_EQ(peer.author_id, row_uuid(2));
  EXPECT_EQ(peer.text, "привет");
  // 23:59:59.999 UTC is 02:59 in Moscow on the following day, so label and date must come from the
  // same local time.
  EXPECT_EQ(peer.time_label, "02:59");
  EXPECT_EQ(peer.local_date, std::optional(2026y / 12 / 18));
  EXPECT_EQ(peer.author, "Пётр");
  EXPECT_FALSE(peer.outgoing);
  EXPECT_TRUE(peer.spoiler);

  const ChatMessage own = build_message_row(mailbox_message(43, row_uuid(1), 0, 0, std::nullopt), names, *clock);
  EXPECT_TRUE(own.outgoing);
  EXPECT_EQ(own.author, "Я");

  // A time outside the calendar still gives a row, without label or date.
  const ChatMessage far =
      build_message_row(mailbox_message(44, row_uuid(2), std::numeric_limits<std::int64_t>::max(), 0, std::nullopt), names, *clock);
  EXPECT_EQ(far.time_label, "");
  EXPECT_FALSE(far.local_date.has_value());
  EXPECT_EQ(far.text, "привет");
}

std::vector<ChatMessage> rows_from(std::uint64_t first, std::size_t count) {
  std::vector<ChatMessage> rows(count);
  // Only the ids are set, so whole rows compare equal exactly when their ids run the same.
  for (std::size_t k = 0; k < count; ++k) rows[k].id = first + k;
  return rows;
}

TEST(MergeOlderRows, InsertsOlderRowsAndHoldsTheLimit) {
  {
    std::vector<ChatMessage> rows;
    // With no rows loaded, nothing limits the page: all five rows go in and the cursor is passed
    // on.
    const auto result = merge_older_rows(rows_from(10, 5), rows, 9);
    EXPECT_EQ(result, (MergeResult{5, 0, 9}));
    EXPECT_EQ(rows, rows_from(10, 5));
  }
  {
    // Nothing older than the first loaded row: no change and no cursor,
    // which ends the paging.
    std::vector<ChatMessage> rows = rows_from(100, 3);
    const auto result = merge_older_rows(rows_from(100, 5), rows, 99);
    // The cursor 99 was passed in but is not returned, as a page that adds nothing would otherwise
    // be asked for again and again.
    EXPECT_EQ(result, (MergeResult{0, 0, std::nullopt}));
    EXPECT_EQ(rows, rows_from(100, 3));
  }
  {
    // Only the older part of an overlapping page is taken, in page order.
    std::vector<ChatMessage> rows = rows_from(100, 3);
    const auto result = merge_older_rows(rows_from(97, 6), rows, std::nullopt);
    // Rows 97 to 99 are older than the first loaded row, 100; the page's copies of 100 to 102 are
    // left out, so nothing is doubled.
    EXPECT_EQ(result, (MergeResult{3, 0, std::nullopt}));
    EXPECT_EQ(rows, rows_from(97, 6));
  }
  {
    // 480 loaded and 40 older: 520 cut back to 500, the 20 newest gone.
    std::vector<ChatMessage> rows = rows_from(1000, 480);
    const auto result = merge_older_rows(rows_from(960, 40), rows, 959);
    EXPECT_EQ(result, (MergeResult{40, 20, 959}));
    ASSERT_EQ(rows.size(), 500U);
    EXPECT_EQ(rows.front().id, 960U);
    // The loaded rows ended at 1479. Cutting the 20 newest leaves 960 to 1459, so the older rows
    // just fetched stay.
    EXPECT_EQ(rows.back().id, 1459U);
  }
}

std::string repeated_text(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += piece;
  return out;
}

TEST(TruncateChars, CharactersNotBytes) {
  // Each tab, line feed and carriage return becomes a space of its own, with no merging: "\r\n"
  // gives two spaces.
  EXPECT_EQ(truncate_chars("один\tдва\n\nтри\r\nчетыре"), "один два  три  четыре");
  EXPECT_EQ(truncate_chars(repeated_text("ж", 130)), repeated_text("ж", 120));
  EXPECT_EQ(truncate_chars(repeated_text("ж", 100)), repeated_text("ж", 100));
  // The line feed is character 121 and is cut, so it leaves no space at the end.
  EXPECT_EQ(truncate_chars(repeated_text("ж", 120) + "\n"), repeated_text("ж", 120));
  EXPECT_EQ(truncate_chars(repeated_text("a", 120)), repeated_text("a", 120));
  // Each of these characters takes four bytes, so the kept text is 480 bytes long; a limit in
  // bytes would fail here.
  EXPECT_EQ(truncate_chars(repeated_text("😀", 121)), repeated_text("😀", 120));
  EXPECT_EQ(truncate_chars(""), "");
  // A broken sequence counts byte by byte and is copied as it came.
  EXPECT_EQ(truncate_chars("\xD0z"), "\xD0z");
}

TEST(MessagePreviewText, FavouritesWordingOfSavedLinks) {
  const std::string direct = direct_link_at("");
  const std::string room_on_site = room_link_at(k_test_site_origin);
  // A cut-off link: 120 characters in all, the link part still starting
  // like a direct-message link and holding no space.
  std::string cut_text = "Смотри\n\n" + direct;
  while (cut_text.size() < 300) cut_text += "x";
  std::string cut_120;
  for (std::size_t index = 0, count = 0; count < 120; ++count) {
    // The text holds only ASCII and two-byte Cyrillic letters, so a lead byte of 0xC0 or more
    // always means two bytes. 120 such characters take at most 240 bytes, which the 300 bytes
    // prepared above cover.
    const std::size_t length = (static_cast<unsigned char>(cut_text[index]) >= 0xC0) ? 2 : 1;
    cut_120 += cut_text.substr(index, length);
    index += length;
  }
  std::string spaced_120 = cut_120;
  // "/m/dm/" is six characters long, so an offset of 7 falls inside the link after its prefix. One
  // character replaces another and the count stays at 120, so only the space can make the
  // difference.
  spaced_120[spaced_120.find("/m/dm/") + 7] = ' ';
  // A no-break space (two bytes, one character) is white space too.
  std::string no_break_120 = cut_120;
  // Puts two bytes in place of one, so the text grows by a byte but still has 120 characters.
  no_break_120.replace(no_break_120.find("/m/dm/") + 7, 1, "\u00A0");

  struct Case {
    std::string text;
    PreviewChat chat;
    std::string preview;
  };
  // In favourites, a link at the end after two line feeds is removed and the text before it is
  // shown. The last two line feeds are the separator: three in front of the link leave one, shown
  // as a space. If nothing is left, or only the word for an attachment, a fixed wording takes its
  // place. A cut-off link is recognised only in a text of exactly 120 characters. A link to
  // another origin stays ordinary text, and so does every link in an ordinary chat.
  const Case cases[] = {
      {"Вложение\n\n" + room_on_site, PreviewChat::Favourites, "Сохранённое вложение"},
      {direct, PreviewChat::Favourites, "Сохранённое сообщение"},
      {"глянь\n\n" + room_link_at(""), PreviewChat::Favourites, "глянь"},
      {"a\n\nb\n\n" + direct, PreviewChat::Favourites, "a  b"},
      {"\n\n" + direct, PreviewChat::Favourites, "Сохранённое сообщение"},
      {"\n\n\n" + direct, PreviewChat::Favourites, " "},
      // One line feed is no separator: the whole text is no link.
      {"x\n" + direct, PreviewChat::Favourites, truncate_chars("x\n" + direct)},
      {cut_120, PreviewChat::Favourites, "Смотри"},
      {spaced_120, PreviewChat::Favourites, truncate_chars(spaced_120)},
      {no_break_120, PreviewChat::Favourites, truncate_chars(no_break_120)},
      // Not 120 characters: an ordinary broken text.
      {cut_120.substr(0, cut_120.size() - 1), PreviewChat::Favourites, truncate_chars(cut_120.substr(0, cut_120.size() - 1))},
      {"https://other.example" + direct, PreviewChat::Favourites, truncate_chars("https://other.example" + direct)},
      {"просто текст", PreviewChat::Favourites, "просто текст"},
      {direct, PreviewChat::Ordinary, truncate_chars(direct)},
      {"Вложение\n\n" + direct, PreviewChat::Ordinary, truncate_chars("Вложение  " + direct)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_preview_text(c.text, c.chat, k_test_site_origin), c.preview);
    // A row's preview is written over the one it held, or over its own text.
    std::string over = "прежний предпросмотр строки, длиннее любого нового, с переводом\nстроки";
    // The old content must be replaced completely, with no part of it left after a shorter
    // preview.
    write_message_preview_text(c.text, c.chat, k_test_site_origin, over);
    EXPECT_EQ(over, c.preview) << "over an older preview";
    std::string own = c.text;
    // Input and output are the same string here, so the function must not clear or overwrite the
    // output while it still needs the input.
    write_message_preview_text(own, c.chat, k_test_site_origin, own);
    EXPECT_EQ(own, c.preview) << "over its own text";
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
