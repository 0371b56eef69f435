// The label of a mention row: the name and the keyword, or the keyword
// alone when the two are the same.

#include <gtest/gtest.h>

#include <string>

#include "veska/desktop/chat_preview/message_tools/mention_options.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace mention_options_test {

TEST(MentionOptionLabel, NameAndKeywordOrTheKeywordAlone) {
  struct Case {
    chat_rules::MentionCandidate candidate;
    std::string label;
  };
  const Case cases[] = {
      {{{}, "Анна", "anna", false}, "Анна · @anna"},
      {{{}, "anna", "anna", false}, "@anna"},
      // Leading at signs of the keyword go; the comparison is byte for byte.
      {{{}, "anna", "@@anna", false}, "@anna"},
      {{{}, "Anna", "anna", false}, "Anna · @anna"},
      {{{}, "Все участники канала", "все", true}, "Все участники канала · @все"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate.user_name);
    EXPECT_EQ(mention_option_label(c.candidate), c.label);
  }
}

}  // namespace mention_options_test
}  // namespace
}  // namespace veska::desktop::chat_preview
