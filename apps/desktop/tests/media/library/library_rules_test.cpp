// The library's pure rules as tables: links and their labels, the kinds an
// attachment is listed under, counts and their texts, the item order, the
// search text, local dates, the gathering of loaded history, the calendar
// grid and the view steps.

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_rules_test {

namespace chr = std::chrono;
using Phase = MaterialCountsState::Phase;

// No validity check happens here: chrono will hold 31 February and merely report ok() as false, so
// the tables must be given real dates.
constexpr chr::year_month_day ymd(int y, unsigned m, unsigned d) { return chr::year(y) / chr::month(m) / chr::day(d); }

// Pins "now" to noon UTC on 20 March 2024 and names the zone, so that the expected local dates
// don't depend on the machine that runs the tests.
std::shared_ptr<const LocalClock> clock_in(std::string_view zone) {
  return LocalClock::fixed(chr::sys_days(ymd(2024, 3, 20)) + chr::hours(12), zone);
}

// Milliseconds since 1970 for a whole UTC hour. Expected values are built in UTC and compared with
// local results: 14 March at 22 hours is already 01:00 on the 15th in Moscow, which is three hours
// ahead.
std::int64_t utc_ms(chr::year_month_day day, int hours) {
  return chr::duration_cast<chr::milliseconds>((chr::sys_days(day) + chr::hours(hours)).time_since_epoch()).count();
}

// The fixed 64-character hash and size of 10 are fillers. Leaving inline_image out differs from
// passing false: with nothing stated, image/png with a thumbnail can count as a photo, while false
// turns it into a file.
client_core::dm::Attachment record(std::string name, std::string media_type, bool thumbnail = false,
                                   std::optional<bool> inline_image = std::nullopt) {
  client_core::dm::Attachment out;
  out.name = std::move(name);
  out.media_type = std::move(media_type);
  out.sha256 = std::string(64, 'a');
  out.size = 10;
  out.thumbnail = thumbnail;
  out.inline_image = inline_image;
  return out;
}

TEST(LibraryLinks, FoundTrimmedAndInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
  };
  // Each row holds one trimming rule. A closing full stop, comma, » or outer bracket falls away,
  // but a bracket opened inside the address stays, as in A_(b). A no-break space separates links,
  // two addresses run together remain one link, and a repeated address is kept twice.
  const std::vector<Case> cases = {
      {"смотри https://a.example/x.", {"https://a.example/x"}},
      {"(https://e.example/wiki/A_(b))", {"https://e.example/wiki/A_(b)"}},
      {"«https://e.example/p», дальше", {"https://e.example/p"}},
      {"https://a.example https://a.example\u00a0https://b.example", {"https://a.example", "https://a.example", "https://b.example"}},
      {"https://a.examplehttps://b.example", {"https://a.examplehttps://b.example"}},
      {"www.example.com ftp://x.example", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Three different numbers are passed so that a mix-up between them shows. They must come back
    // unchanged in the item, after the link's position among the links of that text.
    const auto items = collect_message_links(3, 40, 500, c.text, "");
    // The size check has to stop the case on a mismatch, because the loop below indexes c.links by
    // the position of the found item.
    ASSERT_EQ(items.size(), c.links.size()) << c.text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i], (LibraryLinkItem{c.links[i], i, 3, 40, 500})) << c.text;
    }
    // Both sides become an optional string, so one comparison covers the two outcomes: the first
    // link of the text, or nothing when the text has none.
    const auto first = first_link_in_text(c.text);
    EXPECT_EQ(first ? std::optional<std::string>(*first) : std::nullopt,
              c.links.empty() ? std::nullopt : std::optional<std::string>(c.links.front()))
        << c.text;
    // Counting adds to what is already there, so every case starts from a new object. Repeats are
    // counted as well: the row with a.example twice and b.example once gives 3.
    Counts counts;
    count_message_links(counts, c.text);
    EXPECT_EQ(counts.links, c.links.size()) << c.text;
  }
  // The query is matched against the whole lower-cased text.
  EXPECT_EQ(collect_message_links(0, 0, 0, "ПРОЕКТ https://x.example", "проект").size(), 1U);
  // The searched word stands outside the address, so a hit keeps the link because of its
  // surroundings. On a miss the link is dropped although the text does contain one. The query is
  // passed in lower case already.
  EXPECT_TRUE(collect_message_links(0, 0, 0, "ПРОЕКТ https://x.example", "план").empty());
}

