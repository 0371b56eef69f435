/*
 * Pins down how links are cut out of running text. Tables of fixed cases settle which brackets and
 * punctuation belong to a link, while a seeded random run holds find_links, first_link and
 * is_valid_link_url to the list that word_by_word builds from next_word and next_link. The
 * remaining tests look at byte offsets, at the cursor that next_link moves through the text, and
 * at texts that must be one link from first byte to last.
 */
#include "veska/protocol/materials.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "veska/protocol/content_rules.hpp"

namespace veska::protocol {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace materials_test {

// Reduces the found links to their texts so that they compare directly with a table row. On the
// way it checks that start and end form a half-open byte range that cuts exactly link.text out of
// the input, so a wrong offset fails even when the text is right.
std::vector<std::string_view> link_texts(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto& link : find_links(text)) {
    EXPECT_EQ(text.substr(link.start, link.end - link.start), link.text) << text;
    out.push_back(link.text);
  }
  return out;
}

// Expected links stand in order of appearance, repeats included; an empty list means that the text
// holds no link.
struct Case {
  std::string_view text;
  std::vector<std::string_view> links;
};

TEST(LinkFinderTest, FindsLinksBetweenQuotesBracketsAndPunctuation) {
  const Case cases[] = {
      {"see https://example.com, then", {"https://example.com"}},
      {"\"https://example.com\"", {"https://example.com"}},
      {"'http://example.com/a'", {"http://example.com/a"}},
      {"(https://example.com)", {"https://example.com"}},
      {"<https://example.com>", {"https://example.com"}},
      {"[https://example.com/x]", {"https://example.com/x"}},
      {"«https://example.com»", {"https://example.com"}},
      {"«https://ru.wikipedia.org/wiki/Foo_(bar)).", {"https://ru.wikipedia.org/wiki/Foo_(bar)"}},
      {"https://example.com/a_(b)", {"https://example.com/a_(b)"}},
      {"https://example.com/x[1]", {"https://example.com/x[1]"}},
      {"https://example.com/(x)).", {"https://example.com/(x)"}},
      {"https://example.com/x).", {"https://example.com/x"}},
      {"https://a.example/x]])", {"https://a.example/x"}},
      {"(https://[::1]:8080)", {"https://[::1]:8080"}},
      {"https://example.com/?!;,'\"", {"https://example.com/"}},
      {"((\"[<«https://example.com/»>]\"))", {"https://example.com/"}},
      {"https://example.com/path?q=1#top.", {"https://example.com/path?q=1#top"}},
      // not links
      {"https://", {}},
      {"http://.", {}},
      {"(https://)", {}},
      {"HTTPS://example.com", {}},
      {"Http://example.com", {}},
      {"example.com www.example.com", {}},
      {"ftp://example.com mailto:a@b.c", {}},
      {"https:example.com", {}},
      {"https://a:99999/", {}},
      {"xhttps://example.com", {}},
      {"текстhttps://example.com", {}},
      {"", {}},
      // Cyrillic around and inside links; wide white space splits words
      {"Смотри https://пример.рф/путь, и http://127.0.0.1:8080/x!",
       {"https://пример.рф/путь", "http://127.0.0.1:8080/x"}},
      {"ссылка:\xC2\xA0https://a.example\xC2\xA0дальше", {"https://a.example"}},
      {"https://a.example\xE3\x80\x80https://b.example\xE2\x80\xA8х", {"https://a.example", "https://b.example"}},
      {"«https://пример.рф»,", {"https://пример.рф"}},
      {"https://a.example/страница.", {"https://a.example/страница"}},
      {"https://a.example https://a.example", {"https://a.example", "https://a.example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(link_texts(c.text), c.links) << c.text;
}

// The calling order every caller may use: each word of the text, in order,
// handed to `next_link` with one cursor.
std::vector<FoundLink> word_by_word(std::string_view text) {
  std::vector<FoundLink> links;
  // Two positions run over the same text: `position` belongs to next_word, the cursor to
  // next_link. The cursor tells next_link which occurrence of a repeated word is meant, and so
  // which offsets to report.
  LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = next_word(text, position)) {
    if (auto link = next_link(cursor, *word)) links.push_back(*link);
  }
  return links;
}

TEST(LinkFinderTest, FindsWhatTheWordByWordScanFinds) {
  // find_links jumps between "http"s; on texts built from the tricky pieces it
  // must agree with the plain scan of every word.
  const std::string_view pieces[] = {"http", "https://", "http://", "h", "ttp", "s://", "(", ")", "[", "]", "<",
                                     ">", "\"", "'", "«", "»", ".", ",", "a.example", "ж", "/", " ", "  ", "\n",
                                     "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x94", "x"};
  // The fixed seed yields the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Gives 1 to 24 pieces. The longest piece has 9 bytes, so a text has at most 216 and the
    // length limit on links, tested further down, plays no part here.
    const std::size_t count = 1 + random() % 24;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const auto expected = word_by_word(text);
    ASSERT_EQ(find_links(text), expected) << text;
    // The empty check has to come first, because front() on an empty vector is undefined.
    ASSERT_EQ(first_link(text), expected.empty() ? std::nullopt : std::optional(expected.front())) << text;
    // One link must cover the text from byte 0 to size(); a full stop left out at the end already
    // makes `end` smaller and the answer false.
    const bool whole = expected.size() == 1 && expected[0].start == 0 && expected[0].end == text.size();
    ASSERT_EQ(is_valid_link_url(text), whole) << text;
  }
}

TEST(LinkFinderTest, ReportsByteOffsetsInTheWholeText) {
  const std::string_view text = "Привет «https://a.b/x)», и снова https://a.b/x)";
  const auto links = find_links(text);
  // ASSERT ends the test here, since the indexing below needs both links to exist.
  ASSERT_EQ(links.size(), 2u);
  const auto first = text.find("https");
  EXPECT_EQ(links[0], (FoundLink{first, first + 13, text.substr(first, 13)}));
  const auto second = text.rfind("https");
  EXPECT_EQ(links[1], (FoundLink{second, second + 13, text.substr(second, 13)}));
  EXPECT_EQ(first_link(text), links[0]);
  EXPECT_EQ(first_link("нет ссылок"), std::nullopt);
}

TEST(LinkFinderTest, MovesTheCursorWordByWord) {
  const std::string_view text = "a https://x.example a";
  LinkCursor cursor{text, 0};
  EXPECT_EQ(next_link(cursor, "a"), std::nullopt);
  // A word that is no link still moves the cursor past itself.
  EXPECT_EQ(cursor.position, 1u);
  EXPECT_EQ(next_link(cursor, "https://x.example")->start, 2u);
  // The link starts at 2 and has 17 bytes, so the cursor stops right behind it at 19.
  EXPECT_EQ(cursor.position, 19u);
  EXPECT_EQ(next_link(cursor, "missing"), std::nullopt);
  // A word that is not found leaves the cursor in place, so the next call can still match the last
  // "a" at byte 20 and end at 21.
  EXPECT_EQ(cursor.position, 19u);
  EXPECT_EQ(next_link(cursor, "a"), std::nullopt);
  EXPECT_EQ(cursor.position, 21u);
}

TEST(LinkFinderTest, AcceptsOnlyAWholeTextThatIsOneLink) {
  // The prefix has 18 bytes, which makes the whole link exactly 1024, still accepted; one more "p"
  // gives 1025 and is refused.
  const std::string long_path = "https://a.example/" + std::string(1024 - 18, 'p');
  // The rows own their strings: `long_path + "p"` is a temporary, and a view of it would dangle by
  // the time the loop reads it.
  const std::pair<std::string, bool> cases[] = {
      {"https://a.example", true},
      {"http://127.0.0.1:8080/x?y#z", true},
      {"https://пример.рф/путь", true},
      {long_path, true},
      {long_path + "p", false},
      {"https://a.example.", false},
      {"(https://a.example)", false},
      {" https://a.example", false},
      {"https://a.example ", false},
      {"https://a.example https://b.example", false},
      {"a.example", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_link_url(text), expected) << text;
}

}  // namespace materials_test
}  // namespace
}  // namespace veska::protocol
