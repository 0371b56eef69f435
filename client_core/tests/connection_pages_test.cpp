/*
 * Reads page JSON into Items and Events and compares the value, or the refusal text, with the
 * expected one. Each template accepts an object with named members or an array in member order.
 * What may be left out differs between the two forms, so both are tried.
 */
#include "veska/client_core/connection/pages.hpp"

#include <gtest/gtest.h>

#include "veska/client_core/dm/conversation.hpp"
#include "support/records.hpp"

namespace veska::client_core {
namespace {

using test::read_ok;
using test::uuid;
using protocol::Uuid;

TEST(PagesTest, ItemsAndEventsReadBothForms) {
  using Page = Items<Uuid>;
  EXPECT_EQ(read_ok<Page>(R"({"items":["$A"],"next_after":null})"), (Page{{uuid(test::k_a)}, std::nullopt}));
  // Without next_after the object form reads as std::nullopt, the same as an explicit null.
  EXPECT_EQ(read_ok<Page>(R"({"items":[]})"), Page{});
  EXPECT_EQ(read_ok<Page>(R"([[],"$B"])"), (Page{{}, uuid(test::k_b)}));

  using Feed = Events<std::string>;
  // Member order is free and the unknown `x` is skipped. The cursor is digits in a string, so "12"
  // becomes position 12.
  EXPECT_EQ(read_ok<Feed>(R"({"x":{},"has_more":true,"next_after":"12","events":["a"]})"),
            (Feed{{"a"}, test::position(12), true, false}));
  // An array may stop after three of its four elements, which leaves requires_snapshot false.
  EXPECT_EQ(read_ok<Feed>(R"([[],"0",false])"), (Feed{{}, test::position(0), false, false}));
  EXPECT_EQ(read_ok<Feed>(R"([[],"0",false,true])").requires_snapshot, true);
  // The change feed's element type reads through the template.
  const auto changes = read_ok<Events<dm::MessageChange>>(R"({"events":[],"next_after":"1","has_more":false})");
  EXPECT_TRUE(changes.events.empty());
}

TEST(PagesTest, RefusedPages) {
  test::expect_refused_texts(
      {
          {"items null", R"({"items":null})", "invalid type: null, expected a sequence"},
          {"items missing", R"({"next_after":null})", "missing field `items`"},
          {"items short", R"([[]])", "invalid length 1, expected struct Items with 2 elements"},
          {"items nil cursor", R"({"items":[],"next_after":"$N"})", "invalid value: nil UUID, expected a non-nil UUID"},
      },
      [](const std::string& text) { return protocol::json::deserialize<Items<Uuid>>(text); });
  // The `repeated` row also lacks next_after and has_more, yet the duplicate is what gets
  // reported: a second key is refused before missing members are looked for. An absent
  // requires_snapshot is accepted, an explicit null is not.
  test::expect_refused_texts(
      {
          {"nothing", "{}", "missing field `events`"},
          {"no cursor", R"({"events":[],"has_more":true})", "missing field `next_after`"},
          {"no more flag", R"({"events":[],"next_after":"1"})", "missing field `has_more`"},
          {"null snapshot", R"({"events":[],"next_after":"1","has_more":true,"requires_snapshot":null})",
           "invalid type: null, expected a boolean"},
          {"leading zero", R"({"events":[],"next_after":"01","has_more":true})", "Некорректная позиция в истории"},
          {"numeric cursor", R"({"events":[],"next_after":1,"has_more":true})",
           "invalid type: integer, expected a string"},
          {"repeated", R"({"events":[],"events":[]})", "duplicate field `events`"},
          {"short", R"([[],"1"])", "invalid length 2, expected struct Events with 4 elements"},
      },
      [](const std::string& text) { return protocol::json::deserialize<Events<std::string>>(text); });
}

}  // namespace
}  // namespace veska::client_core