TEST(LibraryLinks, OpenLabelByService) {
  // The expectations are read from the service table itself, so a domain added there is checked in
  // all five spellings without a change here.
  for (const LinkService& service : k_link_services) {
    ASSERT_GE(service.domain_count, 1U);
    for (std::size_t i = 0; i < service.domain_count; ++i) {
      const std::string domain(service.domains[i]);
      std::string upper = domain;
      // The step through unsigned char is needed because toupper is undefined for negative values
      // other than EOF, and plain char may be signed.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const LinkOpenLabel expected{service.name, service.action};
      EXPECT_EQ(link_open_label(domain), expected) << domain;
      EXPECT_EQ(link_open_label(upper), expected) << upper;
      EXPECT_EQ(link_open_label("www." + domain), expected) << domain;
      // Matching has to respect the dot before a domain and the end of the host. A plain suffix
      // test would take mygithub.com for github.com, and a prefix test would take
      // github.com.evil.example for it.
      EXPECT_EQ(link_open_label("my" + domain).service, "") << domain;
      EXPECT_EQ(link_open_label(domain + ".evil.example").service, "") << domain;
    }
  }
  // The loop above can't notice a domain or service that vanished from the table, so the names,
  // their order and the number of domains are pinned separately.
  const std::pair<std::string_view, std::size_t> sizes[] = {{"Telegram", 2}, {"VK", 2},     {"GitHub", 1},
                                                           {"YouTube", 3},  {"Vimeo", 1}, {"RUTUBE", 1}};
  // The table sets the loop's length, so a service added to it needs a row in sizes at the same
  // position.
  for (std::size_t i = 0; i < k_link_services.size(); ++i) {
    EXPECT_EQ(k_link_services[i].name, sizes[i].first);
    EXPECT_EQ(k_link_services[i].domain_count, sizes[i].second);
  }
  EXPECT_EQ(link_open_label("github.com").action, "Открыть репозиторий");
  // An unknown host and an empty one get the same answer: no service name and the general action.
  // Callers can therefore show the label without testing for a missing result.
  EXPECT_EQ(link_open_label(""), (LinkOpenLabel{"", "Открыть ссылку"}));
  EXPECT_EQ(link_open_label("example.org"), (LinkOpenLabel{"", "Открыть ссылку"}));
}

TEST(LibraryLinks, WhatAClickOnATextLinkDoes) {
  using Kind = TextLinkAction::Kind;
  // The origin decides between two results for the same path: under site.example it opens a
  // message inside the program, under other.example it goes to the browser as an ordinary address.
  const std::string origin = "https://site.example/";
  const std::string path = "/m/room/11111111-2222-4333-8444-555555555555/66666666-7777-4888-8999-aaaaaaaaaaaa";
  struct Case {
    std::string link;
    Kind kind;
    std::string text;
  };
  // The text field depends on the kind: a mention carries the name without its @ (empty for a bare
  // @), the browser gets the whole address, and a message link leaves it empty because its target
  // travels in action.message. Schemes other than http and https, as well as empty input, do
  // nothing.
  const std::vector<Case> cases = {
      {"@anna_k", Kind::Mention, "anna_k"},
      {"@", Kind::Mention, ""},
      {path, Kind::MessageLink, ""},
      {"https://site.example" + path, Kind::MessageLink, ""},
      {"https://other.example" + path, Kind::Browser, "https://other.example" + path},
      {"http://a.example/x?y=1", Kind::Browser, "http://a.example/x?y=1"},
      {"javascript:alert(1)", Kind::Nothing, ""},
      {"ftp://files.example/a", Kind::Nothing, ""},
      {"file:///etc/passwd", Kind::Nothing, ""},
      {"", Kind::Nothing, ""},
  };
  for (const Case& c : cases) {
    const TextLinkAction action = text_link_action(c.link, origin);
    EXPECT_EQ(action.kind, c.kind) << c.link;
    EXPECT_EQ(action.text, c.text) << c.link;
    // The message target must be set for a message link and absent for the other kinds, so that
    // its presence can't contradict the kind.
    EXPECT_EQ(action.message.has_value(), c.kind == Kind::MessageLink) << c.link;
  }
}

