#include "veska/client_core/dm/outgoing_message.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core::dm {
namespace {

using namespace veska::client_core::test;

std::string write_outgoing(const OutgoingMessage& message) {
  std::string out;
  OutgoingMessage::serialize(message, out);
  return out;
}

TEST(OutgoingMessageTest, WritesOnlyWhatDiffersFromTheDefaults) {
  OutgoingMessage plain;
  EXPECT_EQ(write_outgoing(plain), R"({"content":""})");

  OutgoingMessage quiet;
  quiet.content = "привет \"мир\"\n";
  quiet.link_preview = false;
  quiet.silent = true;
  EXPECT_EQ(write_outgoing(quiet), R"({"content":"привет \"мир\"\n","link_preview":false,"silent":true})");

  OutgoingMessage full;
  full.content = "see";
  full.reply_to = uuid("{00000000-0000-4000-8000-00000000000A}");
  full.attachments = {uuid(k_c), uuid(k_d)};
  full.extras.quote_excerpt_start = 4;
  EXPECT_EQ(write_outgoing(full),
            expand(R"({"content":"see","reply_to":"$A","attachments":["$C","$D"],"extras":{"quote_excerpt_start":4}})"));
}

TEST(MessageExtrasTest, WritesItsPartsInOrderAndReadsThemBack) {
  MessageExtras extras;
  std::string out;
  MessageExtras::serialize(extras, out);
  EXPECT_EQ(out, "{}");

  extras.formats = {TextFormat{0, 5, FormatStyle{FormatStyle::Kind::Bold, {}}},
                    TextFormat{6, 9, FormatStyle{FormatStyle::Kind::Link, "https://a.example/?q=\"x\""}},
                    TextFormat{9, 2, FormatStyle{FormatStyle::Kind::CodeBlock, {}}}};
  extras.quote_excerpt = "q";
  extras.quote_excerpt_start = 4294967295u;
  extras.preview_url = "https://a.example/";
  const std::string written = write(extras);
  EXPECT_EQ(written,
            R"({"formats":[{"start":0,"end":5,"style":"bold"},{"start":6,"end":9,"style":{"link":"https://a.example/?q=\"x\""}},)"
            R"({"start":9,"end":2,"style":"code_block"}],"quote_excerpt":"q","quote_excerpt_start":4294967295,)"
            R"("preview_url":"https://a.example/"})");
  EXPECT_EQ(MessageExtras::deserialize(written).value(), extras);
}

TEST(MessageExtrasTest, EmptyFormsAndDefaults) {
  EXPECT_TRUE(MessageExtras::deserialize("{}").value().empty());
  EXPECT_TRUE(MessageExtras::deserialize("[]").value().empty());
  EXPECT_TRUE(MessageExtras::deserialize(R"({"quote_excerpt":null,"preview_url":null})").value().empty());
  const auto from_array = MessageExtras::deserialize(R"([[[1,2,"spoiler"]],"q"])").value();
  ASSERT_EQ(from_array.formats.size(), 1u);
  EXPECT_EQ(from_array.formats[0].style.kind, FormatStyle::Kind::Spoiler);
  EXPECT_EQ(from_array.quote_excerpt, "q");
  // Unknown keys inside a span are skipped: only the extras themselves are closed.
  EXPECT_EQ(MessageExtras::deserialize(R"({"formats":[{"start":1,"end":2,"style":"code","x":0}]})").value().formats[0].end,
            2u);
}

class MessageExtrasRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(MessageExtrasRefusalTest, FailsWithTheExactMessage) { expect_refused<MessageExtras>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageExtrasRefusalTest,
    ::testing::Values(
        Refusal{"not_a_record", "true", "invalid type: boolean, expected struct MessageExtras", 4},
        Refusal{"null_formats", R"({"formats":null})", "invalid type: null, expected a sequence", 15},
        Refusal{"unknown_key", R"({"formats":[],"url":"x"})",
                "unknown field, expected one of `formats`, `quote_excerpt`, `quote_excerpt_start`, `preview_url`",
                19},
        Refusal{"duplicate_key", R"({"preview_url":"a","preview_url":"a"})", "duplicate field `preview_url`", 32},
        Refusal{"start_above_u32", R"({"quote_excerpt_start":4294967296})",
                "invalid value: integer, expected u32", 33},
        Refusal{"fifth_value", R"([[],null,null,null,1])", "trailing characters", 20},
        Refusal{"bare_link", R"({"formats":[{"start":0,"end":1,"style":"link"}]})",
                "invalid type: unit variant, expected newtype variant", 45},
        Refusal{"no_end", R"({"formats":[{"start":0,"style":"bold"}]})", "missing field `end`", 38},
        Refusal{"unknown_style", R"({"formats":[[0,1,"Bold"]]})",
                "unknown variant, expected one of `bold`, `italic`, `underline`, `strike`, `code`, `code_block`, "
                "`quote`, `spoiler`, `link`",
                23},
        Refusal{"style_with_two_members", R"({"formats":[[0,1,{"link":"a","bold":null}]]})", "expected value", 35},
        Refusal{"unit_style_with_content", R"({"formats":[[0,1,{"bold":1}]]})",
                "invalid type: integer, expected unit", 26},
        Refusal{"link_not_text", R"({"formats":[[0,1,{"link":1}]]})", "invalid type: integer, expected a string",
                26},
        Refusal{"style_number", R"({"formats":[[0,1,2]]})", "expected value", 17},
        Refusal{"span_short", R"({"formats":[[0,1]]})", "invalid length 2, expected struct TextFormat with 3 elements",
                17}));

TEST(FormatStyleTest, ObjectFormOfEveryStyle) {
  EXPECT_EQ(FormatStyle::deserialize(R"({"quote":null})").value().kind, FormatStyle::Kind::Quote);
  EXPECT_EQ(FormatStyle::deserialize(R"({"link":"x"})").value(), (FormatStyle{FormatStyle::Kind::Link, "x"}));
  EXPECT_EQ(FormatStyle::deserialize(R"("underline")").value().kind, FormatStyle::Kind::Underline);
  EXPECT_EQ(write(FormatStyle{FormatStyle::Kind::Strike, {}}), R"("strike")");
  const auto empty = FormatStyle::deserialize("{}");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "expected value") << empty.error().text();
}

TEST(FormatStyleTest, CollectedValueRules) {
  auto read = [](std::string_view json) {
    protocol::json::TextReader reader(json);
    protocol::json::Value value;
    EXPECT_TRUE(reader.collect(value));
    return protocol::json::deserialize_content<FormatStyle>(value);
  };
  EXPECT_EQ(read(R"({"italic":{}})").value().kind, FormatStyle::Kind::Italic);
  EXPECT_EQ(read(R"({"link":"y"})").value().link, "y");
  EXPECT_EQ(read("1").error().message, "invalid type: integer, expected string or map");
  EXPECT_EQ(read(R"({"bold":null,"code":null})").error().message, "invalid value: map, expected map with a single key");
}

}  // namespace
}  // namespace veska::client_core::dm
