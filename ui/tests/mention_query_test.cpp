/*
 * Table test of mention_query_at, which takes a byte cursor and returns the at sign's offset, the
 * end of the name and the part typed so far, or nothing when no mention is being written there.
 */
#include "veska/ui/mention_query.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veska::ui {
namespace {

TEST(MentionQueryAt, FindsTheMentionBeingTypedBeforeTheCursor) {
  // Must outlive cases, whose 32-character row expects a view into this string.
  const std::string long_name(33, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    std::optional<MentionQuery> want;
  };
  // The first word is 12 bytes and the space one, so the at sign is at 13. The size is 20, and
  // cursor 19 falls inside the last letter.
  const std::string cyr = "привет @Аня";
  // The query stops at the cursor while the end runs on to the end of the name: in "hi @Anna rest"
  // cursor 6 gives "An" and end 8.
  const Case cases[] = {
      {"right after the at sign", "hi @", 4, MentionQuery{3, 4, ""}},
      {"partial name, extended over what follows", "hi @Anna rest", 6, MentionQuery{3, 8, "An"}},
      {"Cyrillic name", cyr, cyr.size(), MentionQuery{13, cyr.size(), "Аня"}},
      {"at the start of the text", "@bob", 4, MentionQuery{0, 4, "bob"}},
      {"e-mail address", "mail a@b", 8, std::nullopt},
      {"after a dot", "x.@bob", 6, std::nullopt},
      {"after another at sign", "@@bob", 5, std::nullopt},
      {"a space in the query", "@bob smith", 10, std::nullopt},
      {"no at sign", "hello", 5, std::nullopt},
      {"32 characters", "@" + long_name.substr(1), 33, MentionQuery{0, 33, std::string_view(long_name).substr(1)}},
      {"33 characters", "@" + long_name, 34, std::nullopt},
      {"inside a link's path", "see https://example.com/@anna", 29, std::nullopt},
      {"cursor inside a character", cyr, cyr.size() - 1, std::nullopt},
      {"cursor past the end", "@a", 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = mention_query_at(c.text, c.cursor);
    // Stops on a mismatch, so below this both values are present or both absent.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->start, c.want->start);
    EXPECT_EQ(got->end, c.want->end);
    EXPECT_EQ(got->query, c.want->query);
  }
}

}  // namespace
}  // namespace veska::ui