TEST(LibraryItems, KindsAnAttachmentIsListedUnder) {
  struct Case {
    std::string name;
    AttachmentItem item;
    std::vector<LibraryKind> kinds;
  };
  // The media type makes this a voice message and the name ends in an audio extension, in
  // capitals. It has to be listed under both Audio and Voices. The local voice below reaches the
  // same two lists through its role, with no media type set.
  AttachmentItem voice_mp3 = AttachmentItem::from_attachment(record("Запись.MP3", "audio/vnd.veska.voice"));
  AttachmentItem local_voice;
  local_voice.name = "voice.ogg";
  local_voice.role = AttachmentRole::VoiceMessage;
  // A .png marked as inline media would be a photo; the animated flag moves it to GIFs and out of
  // Photos.
  AttachmentItem animated;
  animated.name = "clip.png";
  animated.inline_media = true;
  animated.animated = true;
  // The lists are complete: a kind missing from a row must reject the item. Note the split between
  // video types, where video/mp4 goes to GIFs and video/quicktime to Videos.
  const std::vector<Case> cases = {
      {"photo", AttachmentItem::from_attachment(record("cat.jpg", "image/jpeg", true)), {LibraryKind::Photos}},
      {"video", AttachmentItem::from_attachment(record("trip.mov", "video/quicktime", true)), {LibraryKind::Videos}},
      {"mp4 is a GIF", AttachmentItem::from_attachment(record("trip.mp4", "video/mp4", true)), {LibraryKind::Gifs}},
      {"gif picture", AttachmentItem::from_attachment(record("fun.gif", "image/gif", true)), {LibraryKind::Gifs}},
      {"animated", animated, {LibraryKind::Gifs}},
      {"file", AttachmentItem::from_attachment(record("report.pdf", "application/pdf")), {LibraryKind::Files}},
      {"audio", AttachmentItem::from_attachment(record("song.flac", "audio/flac")), {LibraryKind::Audio}},
      {"voice with an audio name", voice_mp3, {LibraryKind::Audio, LibraryKind::Voices}},
      {"local voice", local_voice, {LibraryKind::Voices, LibraryKind::Audio}},
  };
  for (const Case& c : cases) {
    // Codes 0 to 7 all name a kind, which is what allows the result to be dereferenced unchecked.
    // Code 8 is the first without one and is tested at the end.
    for (std::uint8_t code = 0; code <= 7; ++code) {
      const LibraryKind kind = *library_kind_of(code);
      const bool listed = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
      EXPECT_EQ(library_item_matches(kind, c.item, ""), listed) << c.name << " in " << library_kind_title(kind);
    }
  }
  // The name is lowered before matching, Cyrillic included, and its extension belongs to the
  // searched text: "Отчёт-2024.PDF" answers to "отчёт" and to ".pdf". The query itself is given in
  // lower case.
  const AttachmentItem report = AttachmentItem::from_attachment(record("Отчёт-2024.PDF", "application/pdf"));
  EXPECT_TRUE(library_item_matches(LibraryKind::Files, report, "отчёт"));
  EXPECT_TRUE(library_item_matches(LibraryKind::Files, report, ".pdf"));
  EXPECT_FALSE(library_item_matches(LibraryKind::Files, report, "план"));
  EXPECT_FALSE(library_kind_of(8).has_value());
}

