/*
 * Checks the reading of three reaction feed lists: reaction notices, threads with unread reactions
 * and rooms with unread mentions. Each case reads a text and compares either the record written
 * back as JSON or the error with its position. Thread and target records recur in most inputs, so
 * short marks stand for them; `fill` puts the records in, and `expand` then turns the id marks
 * inside them into ids.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/message_actions/reaction_feed.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds, where its
// `k_room` (a text) would meet other files' `k_room` (an id).
namespace message_actions_reaction_feed_test {

using test::Case;
using test::expand;
using test::outcome;

// Contains an id mark itself, so `fill` has to run before `expand`; in the reverse order `$A`
// would stay in the text.
constexpr std::string_view k_room = R"({"kind":"room","id":"$A"})";
constexpr std::string_view k_target = R"({"message":"$B","position":"5","through":"6"})";

std::string fill(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // At the last character `substr` returns a single character, which matches neither mark and is
    // copied as it is. A lone '@' is kept in the same way.
    if (text.substr(i, 2) == "@T") {
      out += k_room;
      // Skips the second character of the mark; the loop itself steps over the first.
      ++i;
    } else if (text.substr(i, 2) == "@G") {
      out += k_target;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(MessageActionsReactionFeed, ReadsNotices) {
  // Output is always an object with its keys in one order, and an absent guild or avatar appears
  // as null. An array must hold all eight values, including those nulls. Columns count the
  // expanded text, where the thread takes 59 characters and the target 79: the nil actor ends at
  // 11 + 59 + 10 + 79 + 9 + 38 - 0 = 206.
  const Case cases[] = {
      {R"([{"thread":@T,"target":@G,"actor":"$A","name":"Аня","emoji":"👍","muted":false}])",
       R"([{"thread":@T,"guild":null,"target":@G,"actor":"$A","avatar":null,"name":"Аня","emoji":"👍","muted":false}])"},
      {R"([[@T,"$B",@G,"$A",null,"n","e",true]])",
       R"([{"thread":@T,"guild":"$B","target":@G,"actor":"$A","avatar":null,"name":"n","emoji":"e","muted":true}])"},
      {R"([{"muted":true,"emoji":"e","name":"n","actor":"$B","target":@G,"thread":{"id":"$A:$B","kind":"dm"}}])",
       R"([{"thread":{"kind":"dm","id":"$A:$B"},"guild":null,"target":@G,"actor":"$B","avatar":null,"name":"n","emoji":"e","muted":true}])"},
      {R"([])", R"([])"},
      {R"([{"thread":@T,"target":@G,"actor":"$A","name":"n","emoji":"e"}])", "error: missing field `muted` at line 1 column 230"},
      {R"([{"thread":@T,"target":@G,"actor":"$N"}])", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 206"},
      {R"([[@T,null,@G,"$A",null,"n","e"]])", "error: invalid length 7, expected struct ReactionNotice with 8 elements at line 1 column 199"},
      {R"(null)", "error: invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<std::vector<message_actions::ReactionNotice>>(fill(c.input)), expand(fill(c.expected))) << c.input;
  }
}

TEST(MessageActionsReactionFeed, ReadsThreadAndMentionStates) {
  // The unread count is a u64: its maximum, 18446744073709551615, must pass without loss. A
  // negative number is the right type with a wrong value, while a fraction is the wrong type, so
  // the two messages differ.
  const Case threads[] = {
      {R"([{"thread":@T,"guild":null,"next":@G,"unread":0}])", R"([{"thread":@T,"guild":null,"next":@G,"unread":0}])"},
      {R"([[@T,null,@G,18446744073709551615]])", R"([{"thread":@T,"guild":null,"next":@G,"unread":18446744073709551615}])"},
      {R"([{"thread":@T,"next":@G,"unread":-1}])", "error: invalid value: integer, expected u64 at line 1 column 169"},
      {R"([{"thread":@T,"next":@G,"unread":2.5}])", "error: invalid type: floating point, expected u64 at line 1 column 170"},
      {R"([[@T,null,@G]])", "error: invalid length 3, expected struct ReactionThreadState with 4 elements at line 1 column 147"},
  };
  for (const auto& c : threads) {
    EXPECT_EQ(outcome<std::vector<message_actions::ReactionThreadState>>(fill(c.input)), expand(fill(c.expected))) << c.input;
  }
  // Unlike in a notice, the guild is required here: null and a missing key are both refused, each
  // with its own message.
  const Case mentions[] = {
      {R"([{"room":"$A","guild":"$B","unread":3}])", R"([{"room":"$A","guild":"$B","unread":3}])"},
      {R"([{"room":"$A","guild":null,"unread":3}])", "error: invalid type: null, expected a formatted UUID string at line 1 column 60"},
      {R"([{"room":"$A","unread":3}])", "error: missing field `guild` at line 1 column 59"},
      {R"([["$A","$B"]])", "error: invalid length 2, expected struct MentionThreadState with 3 elements at line 1 column 80"},
  };
  // These texts contain no thread or target marks, so `fill` is not needed.
  for (const auto& c : mentions) EXPECT_EQ(outcome<std::vector<message_actions::MentionThreadState>>(c.input), expand(c.expected)) << c.input;
}

}  // namespace message_actions_reaction_feed_test
}  // namespace
}  // namespace veska::client_core