TEST(LibraryCounts, AttachmentsAndTexts) {
  Counts counts;
  count_attachment(counts, record("voice.ogg", "audio/vnd.veska.voice"));
  count_attachment(counts, record("clip.mp4", "video/mp4", true));
  count_attachment(counts, record("clip.webm", "video/webm", true));
  count_attachment(counts, record("a.jpg", "image/jpeg", true));
  count_attachment(counts, record("scan.png", "image/png", true, false));  // an explicit non-inline wins
  count_attachment(counts, record("song.mp3", "audio/mpeg"));
  count_attachment(counts, record("clip.MP4", "Video/MP4", true));  // not exactly the GIF type
  // A voice message counts twice, so audio is 2 (voice.ogg and song.mp3) while voices is 1. The
  // two videos are clip.webm and clip.MP4, whose type "Video/MP4" misses the exact comparison.
  // That leaves clip.mp4 as the GIF, a.jpg as the photo and scan.png as the file.
  EXPECT_EQ(counts.voices, 1U);
  EXPECT_EQ(counts.audio, 2U);
  EXPECT_EQ(counts.gifs, 1U);
  EXPECT_EQ(counts.videos, 2U);
  EXPECT_EQ(counts.photos, 1U);
  EXPECT_EQ(counts.files, 1U);

  // A new Counts doesn't know its number of voices, whereas its other numbers are a known 0. That
  // is why Voices reads "—" for this object and Members reads "0", although neither was ever set.
  Counts ready;
  ready.photos = 1234567;
  struct Case {
    MaterialCountsState state;
    LibraryKind kind;
    CountText text;
  };
  const std::vector<Case> cases = {
      {MaterialCountsState::loading(), LibraryKind::Photos, {"…", "Считаем материалы"}},
      {MaterialCountsState::failed(), LibraryKind::Voices, {"—", "Не удалось посчитать материалы"}},
      {MaterialCountsState::ready(ready), LibraryKind::Voices, {"—", "Количество голосовых недоступно"}},
      {MaterialCountsState::ready(ready), LibraryKind::Members, {"0", "Всего 0"}},
      {MaterialCountsState::ready(ready), LibraryKind::Photos, {"1234567", "Всего 1234567"}},
      {MaterialCountsState::ready(counts), LibraryKind::Voices, {"1", "Всего 1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(material_count_text(c.state, c.kind), c.text);
}

TEST(LibraryCounts, KindCursor) {
  // All three audio items are voice messages here. In the second object the number of voices is
  // never set, which means unknown and not zero.
  Counts only_voices;
  only_voices.audio = 3;
  only_voices.voices = 3;
  Counts unknown_voices;
  unknown_voices.audio = 2;
  unknown_voices.gifs = 1;
  // The profile's list has no Voices entry. With voices_for_audio its Audio place asks for voices
  // instead: 3 known voices yield Voices, and an unknown number yields nothing although audio is
  // 2. Without the flag, Audio and Voices are judged separately.
  const std::vector<LibraryKind> profile = {LibraryKind::Photos, LibraryKind::Videos, LibraryKind::Files,
                                            LibraryKind::Links,  LibraryKind::Audio,  LibraryKind::Gifs};
  const std::vector<LibraryKind> all = {LibraryKind::Members, LibraryKind::Photos, LibraryKind::Audio,
                                        LibraryKind::Voices, LibraryKind::Gifs};
  struct Case {
    std::string name;
    MaterialCountsState state;
    std::vector<LibraryKind> kinds;
    bool voices_for_audio;
    std::vector<LibraryKind> yielded;
  };
  const std::vector<Case> cases = {
      {"loading", MaterialCountsState::loading(), all, false, {}},
      {"failed", MaterialCountsState::failed(), all, false, {}},
      {"only voices, profile", MaterialCountsState::ready(only_voices), profile, true, {LibraryKind::Voices}},
      {"only voices, library", MaterialCountsState::ready(only_voices), all, false,
       {LibraryKind::Audio, LibraryKind::Voices}},
      {"voices unknown", MaterialCountsState::ready(unknown_voices), profile, true, {LibraryKind::Gifs}},
      {"voices unknown, library", MaterialCountsState::ready(unknown_voices), all, false,
       {LibraryKind::Audio, LibraryKind::Gifs}},
  };
  for (const Case& c : cases) {
    MediaKindCursor cursor{c.state, c.kinds, 0, c.voices_for_audio};
    std::vector<LibraryKind> yielded;
    while (auto kind = cursor.next_non_empty()) yielded.push_back(*kind);
    EXPECT_EQ(yielded, c.yielded) << c.name;
    // The position must end past the last kind even if nothing was yielded, as when loading or
    // failed. A cursor that stopped earlier could yield again on the next call.
    EXPECT_EQ(cursor.position, c.kinds.size()) << c.name;
  }
}

TEST(LibraryItems, OrderAndSearchText) {
  std::vector<MediaLibraryItem> items;
  const auto link = [](std::size_t index, std::uint64_t chat, std::uint64_t message, std::int64_t time) {
    return MediaLibraryItem{MediaLibraryItem::Link{"https://x.example/" + std::to_string(index), index}, chat, message,
                            time};
  };
  // The four items at time 100 exercise the ties: message 11 of chat 1 comes first, the items of
  // message 10 follow by rising chat, and two links of one message by rising index. The negative
  // time is an ordinary smaller number and ends up last.
  items.push_back(link(0, 5, 10, 100));
  items.push_back(link(1, 2, 10, 100));
  items.push_back(link(0, 2, 10, 100));
  items.push_back(link(0, 1, 11, 100));
  items.push_back(link(0, 1, 1, 200));
  items.push_back(link(0, 1, 99, -5));
  sort_library_items(items);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> order;
  for (const auto& item : items) order.emplace_back(item.chat, item.message, item.index_in_message());
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> expected = {
      {1, 1, 0}, {1, 11, 0}, {2, 10, 0}, {2, 10, 1}, {5, 10, 0}, {1, 99, 0}};
  EXPECT_EQ(order, expected);

  std::string letters;
  for (int i = 0; i < 150; ++i) letters += "ж";  // 300 bytes
  EXPECT_EQ(library_search_text(letters).size(), 256U);
  // The text is cut at 256 bytes but never inside a letter. Each ж takes 2 bytes, so 128 of them
  // fill 256 exactly. After the one-byte "a", 127 fit and make 255; one more would reach 257.
  EXPECT_EQ(library_search_text("a" + letters).size(), 255U);
  EXPECT_EQ(library_search_text("abc"), "abc");
  EXPECT_EQ(normalized_library_search("  Отчёт ДЛЯ Bob \t"), "отчёт для bob");
}

TEST(LibraryDates, LocalDatesLabelsAndBounds) {
  const auto moscow = clock_in("Europe/Moscow");
  // Zero stands for "no date", but the neighbouring -1 is a real instant just before 1970 and gets
  // a date. A test for "not positive" would lose it.
  EXPECT_EQ(local_date_of(*moscow, 0), std::nullopt);
  EXPECT_EQ(local_date_of(*moscow, utc_ms(ymd(2024, 3, 14), 22)), ymd(2024, 3, 15));  // 01:00 in Moscow
  EXPECT_EQ(local_date_of(*moscow, -1), ymd(1970, 1, 1));                           // 02:59:59.999 local
  EXPECT_EQ(library_group_label(std::nullopt, false), "Без даты");
  EXPECT_EQ(library_group_label(ymd(2024, 3, 5), true), "05.03.2024");
  EXPECT_EQ(library_group_label(ymd(2024, 3, 5), false), "Март 2024");
  EXPECT_EQ(library_group_label(ymd(2023, 12, 31), false), "Декабрь 2023");

  EXPECT_EQ(library_time_bound(*moscow, std::nullopt).filtered, false);
  // The bound is the first instant of the day after the chosen one, so the chosen day is included
  // in full. Moscow's 15 March begins at 21:00 UTC on the 14th.
  EXPECT_EQ(library_time_bound(*moscow, ymd(2024, 3, 14)).until_ms, utc_ms(ymd(2024, 3, 14), 21));
  // São Paulo skipped midnight of 4 November 2018: that day starts at 01:00 (03:00 UTC).
  const auto sao_paulo = clock_in("America/Sao_Paulo");
  // Reckoning midnight with the new offset of two hours would give 02:00 UTC, which is still 23:00
  // on the 3rd, and would cut off that day's last hour.
  EXPECT_EQ(library_time_bound(*sao_paulo, ymd(2018, 11, 3)).until_ms, utc_ms(ymd(2018, 11, 4), 3));
}

TEST(LibraryGathering, LoadedHistoryBoundsAndKinds) {
  const auto moscow = clock_in("Europe/Moscow");
  AttachmentItem photo = AttachmentItem::from_attachment(record("a.jpg", "image/jpeg", true));
  AttachmentItem file = AttachmentItem::from_attachment(record("b.pdf", "application/pdf"));
  const std::int64_t next_day = utc_ms(ymd(2024, 3, 14), 21);  // 15 March 00:00 in Moscow
  // Messages 1 and 2 lie one millisecond apart on either side of the day's end. The repeated photo
  // shows that indices are places in the message's whole attachment list: the file holds 1, so the
  // photos are 0 and 2. Message 3, dated before 1970, is expected under the day filter and not
  // without it.
  const std::vector<LoadedLibraryMessage> messages = {
      {1, next_day - 1, "https://a.example", {&photo, &file, &photo}},
      {2, next_day, "https://b.example", {&photo}},
      {3, -10, "https://c.example", {&photo}},
      {4, 0, "", {}},
  };
  struct Case {
    std::string name;
    LibraryKind kind;
    std::optional<chr::year_month_day> filter;
    std::vector<std::pair<std::uint64_t, std::size_t>> found;  // message, index
  };
  const std::vector<Case> cases = {
      {"photos", LibraryKind::Photos, std::nullopt, {{1, 0}, {1, 2}, {2, 0}}},
      {"photos up to the 14th", LibraryKind::Photos, ymd(2024, 3, 14), {{1, 0}, {1, 2}, {3, 0}}},
      {"links", LibraryKind::Links, std::nullopt, {{1, 0}, {2, 0}}},
      {"members", LibraryKind::Members, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<MediaLibraryItem> items;
    // Nothing is sorted here: the items come out in the order of the messages, and within a
    // message in the order of its attachments.
    gather_local_items(items, c.kind, 7, messages, library_time_bound(*moscow, c.filter), "");
    std::vector<std::pair<std::uint64_t, std::size_t>> found;
    for (const auto& item : items) {
      EXPECT_EQ(item.chat, 7U);
      found.emplace_back(item.message, item.index_in_message());
    }
    EXPECT_EQ(found, c.found) << c.name;
  }
  // The client's own counts of the same history.
  Counts counts;
  for (const auto& message : messages) count_loaded_message(counts, message);
  // Counting has no time bound, so message 3 is included: 2 + 1 + 1 photos and three links. Voices
  // compare equal to 0 because counting makes the number known, unlike in a new Counts.
  EXPECT_EQ(counts.photos, 4U);
  EXPECT_EQ(counts.files, 1U);
  EXPECT_EQ(counts.links, 3U);
  EXPECT_EQ(counts.voices, 0U);
  // A filter whose next day has no instant leaves nothing out.
  std::vector<MediaLibraryItem> items;
  gather_local_items(items, LibraryKind::Files, 7, messages, LibraryTimeBound{true, std::nullopt}, "b.p");
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(std::get<MediaLibraryItem::Attachment>(items[0].content).index, 1U);
}

TEST(LibraryCalendar, GridMarksAndSteps) {
  struct Case {
    std::string name;
    chr::year_month month;
    chr::year_month_day today;
    chr::year_month_day first_cell;
    std::size_t active;
  };
  // The grid starts on the Monday on or before the 1st. October 2023 begins on a Sunday, so six
  // September days come first, from the 25th. Active cells belong to the shown month and aren't
  // later than today, which leaves 20 of March on the 20th.
  const std::vector<Case> cases = {
      {"begins on a Monday", chr::year(2024) / chr::January, ymd(2024, 6, 1), ymd(2024, 1, 1), 31},
      {"begins on a Sunday", chr::year(2023) / chr::October, ymd(2024, 6, 1), ymd(2023, 9, 25), 31},
      {"leap February", chr::year(2024) / chr::February, ymd(2024, 6, 1), ymd(2024, 1, 29), 29},
      {"common February", chr::year(2023) / chr::February, ymd(2024, 6, 1), ymd(2023, 1, 30), 28},
      {"current month", chr::year(2024) / chr::March, ymd(2024, 3, 20), ymd(2024, 2, 26), 20},
      {"1970", chr::year(1970) / chr::January, ymd(2024, 6, 1), ymd(1969, 12, 29), 31},
  };
  for (const Case& c : cases) {
    const auto cells = library_calendar_cells(c.month, c.today, {}, std::nullopt);
    // Six weeks are always drawn. A month can need 6 leading days plus 31 of its own, 37 cells,
    // which five rows of 7 can't hold.
    ASSERT_EQ(cells.size(), 42U) << c.name;
    EXPECT_EQ(cells.front().date, c.first_cell) << c.name;
    std::size_t active = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(chr::sys_days(cells[i].date), chr::sys_days(c.first_cell) + chr::days(i)) << c.name;
      if (cells[i].active) ++active;
    }
    EXPECT_EQ(active, c.active) << c.name;
  }
  // Marked once per day; the filter's day is selected.
  const auto moscow = clock_in("Europe/Moscow");
  // The two times on 5 March collapse into one mark, the February one belongs to another month,
  // and 0 has no date, so two days remain.
  const std::vector<std::int64_t> times = {utc_ms(ymd(2024, 3, 5), 9), utc_ms(ymd(2024, 3, 5), 10),
                                           utc_ms(ymd(2024, 2, 5), 9), 0, utc_ms(ymd(2024, 3, 7), 9)};
  const auto marked = library_marked_days(*moscow, times, chr::year(2024) / chr::March);
  EXPECT_EQ(marked, (std::set<chr::year_month_day>{ymd(2024, 3, 5), ymd(2024, 3, 7)}));
  const auto cells = library_calendar_cells(chr::year(2024) / chr::March, ymd(2024, 3, 20), marked, ymd(2024, 3, 7));
  // The grid for March 2024 starts on 26 February, so the 1st is cell 4 and a day's cell is its
  // number plus 3: the 5th is cell 8, the 7th is cell 10.
  EXPECT_TRUE(cells[8].marked);     // 5 March
  EXPECT_FALSE(cells[8].selected);
  EXPECT_TRUE(cells[10].selected);  // 7 March
  EXPECT_FALSE(cells[25].active);   // 21 March, after today

  struct Step {
    chr::year_month_day shown;
    std::int32_t months;
    chr::year_month_day after;
  };
  // Months run from January 1970 to December 9999, and a step that would leave this range is
  // refused as a whole. March 1970 minus 12 therefore stays in March and isn't moved to January,
  // while minus 1 gives February.
  const std::vector<Step> steps = {
      {ymd(1970, 1, 1), -1, ymd(1970, 1, 1)},   {ymd(1970, 1, 1), -12, ymd(1970, 1, 1)},
      {ymd(1970, 3, 1), -12, ymd(1970, 3, 1)},  {ymd(1970, 3, 1), -1, ymd(1970, 2, 1)},
      {ymd(2024, 3, 1), -12, ymd(2023, 3, 1)},  {ymd(2024, 12, 1), 1, ymd(2025, 1, 1)},
      {ymd(9999, 12, 1), 1, ymd(9999, 12, 1)},
  };
  for (const Step& s : steps) EXPECT_EQ(library_month_step(s.shown, s.months), s.after);
  // The calendar opens on the month of the chosen date, or on today's without one. The day is set
  // to the 1st either way, the form in which the month steps above hold their months.
  EXPECT_EQ(library_calendar_opening(ymd(2021, 3, 15), ymd(2024, 6, 9)), ymd(2021, 3, 1));
  EXPECT_EQ(library_calendar_opening(std::nullopt, ymd(2024, 6, 9)), ymd(2024, 6, 1));

  // Column counts are limited to 2 to 6. Unlike the month steps, a step too large is shortened: 4
  // minus 10 gives 2.
  const std::tuple<std::uint16_t, std::int32_t, std::uint16_t> zooms[] = {
      {4, 1, 5}, {6, 1, 6}, {2, -1, 2}, {3, -1, 2}, {4, -10, 2}, {4, 10, 6}};
  for (const auto& [columns, step, after] : zooms) EXPECT_EQ(library_zoom_step(columns, step), after);
}

}  // namespace library_rules_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
